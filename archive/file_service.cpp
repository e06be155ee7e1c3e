#include "archive/file_service.h"

#include <filesystem>
#include <fstream>

#include "base/sjis.h"
#include "shell/core/engine_state.h"
#include "shell/core/errors.h"

namespace kv {

namespace fs = std::filesystem;

std::string find_loose_file(const std::string& root, std::string_view name) {
    fs::path cur(root);
    std::size_t start = 0;
    std::error_code ec;
    while (start <= name.size()) {
        std::size_t end = start;
        // Split at '\' or '/', never at the trail byte of a double-byte character.
        while (end < name.size() && name[end] != '\\' && name[end] != '/') {
            end += sjis::is_lead(name[end]) && end + 1 < name.size() ? 2 : 1;
        }
        std::string comp(name.substr(start, end - start));
        start = end + 1;
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") return {};  // game files never climb out of the title folder
        // Engine names are Shift-JIS; files on disk are named in UTF-8.
        std::string disk = sjis::to_utf8(comp);
        fs::path exact = cur / disk;
        if (fs::exists(exact, ec)) {
            cur = exact;
            continue;
        }
        std::string want = sjis::lower_ascii(disk);
        bool found = false;
        for (const auto& entry : fs::directory_iterator(cur, ec)) {
            if (sjis::lower_ascii(entry.path().filename().string()) == want) {
                cur = entry.path();
                found = true;
                break;
            }
        }
        if (!found) return {};
        if (end >= name.size()) break;
    }
    if (!fs::is_regular_file(cur, ec)) return {};
    return cur.string();
}

int load_game_file(std::string_view name, std::vector<std::uint8_t>& out) {
    std::string path = find_loose_file(engine().workFolder, name);
    if (path.empty()) return kFileMissing;
    std::ifstream f(path, std::ios::binary);
    if (!f) return kFileUnreadable;
    f.seekg(0, std::ios::end);
    auto size = f.tellg();
    if (size < 0) return kFileUnreadable;
    f.seekg(0);
    out.resize(static_cast<std::size_t>(size));
    f.read(reinterpret_cast<char*>(out.data()), size);
    if (f.gcount() != size) return kFileUnreadable;
    return kFileLoaded;
}

bool load_game_file_reporting(std::string_view name, std::vector<std::uint8_t>& out) {
    int r = load_game_file(name, out);
    switch (r) {
        case kFileLoaded: return true;
        case kFileMissing: reportScriptErrorf(104060, 1, {name}); return false;
        case kPackUnreadable: reportScriptErrorf(901040, 1, {name}); return false;
        default: reportScriptErrorf(104010, 1, {name}); return false;
    }
}

}  // namespace kv
