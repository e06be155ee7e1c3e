#include "shell/system_function.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "archive/file_service.h"
#include "base/file_io.h"
#include "base/sjis.h"
#include "core/engine_windows.h"
#include "core/frame_clock.h"
#include "core/input_state.h"
#include "script/decode.h"
#include "script/variables.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "menu/text_field.h"
#include "graphics/gpu/gpu.h"
#include "shell/frame_loop.h"
#include "shell/user_settings.h"

namespace kv {

namespace {

namespace fs = std::filesystem;

// The caption a message box gets when its owner gives none.
constexpr const char* kDefaultCaption = "Error";

std::vector<std::string> g_droppedFiles;
std::string g_keptEditText;  // the text of the last OK of the edit dialog (10201)
constexpr std::size_t kEditDialogCharacters = 256;

// ---- parameters and results ---------------------------------------------------

std::string_view string_param(int n) {
    int position = n == 1 ? arg::SystemFunction::Text1 : arg::SystemFunction::Text2;
    return {argument_text(position), argument_text_length(position)};
}
std::int64_t numeric_param(int n) { return argument_int(arg::SystemFunction::Num1 + n - 1); }

bool store_result_number(std::int64_t v) {
    if (!argument_given(arg::SystemFunction::Result)) return true;
    VariableTarget d = argument_target(arg::SystemFunction::Result);
    return store_number(d.id, d.element, v);
}
bool store_result_text(std::string_view text) {
    if (!argument_given(arg::SystemFunction::Result)) return true;
    VariableTarget d = argument_target(arg::SystemFunction::Result);
    return store_text_bytes(d.id, d.element, text.data(), static_cast<std::uint32_t>(text.size()));
}

// A variable reference from a script: id * 2^32 + element index.
struct Reference {
    std::uint32_t id = 0;
    std::int64_t element = 0;
};
Reference split_reference(std::int64_t v) {
    auto u = static_cast<std::uint64_t>(v);
    return {static_cast<std::uint32_t>(u >> 32), static_cast<std::int64_t>(u & 0xFFFFFFFFu)};
}

enum class Want : std::uint8_t { Text, Number };

// The record a reference names, when it exists and has the wanted type;
// otherwise the error is reported (108010, 101140) and the result is null.
VariableRecord* referenced(const Reference& r, Want want) {
    VariableRecord* rec = variable_record(r.id);
    if (rec == nullptr) {
        reportScriptErrorf(kErrorNoSuchVariable, 1, {r.id});
        return nullptr;
    }
    bool fits = want == Want::Text ? rec->type == kTypeText : rec->type == kTypeInteger || rec->type == kTypeReal;
    if (!fits) {
        reportScriptError(kErrorWrongValueType, 1);
        return nullptr;
    }
    return rec;
}

bool inside(const VariableRecord& rec, std::int64_t element) { return element >= 0 && element < rec.elementCount; }

// A number element's value; 0 outside the variable.
double number_at(const VariableRecord& rec, std::int64_t element) {
    if (!inside(rec, element)) return 0.0;
    auto i = static_cast<std::size_t>(element);
    return rec.type == kTypeInteger ? static_cast<double>(rec.integers[i]) : rec.reals[i];
}

// ---- files ----------------------------------------------------------------------

// A path from a script (Shift-JIS, "\" separators) as a native path. Relative
// paths stay relative: they resolve against the current folder.
fs::path native_path(std::string_view script_path) {
    std::string s(script_path);
    sjis::replace_single(s, '\\', '/');
    return fs::path(sjis::to_utf8(s));
}

// Replaces a disk file with the bytes. Missing folders are not created: the
// write then fails and nothing is written. A short write removes the file.
bool write_disk_file(const fs::path& path, const void* data, std::size_t size) {
    if (path.empty()) return false;
    const bool ok = write_whole_file(path, {static_cast<const std::uint8_t*>(data), size});
    forget_loose_listings();  // a new file: folder listings of the file service are stale
    if (!ok) trace("SYSTEM_FUNCTION", "cannot write %s", path.c_str());
    return ok;
}

// 12: a game file (through the file service) to a disk file.
int extract_game_file(std::string_view name, std::string_view destination) {
    std::vector<std::uint8_t> bytes;
    if (!load_game_file_reporting(name, bytes)) return -1;
    write_disk_file(native_path(destination), bytes.data(), bytes.size());
    return 0;
}

// 15: a text and a line end to a disk file.
void write_text_file(std::string_view path, std::string_view text) {
    std::string line(text);
    line += "\r\n";
    write_disk_file(native_path(path), line.data(), line.size());
}

bool ends_with_extension(std::string_view name, std::string_view extension) {
    if (extension.empty()) return true;
    if (name.size() < extension.size() + 1) return false;
    std::string_view tail = name.substr(name.size() - extension.size() - 1);
    return tail[0] == '.' && sjis::lower_ascii(tail.substr(1)) == sjis::lower_ascii(extension);
}

// 21: the folder's files with the extension (all without one) and, when asked,
// its sub-folders with a trailing "/", in name order. The names replace the
// dropped-file list.
void list_folder(std::string_view folder, std::string_view extension, bool with_folders) {
    fs::path dir = folder.empty() ? fs::path(".") : native_path(folder);
    std::string ext = sjis::to_utf8(extension);
    struct Entry {
        std::string name;
        bool folder;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name == "." || name == "..") continue;
        std::error_code type_ec;
        entries.push_back({std::move(name), it->is_directory(type_ec)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    std::vector<std::string> list;
    bool full = false;
    for (const Entry& e : entries) {
        if (e.folder) {
            if (!with_folders) continue;
            list.push_back(sjis::from_utf8(e.name) + "/");
        } else {
            if (!ends_with_extension(e.name, ext)) continue;
            list.push_back(sjis::from_utf8(e.name));
        }
        if (list.size() >= kMaxListedFiles) {
            full = true;
            break;
        }
    }
    {
        std::lock_guard lock(engine().engineLock);
        g_droppedFiles = std::move(list);
        input_state().droppedFileCount = static_cast<std::int64_t>(g_droppedFiles.size());
    }
    if (full) {
        showMessage(kDefaultCaption, format_message(sj("リストが %d 個に達しました. 取得を中断します。"),
                                                    {static_cast<int>(kMaxListedFiles)}));
    }
}

// ---- function 22 and 23 ---------------------------------------------------------

int tokenize_into_variables(std::string_view line) {
    Reference texts = split_reference(numeric_param(1));
    Reference kinds = split_reference(numeric_param(2));
    Reference state = split_reference(numeric_param(3));
    VariableRecord* text_rec = referenced(texts, Want::Text);
    if (text_rec == nullptr) return -1;
    VariableRecord* kind_rec = referenced(kinds, Want::Number);
    if (kind_rec == nullptr) return -1;
    VariableRecord* state_rec = referenced(state, Want::Number);
    if (state_rec == nullptr) return -1;

    SourceTokens tokens = tokenize_source_line(line, number_at(*state_rec, state.element) != 0.0);
    std::int64_t n = 0;
    for (const SourceToken& t : tokens.items) {
        std::int64_t te = texts.element + n;
        if (inside(*text_rec, te) &&
            !store_text_bytes(texts.id, te, t.text.data(), static_cast<std::uint32_t>(t.text.size())))
            return -1;
        if (t.kind == kTokenCommentText) continue;
        std::int64_t ke = kinds.element + n;
        if (inside(*kind_rec, ke) && !store_number(kinds.id, ke, t.kind)) return -1;
        ++n;
    }
    if (inside(*state_rec, state.element) && !store_number(state.id, state.element, tokens.inComment ? 1 : 0))
        return -1;
    return store_result_number(tokens.count) ? 0 : -1;
}

int text_lengths_into_numbers() {
    Reference texts = split_reference(numeric_param(1));
    Reference numbers = split_reference(numeric_param(2));
    VariableRecord* text_rec = referenced(texts, Want::Text);
    if (text_rec == nullptr) return -1;
    VariableRecord* number_rec = referenced(numbers, Want::Number);
    if (number_rec == nullptr) return -1;
    // Up to and including the first empty text; the end of the text array ends it too.
    std::int64_t filled = 0;
    for (std::int64_t i = 0; inside(*text_rec, texts.element + i); ++i) {
        auto length = static_cast<std::int64_t>(std::strlen(text_element(texts.id, texts.element + i)));
        if (inside(*number_rec, numbers.element + i) && !store_number(numbers.id, numbers.element + i, length))
            return -1;
        if (length == 0) break;
        ++filled;
    }
    return store_result_number(filled) ? 0 : -1;
}

// ---- the key-value store (the registry's place) -----------------------------------

constexpr const char* kCurrentUser = "HKEY_CURRENT_USER";
constexpr const char* kLocalMachine = "HKEY_LOCAL_MACHINE";

// ---- timers ---------------------------------------------------------------------------

void start_script_timer_pause() {
    EngineState& e = engine();
    std::lock_guard lock(e.engineLock);
    if (frame_loop().scriptTimerPause) return;
    frame_loop().scriptTimerPause = true;
    frame_loop().scriptTimerPauseStart = os().clock->now_ms();
}

void end_script_timer_pause() {
    EngineState& e = engine();
    std::lock_guard lock(e.engineLock);
    if (!frame_loop().scriptTimerPause) return;
    frame_loop().scriptTimerPause = false;
    std::uint32_t paused = os().clock->now_ms() - frame_loop().scriptTimerPauseStart;
    for (int k = 0; k < 4; ++k) {
        if (frame_clock().timerRunning[k]) frame_clock().timerBase[k] += paused;
    }
}

// The folder that plays the Windows folder's role: the system-wide shared
// data folder, which holds what scripts look for in the Windows folder (fonts
// under "fonts", ...). Written like the Windows folder, without a trailing "/".
constexpr const char* kSystemFolder = "/usr/share";

// A place or size from a script, kept to what a window can hold.
int clamp_int(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, -65536, 65536)); }

// The save-file dialogs (25, 26): the chosen path is the result, empty when none was chosen.
int save_file_dialog(const char* filter_name, const char* pattern) {
    platform::PathRequest r;
    r.kind = platform::PathKind::SaveFile;
    r.title = "保存する場所を指定してください。";
    r.initial = sjis::to_utf8(string_param(1));
    r.filterName = filter_name;
    r.filterPattern = pattern;
    return store_result_text(sjis::from_utf8(os().dialogs->choose_path(r))) ? 0 : -1;
}

// The edit dialog (10201): several lines, 256 characters, OK and Cancel; OK keeps the
// text for 10205 and gives 1, Cancel gives 0.
int edit_dialog() {
    menu::TextDialog d;
    d.caption = sjis::from_utf8("編集");
    d.cancelButton = true;
    d.field.multiline = true;
    d.field.limit = kEditDialogCharacters;
    d.field.set(string_param(1));
    const bool ok = menu::run_text_dialog(d);
    if (ok) g_keptEditText = d.field.text;
    return store_result_number(ok ? 1 : 0) ? 0 : -1;
}

}  // namespace

int cmd_system_function() {
    FrameLoop& loop = frame_loop();
    if (decode_arguments(Slot::SystemFunction) != 0) return -1;
    const std::int64_t code = argument_int(arg::SystemFunction::Function);
    switch (code) {
        case 1: return store_result_number(502) ? 0 : -1;
        case 2: showMessage(kDefaultCaption, "= " + std::string(string_param(1))); return 0;
        case 10: showMessage(kDefaultCaption, "COM:10 Deleted."); return 0;
        case 30: showMessage(kDefaultCaption, "COM:30 Deleted."); return 0;
        case 31: showMessage(kDefaultCaption, "COM:31 Deleted."); return 0;
        case 12: return extract_game_file(string_param(1), string_param(2));
        case 15: write_text_file(string_param(1), string_param(2)); return 0;
        case 21: list_folder(string_param(1), string_param(2), numeric_param(1) != 0); return 0;
        case 22: return tokenize_into_variables(string_param(1));
        case 23: return text_lengths_into_numbers();
        case 27: loop.forcedRedraw = true; return 0;
        case 28: loop.forcedRedraw = false; return 0;
        case 32: {
            std::error_code ec;
            fs::current_path(native_path(string_param(1)), ec);
            return 0;
        }
        case 33: {
            std::string key = sjis::to_utf8(string_param(1));
            if (os().store->erase(kCurrentUser, key, sjis::to_utf8(string_param(2)))) os().store->erase_key(kCurrentUser, key);
            return 0;
        }
        case 34: {
            // Free space of the file system holding the named path (the current folder's when it does not exist).
            std::error_code ec;
            fs::path where = native_path(string_param(1));
            if (where.empty() || !fs::exists(where, ec)) where = ".";
            fs::space_info s = fs::space(where, ec);
            std::uintmax_t free = ec ? 0 : s.available;
            return store_result_number(free > static_cast<std::uintmax_t>(INT64_MAX) ? INT64_MAX
                                                                                    : static_cast<std::int64_t>(free))
                       ? 0
                       : -1;
        }
        case 36:
            os().store->erase(kLocalMachine, sjis::to_utf8(string_param(1)), sjis::to_utf8(string_param(2)));
            return 0;
        case 37: os().store->erase_key(kLocalMachine, sjis::to_utf8(string_param(1))); return 0;
        case 38: return store_result_number(os().programs->is_administrator() ? 1 : 0) ? 0 : -1;
        case 51: deleteDebugLog(); return 0;
        case 52: {
            std::string line(string_param(1));
            appendDebugLog("debuglog.txt", true, "%s", line.c_str());
            return 0;
        }
        case 80:  // the whole-picture switch: window 0 shows the GPU frame instead of the composition
        case 81: gpu::set_whole_picture(code == 80); return 0;
        case 100:
        case 110:
            engine_windows()[0].visible = code == 110;
            if (os().windows->is_open(0)) os().windows->set_visible(0, code == 110);
            return 0;
        case 120: {
            // The platform's opener, as an argument list: the text is never seen by a shell.
            std::string_view target = string_param(1);
            if (!target.empty()) os().programs->launch({"xdg-open", sjis::to_utf8(target)});
            return 0;
        }
        case 25: return save_file_dialog("BMP File(*.bmp)", "*.bmp");
        case 26: return save_file_dialog("PNG File(*.png)", "*.png");
        case 21000: {
            platform::PathRequest r;
            r.kind = platform::PathKind::Folder;
            r.title = sjis::to_utf8(string_param(1));
            return store_result_text(sjis::from_utf8(os().dialogs->choose_path(r))) ? 0 : -1;
        }
        case 10102:
            menu::edit_box_open(string_param(1), clamp_int(numeric_param(1)), clamp_int(numeric_param(2)),
                                clamp_int(numeric_param(3)), clamp_int(numeric_param(4)));
            return 0;
        case 10103: menu::edit_box_close(); return 0;
        case 10104: menu::edit_box_set_text(string_param(1)); return 0;
        case 10105: return store_result_text(menu::edit_box_text()) ? 0 : -1;
        case 20005: menu::edit_box_focus(true); return 0;
        case 20006: menu::edit_box_focus(false); return 0;
        case 10201: return edit_dialog();
        case 10205: return store_result_text(g_keptEditText) ? 0 : -1;
        case 20011: loop.dragPauseEnabled = true; return 0;
        case 20012: loop.dragPauseEnabled = false; return 0;
        case 20013: start_script_timer_pause(); return 0;
        case 20014: end_script_timer_pause(); return 0;
        case 20021:
            // The user setting scripts read (kvcfg.dat slot 10).
            return store_result_number(user_settings().userScriptSetting) ? 0 : -1;
        case 21031: return store_result_text(kSystemFolder) ? 0 : -1;
        default: return 0;  // codes without a function do nothing
    }
}

// ---- the source tokenizer ---------------------------------------------------------

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool starts_word(char c) { return is_digit(c) || is_letter(c) || c == '-' || c == '_' || c == '.' || sjis::is_lead(c); }
bool continues_word(char c) {
    return is_digit(c) || is_letter(c) || c == '.' || c == '/' || c == '_' || sjis::is_lead(c);
}
// A lead byte takes the byte after it (when there is one).
std::size_t char_length(std::string_view s, std::size_t i) { return sjis::is_lead(s[i]) && i + 1 < s.size() ? 2 : 1; }

}  // namespace

