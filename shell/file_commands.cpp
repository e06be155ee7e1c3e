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

std::string text_argument(int position) {
    return argument_given(position) ? std::string(argument_text(position), argument_text_length(position))
                                    : std::string();
}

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
    if (path.empty()) return;
    std::error_code ec;
    fs::create_directories(path, ec);
    forget_loose_listings();
}

void copy_file(const std::string& from, const std::string& to) {
    std::string src = resolve_disk_path(from);
    std::string dst = resolve_disk_path(to);
    std::error_code ec;
    if (src.empty() || dst.empty() || !fs::is_regular_file(src, ec)) return;
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
    forget_loose_listings();
}

void delete_file(const std::string& file) {
    std::string path = resolve_disk_path(file);
    std::error_code ec;
    if (path.empty() || fs::is_directory(fs::symlink_status(path, ec))) return;
    fs::remove(path, ec);
    forget_loose_listings();
}

void remove_empty_folder(const std::string& folder) {
    std::string path = resolve_disk_path(folder);
    std::error_code ec;
    if (path.empty() || !fs::is_directory(fs::symlink_status(path, ec))) return;
    fs::remove(path, ec);  // only an empty folder is removed
    forget_loose_listings();
}

void open_target(const std::string& target, const std::string& params, bool wait) {
    std::vector<std::string> argv = open_argv(target, params);
    if (argv.empty()) return;
    platform::Programs& programs = *os().programs;
    if (wait) {
        programs.launch_and_wait(argv, engine().workFolder);
    } else {
        programs.launch(argv, engine().workFolder);
    }
}

// ---- FILE_QUERY ------------------------------------------------------------------------

struct QueryAnswer {
    std::int64_t number = 0;
    std::string text;  // Shift-JIS
};

QueryAnswer answer_query(int target, int question) {
    QueryAnswer a;
    if (target < 0) return a;
    std::string subject = script_path(text_argument(target));
    if (target == 0) {
        if (question == 4) {
            std::string path = resolve_disk_path(subject);
            std::error_code ec;
            a.number = !path.empty() && fs::is_directory(path, ec) ? 1 : 0;
        }
        return a;  // size 0, no associated program for a folder
    }
    static constexpr int kKinds[] = {kMediaAny, kMediaAny, kMediaImage, kMediaSound};
    FileLocation loc;
    std::string found;
    bool exists = resolve_media_name(loc, subject, kKinds[target], found) == 0;
    switch (question) {
        case 4: a.number = exists ? 1 : 0; break;
        case 5: {
            if (target != 1) break;
            std::string path = find_loose_file(engine().workFolder, normalize_name(subject));
            std::error_code ec;
            std::uintmax_t size = path.empty() ? 0 : fs::file_size(path, ec);
            a.number = ec ? 0 : static_cast<std::int64_t>(size);
            break;
        }
        case 6: {
            if (!exists) break;
            std::string path = find_loose_file(engine().workFolder, found);
            if (!path.empty()) a.text = sjis::from_utf8(associated_program(path));
            break;
        }
        default: break;
    }
    return a;
}

}  // namespace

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
    if (is_web_address(target)) return {"xdg-open", sjis::to_utf8(target)};
    std::string path = resolve_disk_path(script_path(std::string(target)));
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return {};
    // Paths are absolute, so no program can take them for an option.
    if (is_executable_file(path)) {
        std::vector<std::string> argv{path};
        for (std::string& p : split_parameters(sjis::to_utf8(params))) argv.push_back(std::move(p));
        return argv;
    }
    return {"xdg-open", path};
}

// Arguments 9 to 15: writes the image of the layer named by argument 10 (and 11) to the
// file of argument 0. A missing layer, a set or a file that cannot be written does nothing
// (save_image shows why it could not write).
void write_layer_image(const std::string& file) {
    std::string name = text_argument(10);
    if (argument_given(11)) name = layer::numbered_path(std::move(name), true, argument_int(11));
    NamedNode* node = layer::find_layer(name);
    const layer::Layer* l = layer::layer_of(node);
    if (l == nullptr || layer::is_set(node) || !l->ownPixels) return;
    image::SaveFormat format = image::SaveFormat::Png;
    if (argument_given(12)) format = argument_int(12) == 1 ? image::SaveFormat::Bmp : image::SaveFormat::Png;
    if (argument_given(13) && argument_int(13) == 1) format = image::SaveFormat::Png;
    if (argument_given(14) && argument_int(14) == 1) format = image::SaveFormat::Jpeg;
    if (argument_given(15) && argument_int(15) == 1) format = image::SaveFormat::Webp;
    int level = image::default_level(format);
    if (argument_given(9)) {
        const std::int64_t lo = format == image::SaveFormat::Jpeg ? 1 : 0;
        const std::int64_t hi = format == image::SaveFormat::Png ? 9 : (format == image::SaveFormat::Jpeg ? 100 : 101);
        level = static_cast<int>(std::clamp<std::int64_t>(argument_int(9), lo, hi));
    }
    const std::string path = resolve_disk_path(script_path(file));
    if (path.empty()) return;
    image::Picture pic;
    const int w = l->ownPixels.width(), h = l->ownPixels.height();
    if (!pic.allocate(w, h).ok()) return;
    for (int y = 0; y < h; ++y) std::memcpy(pic.row(y), l->ownPixels.row(y), static_cast<std::size_t>(w) * 4);
    pic.set_has_alpha(l->hasAlpha != 0);
    image::save_image(path, pic, format, level);
    forget_loose_listings();
}

int cmd_file_operation() {
    if (decode_arguments(kSlotFileOperation) != 0) return -1;
    const std::string main = text_argument(0);
    auto preload_group = [](int position) { return static_cast<int>(argument_int(position)) - 1; };
    if (argument_given(16) && argument_int(16) >= 1 && argument_int(16) <= 4) {
        if (cache_preload(preload_group(16), main, kMediaImage) != 0) return -1;
    }
    if (argument_given(17) && argument_int(17) >= 1 && argument_int(17) <= 4) {
        if (cache_preload(preload_group(17), main, kMediaSound) != 0) return -1;
    }
    if (argument_given(10) && argument_given(0)) write_layer_image(main);
    std::string folder = script_path(text_argument(2));
    if (argument_given(2) && (folder.empty() || folder.back() != '\\' || sjis::is_trail_at(folder, folder.size() - 1)))
        folder += '\\';
    if (argument_given(3) && argument_given(2)) create_folder(folder);
    if (argument_given(4) && argument_given(0) && argument_given(1))
        copy_file(script_path(main), script_path(text_argument(1)));
    if (argument_given(5)) {
        if (argument_given(0)) delete_file(script_path(main));
        if (argument_given(2)) remove_empty_folder(folder);
    }
    if (argument_given(0) && (argument_given(6) || argument_given(7)))
        open_target(main, text_argument(8), !argument_given(6));
    return 0;
}

int cmd_file_query() {
    if (decode_arguments(kSlotFileQuery) != 0) return -1;
    int target = -1;
    for (int p = 0; p <= 3; ++p) {
        if (argument_given(p)) target = p;
    }
    int question = -1;
    for (int p = 4; p <= 6; ++p) {
        if (argument_given(p)) {
            question = p;
            break;
        }
    }
    if (question < 0 || !argument_given(7)) return 0;
    QueryAnswer a = answer_query(target, question);
    VariableTarget d = argument_target(7);
    bool ok = question == 6 ? store_text_bytes(d.id, d.element, a.text.data(), static_cast<std::uint32_t>(a.text.size()))
                            : store_number(d.id, d.element, a.number);
    return ok ? 0 : -1;
}

}  // namespace kv
