/*
 * Finds an editor for a script and builds the argument list that opens it at a given line.
 * find_editor takes VISUAL, then EDITOR, then the desktop's default application for the file's
 * MIME type, read from the Exec key of its desktop file. editor_format matches the program's base
 * name against a table of per-editor parameter formats, and editor_argv fills each format token
 * with the path and line and appends it to the editor's own words. script_source_path turns a
 * script name from an error into an absolute UTF-8 path under the executable's folder, and
 * open_script_in_editor chains these and launches the result there.
 */
#include "core/editor.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/sjis.h"
#include "core/engine_state.h"
#include "core/process.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// In a format, %s is the path, %d the line, %% a percent sign, and %c yields nothing; whitespace
// separates the tokens that become separate arguments.
struct EditorRow {
    const char* program;  // lower-case file name without ".exe"
    const char* format;
};

// Editors that can be told the line to open at. The Windows editors authors
// have long used come first, then the common Linux ones.
constexpr EditorRow kEditors[] = {
    {"apsaly", " /j%d %s"},
    {"emeditor", " %c%s%c /l %d"},
    {"ginnie", " %c%s%c /r%d"},
    {"ginniefe", " %c%s%c /r%d"},
    {"jcref", " %c%s%c /r%d"},
    {"jmedit2", " %c%s%c/%d"},
    {"k2editor", " %s /j%d"},
    {"miw", " %c%s+%d%c"},
    {"oseditor2", " /j%d %s"},
    {"otbedit", " %s /r%d"},
    {"qxw32", " -J%d %c%s%c"},
    {"tepa", " /j%d %c%s%c"},
    {"terapad", " /jl=%d %s"},
    {"whinny", " %c%s/%d%c"},
    {"wzeditor", " %s /j%d"},
    {"sakura", " %c%s%c -Y=%d"},
    {"hidemaru", " /j%d %c%s%c"},
    {"vim", "+%d %s"},
    {"nvim", "+%d %s"},
    {"gvim", "+%d %s"},
    {"vi", "+%d %s"},
    {"emacs", "+%d %s"},
    {"emacsclient", "+%d %s"},
    {"nano", "+%d %s"},
    {"gedit", "+%d %s"},
    {"code", "--goto %s:%d"},
    {"codium", "--goto %s:%d"},
    {"kate", "--line %d %s"},
};
// Unknown programs get only the path appended, with no line.
constexpr const char* kAnyEditor = " %s";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// Fills one token of a parameter format.
std::string fill_token(std::string_view token, std::string_view path, int line) {
    std::string out;
    for (std::size_t i = 0; i < token.size(); ++i) {
        // A '%' that ends the token is kept as a literal character.
        if (token[i] != '%' || i + 1 >= token.size()) {
            out += token[i];
            continue;
        }
        char c = token[++i];
        if (c == 's') out += path;
        else if (c == 'd') out += std::to_string(line);
        else if (c == '%') out += '%';
        else if (c != 'c') {
            out += '%';
            out += c;
        }
    }
    return out;
}

// Field codes of desktop entries are dropped; "%%" is a percent sign.
std::string strip_field_codes(std::string_view arg) {
    std::string out;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        if (arg[i] != '%') {
            out += arg[i];
        } else if (i + 1 < arg.size()) {
            if (arg[++i] == '%') out += '%';
        }
    }
    return out;
}

// The Exec= value of the [Desktop Entry] group of a desktop file.
std::optional<std::string> desktop_exec_value(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string line;
    bool in_entry = false;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        if (t[0] == '[') {
            in_entry = t == "[Desktop Entry]";
            continue;
        }
        if (!in_entry || t.compare(0, 4, "Exec") != 0) continue;
        std::size_t eq = t.find('=');
        if (eq == std::string::npos || trim(std::string_view(t).substr(4, eq - 4)) != "") continue;
        return trim(std::string_view(t).substr(eq + 1));
    }
    return std::nullopt;
}

// Two xdg-mime queries run in turn: one for the file's MIME type, then one for that type's default
// desktop file id, keeping only the text before the first ';' or newline.
std::vector<std::string> desktop_default_editor(std::string_view native_path) {
    platform::Programs& programs = *os().programs;
    auto type = programs.capture({"xdg-mime", "query", "filetype", std::string(native_path)});
    if (!type) return {};
    std::string mime = trim(*type);
    if (mime.empty()) return {};
    auto app = programs.capture({"xdg-mime", "query", "default", mime});
    if (!app) return {};
    std::string id = trim(app->substr(0, app->find_first_of(";\n")));
    // A desktop file id is a plain file name inside an applications folder.
    if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") return {};

    std::vector<std::string> dirs;
    if (!os().folders.app_data.empty()) dirs.push_back(os().folders.app_data);
    const char* data_dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = (data_dirs != nullptr && *data_dirs != '\0') ? data_dirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // Using `<=` also visits the piece after the last ':', and only absolute entries are kept, so
    // "/usr/share::rel" adds just /usr/share; the user's own data folder is searched first.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string d = list.substr(start, end - start);
        if (!d.empty() && d[0] == '/') dirs.push_back(d);
        start = end + 1;
    }
    // The first folder that holds the id as a regular file with a non-empty Exec command wins.
    for (const std::string& d : dirs) {
        fs::path file = fs::path(d) / "applications" / id;
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) continue;
        auto exec = desktop_exec_value(file);
        if (!exec) continue;
        std::vector<std::string> argv = desktop_exec_argv(*exec);
        if (!argv.empty()) return argv;
    }
    return {};
}

