/*
 * Carries out the disk commands of the scripts. FILE_OPERATION can preload media, write a layer's
 * image, make folders, copy, delete, and open files or web addresses. FILE_QUERY answers whether a
 * folder, file, image or sound exists, how large a file is, or which program opens it. Script text
 * passes through script_path (lower case, '\' separators) and then resolve_disk_path, and an empty
 * disk path stops that step. Every step that changes the disk calls forget_loose_listings
 * afterwards, so later lookups see the change. Within one FILE_OPERATION the steps run in a fixed
 * order: preloads, layer image, make folder, copy, delete, open.
 */
#include "shell/file_commands.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "archive/file_service.h"
#include "base/sjis.h"
#include "graphics/image/image.h"
#include "graphics/commands/layer_commands.h"
#include "graphics/layer/layer_tree.h"
#include "script/decode.h"
#include "script/variables.h"
#include "core/editor.h"
#include "core/engine_state.h"
#include "core/errors.h"

namespace kv {

namespace {

namespace fs = std::filesystem;

// Script paths are lower-cased and use '\' before they are used.
std::string script_path(std::string text) {
    sjis::to_lower_ascii(text);
    sjis::replace_single(text, '/', '\\');
    return text;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && sjis::lower_ascii(s.substr(0, prefix.size())) == prefix;
}

bool is_web_address(std::string_view s) {
    return starts_with_ci(s, "http://") || starts_with_ci(s, "https://") || starts_with_ci(s, "mailto:");
}

// Any one of the owner, group or other execute bits is enough. A folder, a missing path or a
// status error gives false.
bool is_executable_file(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    constexpr fs::perms kExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return (st.permissions() & kExec) != fs::perms::none;
}

// ---- FILE_OPERATION steps ----------------------------------------------------------

void create_folder(const std::string& folder) {
    std::string path = resolve_disk_path(folder);
    // An empty disk path stops the step before any change is made.
    if (path.empty()) return;
    std::error_code ec;
    // Missing parent folders are created too. Errors stay in ec and are not reported to the
    // script.
    fs::create_directories(path, ec);
    forget_loose_listings();
}

void copy_file(const std::string& from, const std::string& to) {
    std::string src = resolve_disk_path(from);
    std::string dst = resolve_disk_path(to);
    std::error_code ec;
    // Copying happens only from an existing regular file, and an existing destination is
    // overwritten.
    if (src.empty() || dst.empty() || !fs::is_regular_file(src, ec)) return;
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
    forget_loose_listings();
}

void delete_file(const std::string& file) {
    std::string path = resolve_disk_path(file);
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder is removed as a link, while a
    // real folder is left to remove_empty_folder.
    if (path.empty() || fs::is_directory(fs::symlink_status(path, ec))) return;
    fs::remove(path, ec);
    forget_loose_listings();
}

void remove_empty_folder(const std::string& folder) {
    std::string path = resolve_disk_path(folder);
    std::error_code ec;
    // Under symlink_status a link to a folder is not a directory, so it is skipped here rather
    // than removed.
    if (path.empty() || !fs::is_directory(fs::symlink_status(path, ec))) return;
    fs::remove(path, ec);  // only an empty folder is removed
    forget_loose_listings();
}

void open_target(const std::string& target, const std::string& params, bool wait) {
    std::vector<std::string> argv = open_argv(target, params);
    if (argv.empty()) return;
    platform::Programs& programs = *os().programs;
    // With wait set, launch_and_wait holds the command until the program ends. Both calls start
    // the program in the work folder.
    if (wait) {
        programs.launch_and_wait(argv, file_sources().workFolder);
    } else {
        programs.launch(argv, file_sources().workFolder);
    }
}

// ---- FILE_QUERY ------------------------------------------------------------------------

struct QueryAnswer {
    // number carries the answer to Exists and Size, and text the answer to Program.
    std::int64_t number = 0;
    std::string text;  // Shift-JIS
};

QueryAnswer answer_query(int target, int question) {
    namespace pos = arg::FileQuery;
    QueryAnswer a;
    // No target argument was given, so the answer stays 0 and empty.
    if (target < 0) return a;
    std::string subject = script_path(argument_string(target));
    // A folder answers Exists only, and any other question leaves 0 and empty text.
    if (target == pos::Folder) {
        if (question == pos::Exists) {
            std::string path = resolve_disk_path(subject);
            std::error_code ec;
            a.number = !path.empty() && fs::is_directory(path, ec) ? 1 : 0;
        }
        return a;  // size 0, no associated program for a folder
    }
    // This is the media kind searched for each target position: image and sound targets search
    // their own kind, and the others search any media.
    static constexpr int kKinds[] = {kMediaAny, kMediaAny, kMediaImage, kMediaSound};
    FileLocation loc;
    std::string found;
    bool exists = resolve_media_name(loc, subject, kKinds[target], found) == 0;
    switch (question) {
        case pos::Exists: a.number = exists ? 1 : 0; break;
        case pos::Size: {
            // Size is answered only for a File target, from the file find_loose_file finds in the
            // work folder. No such file, or a size error, gives 0.
            if (target != pos::File) break;
            std::string path = find_loose_file(file_sources().workFolder, normalize_name(subject));
            std::error_code ec;
            std::uintmax_t size = path.empty() ? 0 : fs::file_size(path, ec);
            a.number = ec ? 0 : static_cast<std::int64_t>(size);
            break;
        }
        case pos::Program: {
            if (!exists) break;
            // This uses the name resolve_media_name found rather than the script's text. The
            // program name is converted from UTF-8 to Shift-JIS for the script.
            std::string path = find_loose_file(file_sources().workFolder, found);
            if (!path.empty()) a.text = sjis::from_utf8(associated_program(path));
            break;
        }
        default: break;
    }
    return a;
}

}  // namespace

// Worked example: a "b c" "" gives a, b c and an empty argument, because a quote pair sets have
// even with nothing between the quotes. Quotes inside a word join it, so ab"c d" gives abc d. An
// unclosed quote runs to the end of the text.
std::vector<std::string> split_parameters(std::string_view params) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    bool have = false;
    for (char c : params) {
        if (c == '"') {
            quoted = !quoted;
            have = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (have) out.push_back(std::move(cur));
            // cur is cleared after the move so that the next argument starts from an empty string.
            cur.clear();
            have = false;
        } else {
            cur += c;
            have = true;
        }
    }
    if (have) out.push_back(std::move(cur));
    return out;
}

