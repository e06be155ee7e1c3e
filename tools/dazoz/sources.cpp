/*
 * Finds every regular *.kvs file under a folder, at any depth, as relative names with '/'
 * separators. It sorts them with main.kvs first and the rest in byte order, then reads each whole,
 * in binary. It fails with a problem message when the folder cannot be walked, holds no source, or
 * a file cannot be read.
 */
#include "tools/dazoz/sources.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kv::dazoz {

bool read_sources(const std::string& dir, std::vector<SourceFile>& files, std::string& problem) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::string> names;
    // The walk stops at its first error, and any error fails the whole read.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file() || it->path().extension() != ".kvs") continue;
        names.push_back(fs::relative(it->path(), dir).generic_string());
    }
    if (ec) {
        problem = "cannot read the folder " + dir;
        return false;
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Only a top-level "main.kvs" sorts first; "sub/main.kvs" sorts normally.
        if ((a == "main.kvs") != (b == "main.kvs")) return a == "main.kvs";
        return a < b;
    });
    if (names.empty()) {
        problem = "no source file (*.kvs) in " + dir;
        return false;
    }
    for (const std::string& n : names) {
        std::ifstream in(fs::path(dir) / n, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // A file that cannot be opened leaves in failed; an empty file still reads as empty text.
        if (!in) {
            problem = "cannot read " + n;
            return false;
        }
        files.push_back({n, text.str()});
    }
    return true;
}

}  // namespace kv::dazoz