// Runs of whitespace collapse, and there is no quoting, so a path containing spaces splits into
// several words.
std::vector<std::string> split_whitespace(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i])) ++i;
        std::size_t b = i;
        while (i < s.size() && !is_space(s[i])) ++i;
        if (i > b) out.emplace_back(s.substr(b, i - b));
    }
    return out;
}

}  // namespace

// Only the base name after the last '/' or '\' is compared, lower-cased and without ".exe", so
// "C:\Tools\TeraPad.EXE" matches "terapad"; a bare ".exe" keeps its name.
std::string_view editor_format(std::string_view program) {
    std::size_t slash = program.find_last_of("/\\");
    std::string name = sjis::lower_ascii(slash == std::string_view::npos ? program : program.substr(slash + 1));
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
    for (const EditorRow& row : kEditors) {
        if (name == row.program) return row.format;
    }
    return kAnyEditor;
}

std::vector<std::string> editor_argv(const std::vector<std::string>& editor, std::string_view script_path, int line) {
    if (editor.empty()) return {};
    std::vector<std::string> argv = editor;
    // The editor's own words stay first, and the filled format tokens are appended; a token that
    // fills to nothing is dropped.
    for (const std::string& token : split_whitespace(editor_format(editor.front()))) {
        std::string arg = fill_token(token, script_path, line);
        if (!arg.empty()) argv.push_back(std::move(arg));
    }
    return argv;
}

std::vector<std::string> editor_command(std::string_view editor, std::string_view script_path, int line) {
    return editor_argv(split_whitespace(editor), script_path, line);
}

// For example, `"my\sed" %F` becomes the single argument "my ed", since the field code is removed.
// The \s escape is handled first, so the space it makes splits arguments unless it is inside
// quotes.
std::vector<std::string> desktop_exec_argv(std::string_view exec) {
    // The string escapes of desktop files first, then the quoting rules of Exec.
    std::string value;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size()) {
            char c = exec[++i];
            if (c == 's') value += ' ';
            else if (c == 'n') value += '\n';
            else if (c == 't') value += '\t';
            else if (c == 'r') value += '\r';
            else if (c == '\\') value += '\\';
            else {
                value += '\\';
                value += c;
            }
        } else {
            value += exec[i];
        }
    }
    std::vector<std::string> argv;
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && is_space(value[i])) ++i;
        if (i >= value.size()) break;
        std::string arg;
        bool quoted_part = false;
        while (i < value.size() && !is_space(value[i])) {
            // Inside quotes a backslash takes the next character literally, and an unclosed quote
            // runs to the end of the string.
            if (value[i] == '"') {
                quoted_part = true;
                ++i;
                while (i < value.size() && value[i] != '"') {
                    if (value[i] == '\\' && i + 1 < value.size()) ++i;
                    arg += value[i++];
                }
                ++i;  // the closing quote
            } else {
                arg += value[i++];
            }
        }
        // An argument with any quoted part keeps its '%' sequences as written; only unquoted
        // arguments lose their field codes.
        std::string clean = quoted_part ? arg : strip_field_codes(arg);
        if (!clean.empty()) argv.push_back(std::move(clean));
    }
    return argv;
}

std::vector<std::string> find_editor(std::string_view native_path) {
    // VISUAL comes before EDITOR, and a variable that is set but holds only whitespace is skipped.
    for (const char* name : {"VISUAL", "EDITOR"}) {
        const char* v = std::getenv(name);
        if (v == nullptr) continue;
        std::vector<std::string> editor = split_whitespace(v);
        if (!editor.empty()) return editor;
    }
    // The desktop lookup needs the platform's program runner, so without one only the environment
    // variables count.
    if (engine().os == nullptr || !os().programs) return {};
    return desktop_default_editor(native_path);
}

std::string associated_program(std::string_view native_path) {
    std::vector<std::string> editor = find_editor(native_path);
    if (editor.empty()) return {};
    // The program is the first word of whichever editor command find_editor chose.
    std::string program = editor.front();
    while (!program.empty() && (program.back() == ' ' || program.back() == '\t')) program.pop_back();
    return program;
}

std::string script_source_path(std::string_view error_file) {
    // 0x5C can be the trail byte of a double-byte character: turn only real separators.
    std::string rel(error_file);
    sjis::replace_single(rel, '\\', '/');
    std::string folder = process().exeFolder;
    std::error_code ec;
    // A relative executable folder is made absolute, and "." is used when it is empty.
    if (folder.empty() || folder[0] != '/') folder = fs::absolute(folder.empty() ? "." : folder, ec).string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    // The path is absolute, so an editor can never take it for an option ("-x", "+cmd").
    return folder + sjis::to_utf8(rel);
}

// Returns false when there is no file name, no program runner or no editor; otherwise it returns
// what launch reports, with the executable's folder as the working folder.
bool open_script_in_editor(std::string_view error_file, int line) {
    if (error_file.empty() || engine().os == nullptr || !os().programs) return false;
    std::string path = script_source_path(error_file);
    std::vector<std::string> editor = find_editor(path);
    if (editor.empty()) return false;
    return os().programs->launch(editor_argv(editor, path, line), process().exeFolder);
}

}  // namespace kv