std::vector<std::string> open_argv(std::string_view target, std::string_view params) {
    if (target.empty()) return {};
    // A web address goes out as UTF-8 without any disk check, and the parameters are not passed to
    // it.
    if (is_web_address(target)) return {"xdg-open", sjis::to_utf8(target)};
    std::string path = resolve_disk_path(script_path(std::string(target)));
    std::error_code ec;
    // A path that does not exist, or that does not resolve, opens nothing.
    if (path.empty() || !fs::exists(path, ec)) return {};
    // Paths are absolute, so no program can take them for an option.
    if (is_executable_file(path)) {
        std::vector<std::string> argv{path};
        // Only an executable file receives the parameters. A document or folder opened through
        // xdg-open gets none.
        for (std::string& p : split_parameters(sjis::to_utf8(params))) argv.push_back(std::move(p));
        return argv;
    }
    return {"xdg-open", path};
}

// Quality to Webp: writes the image of the layer named by Layer (and Number) to the
// file of Path. A missing layer, a set or a file that cannot be written does nothing
// (save_image shows why it could not write).
void write_layer_image(const std::string& file) {
    namespace pos = arg::FileOperation;
    std::string name = argument_string(pos::Layer);
    if (argument_given(pos::Number)) name = layer::numbered_path(std::move(name), true, argument_int(pos::Number));
    NamedNode* node = layer::find_layer(name);
    const layer::Layer* l = layer::layer_of(node);
    // A set, or a layer without pixels of its own, writes nothing.
    if (l == nullptr || layer::is_set(node) || !l->ownPixels) return;
    image::SaveFormat format = image::SaveFormat::Png;
    // Later flags win: Webp over Jpeg over Png over Bmp. Bmp given with any value other than 1
    // chooses Png.
    if (argument_given(pos::Bmp))
        format = argument_int(pos::Bmp) == 1 ? image::SaveFormat::Bmp : image::SaveFormat::Png;
    if (argument_given(pos::Png) && argument_int(pos::Png) == 1) format = image::SaveFormat::Png;
    if (argument_given(pos::Jpeg) && argument_int(pos::Jpeg) == 1) format = image::SaveFormat::Jpeg;
    if (argument_given(pos::Webp) && argument_int(pos::Webp) == 1) format = image::SaveFormat::Webp;
    int level = image::default_level(format);
    if (argument_given(pos::Quality)) {
        // Quality is clamped to 0-9 for PNG, 1-100 for JPEG and 0-101 for the other formats. For
        // example, Quality 150 with Jpeg saves at 100, and -5 with Png saves at 0.
        const std::int64_t lo = format == image::SaveFormat::Jpeg ? 1 : 0;
        const std::int64_t hi = format == image::SaveFormat::Png ? 9 : (format == image::SaveFormat::Jpeg ? 100 : 101);
        level = static_cast<int>(std::clamp<std::int64_t>(argument_int(pos::Quality), lo, hi));
    }
    const std::string path = resolve_disk_path(script_path(file));
    if (path.empty()) return;
    image::Picture pic;
    const int w = l->ownPixels.width(), h = l->ownPixels.height();
    if (!pic.allocate(w, h).ok()) return;
    // Rows are copied one by one at four bytes a pixel, so the two buffers may use different row
    // strides.
    for (int y = 0; y < h; ++y) std::memcpy(pic.row(y), l->ownPixels.row(y), static_cast<std::size_t>(w) * 4);
    pic.set_has_alpha(l->hasAlpha != 0);
    image::save_image(path, pic, format, level);
    forget_loose_listings();
}