// Three corner cases are kept on purpose, because scripts and tools written
// against this tokenizer rely on them:
//  - "#=" gives the "#" token; the "=" goes with it.
//  - A comment closed by "*/" hands its text (from "/*", or from the line's
//    start when the line began inside the comment, through "*/") to the next
//    text element without counting as a token: the next token overwrites it,
//    and when no token follows it stays there.
//  - A word or quoted text still open when the line ends gives no token
//    (a line normally ends with its carriage return, which closes them).
SourceTokens tokenize_source_line(std::string_view s, bool in_comment) {
    SourceTokens out;
    out.inComment = in_comment;
    auto add = [&out](std::int32_t kind, std::string_view text) {
        out.items.push_back({kind, std::string(text)});
        ++out.count;
    };
    std::size_t comment_start = 0;
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto next_is = [&](char c) { return i + 1 < n && s[i + 1] == c; };
    while (i < n) {
        const char c = s[i];
        if (out.inComment) {
            if (c == '*' && next_is('/')) {
                i += 2;
                out.inComment = false;
                out.items.push_back({kTokenCommentText, std::string(s.substr(comment_start, i - comment_start))});
            } else if (c == '\r') {
                add(kTokenLineEnd, "\r");
                ++i;
            } else {
                i += char_length(s, i);
            }
            continue;
        }
        if (starts_word(c)) {
            std::size_t start = i;
            i += char_length(s, i);
            while (i < n && continues_word(s[i])) i += char_length(s, i);
            if (i >= n) break;
            add(kTokenWord, s.substr(start, i - start));
            continue;
        }
        if (c == '"') {
            std::size_t start = i++;
            while (i < n && s[i] != '"' && s[i] != '\r') i += char_length(s, i);
            if (i >= n) break;
            ++i;
            add(kTokenQuoted, s.substr(start, i - start));
            continue;
        }
        if (c == ' ' || c == '\t' || c == ';') {
            ++i;
            continue;
        }
        if (c == '/' && next_is('/')) {
            add(kTokenLineEnd, "\r");
            break;
        }
        if (c == '/' && next_is('*')) {
            out.inComment = true;
            comment_start = i;
            i += 2;
            continue;
        }
        std::int32_t pair = 0;
        if (c == '+' && next_is('+')) pair = kTokenIncrement;
        else if (c == '+' && next_is('=')) pair = kTokenAddAssign;
        else if (c == '*' && next_is('=')) pair = kTokenMulAssign;
        else if (c == '/' && next_is('=')) pair = kTokenDivAssign;
        if (pair != 0) {
            add(pair, s.substr(i, 2));
            i += 2;
            continue;
        }
        static constexpr char kSingles[] = "\\(),@$#";
        if (const char* p = std::strchr(kSingles, c); p != nullptr && c != '\0') {
            add(51 + static_cast<std::int32_t>(p - kSingles), s.substr(i, 1));
            i += c == '#' && next_is('=') ? 2 : 1;
            continue;
        }
        add(kTokenOther, s.substr(i, 1));
        ++i;
    }
    return out;
}

std::vector<std::string>& dropped_files() { return g_droppedFiles; }

void reset_system_function_state() {
    g_droppedFiles.clear();
    g_keptEditText.clear();
}

}  // namespace kv
