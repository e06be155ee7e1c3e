#pragma once
// Finding and reading a named game file. Names are engine paths: Shift-JIS,
// backslash-separated, relative to the title folder ("kvbin\kvt.kbn").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Results of load_game_file.
constexpr int kFileLoaded = 1;
constexpr int kFileMissing = 0;        // reported as 104060
constexpr int kFileUnreadable = -1;    // loose file could not be opened: 104010
constexpr int kPackUnreadable = -2;    // a pack archive could not be opened: 901040

// Reads the whole file into `out`. Loose files are looked up below the work
// folder; each path component matches case-insensitively when no exact match
// exists, so titles made on case-insensitive systems still run.
int load_game_file(std::string_view name, std::vector<std::uint8_t>& out);

// Loads a file and reports the outcome with its error code; true when loaded.
bool load_game_file_reporting(std::string_view name, std::vector<std::uint8_t>& out);

// The native path of a loose game file below `root`, or empty when there is none.
std::string find_loose_file(const std::string& root, std::string_view name);

}  // namespace kv