int cmd_file_operation() {
    namespace pos = arg::FileOperation;
    if (decode_arguments(Slot::FileOperation) != 0) return -1;
    const std::string main = argument_string(pos::Path);
    // Preload arguments 1 to 4 name groups 0 to 3, and values outside 1-4 skip the preload.
    auto preload_group = [](int position) { return static_cast<int>(argument_int(position)) - 1; };
    if (argument_given(pos::PreloadImage) && argument_int(pos::PreloadImage) >= 1 &&
        argument_int(pos::PreloadImage) <= 4) {
        // A failed preload ends the command with -1 before any later step runs.
        if (cache_preload(preload_group(pos::PreloadImage), main, kMediaImage) != 0) return -1;
    }
    if (argument_given(pos::PreloadSound) && argument_int(pos::PreloadSound) >= 1 &&
        argument_int(pos::PreloadSound) <= 4) {
        if (cache_preload(preload_group(pos::PreloadSound), main, kMediaSound) != 0) return -1;
    }
    if (argument_given(pos::Layer) && argument_given(pos::Path)) write_layer_image(main);
    std::string folder = script_path(argument_string(pos::Folder));
    // A trailing '\' is added unless the folder already ends in a real separator. A '\' that is
    // the second byte of a Shift-JIS character does not count, so one is still added, and an empty
    // folder becomes "\".
    if (argument_given(pos::Folder) &&
        (folder.empty() || folder.back() != '\\' || sjis::is_trail_at(folder, folder.size() - 1)))
        folder += '\\';
    if (argument_given(pos::MakeFolder) && argument_given(pos::Folder)) create_folder(folder);
    if (argument_given(pos::Copy) && argument_given(pos::Path) && argument_given(pos::Dest))
        copy_file(script_path(main), script_path(argument_string(pos::Dest)));
    if (argument_given(pos::Delete)) {
        if (argument_given(pos::Path)) delete_file(script_path(main));
        if (argument_given(pos::Folder)) remove_empty_folder(folder);
    }
    if (argument_given(pos::Path) && (argument_given(pos::Open) || argument_given(pos::OpenWait)))
        open_target(main, argument_string(pos::Parameters), !argument_given(pos::Open));
    return 0;
}

int cmd_file_query() {
    namespace pos = arg::FileQuery;
    if (decode_arguments(Slot::FileQuery) != 0) return -1;
    int target = -1;
    // The last target given wins. For example, with Folder and Sound both given, the Sound is
    // queried.
    for (int p = pos::Folder; p <= pos::Sound; ++p) {
        if (argument_given(p)) target = p;
    }
    int question = -1;
    // Unlike the target, the first question given wins.
    for (int p = pos::Exists; p <= pos::Program; ++p) {
        if (argument_given(p)) {
            question = p;
            break;
        }
    }
    // Without a question or a Result variable nothing is stored, and the command still succeeds.
    if (question < 0 || !argument_given(pos::Result)) return 0;
    QueryAnswer a = answer_query(target, question);
    VariableTarget d = argument_target(pos::Result);
    // Program stores the text bytes, and every other question stores a number. A failed store
    // returns -1.
    bool ok = question == pos::Program
                  ? store_text_bytes(d.id, d.element, a.text.data(), static_cast<std::uint32_t>(a.text.size()))
                  : store_number(d.id, d.element, a.number);
    return ok ? 0 : -1;
}

}  // namespace kv
