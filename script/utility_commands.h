#pragma once
// Utility commands: the clipboard, text files read through the file service
// (comma-separated fields and lines), the per-user key-value store standing in
// for the registry, and mathematical functions. Argument tables:
// docs/commands.md.
#include <cstdint>
#include <string_view>
#include <vector>

namespace kv {

int cmd_clipboard_set();     // 5
int cmd_clipboard_get();     // 6
int cmd_file_read_fields();  // 7
int cmd_file_field_count();  // 8
int cmd_file_read_lines();   // 98
int cmd_registry_read();     // 78
int cmd_math_function();     // 60

// The engine's MT19937 generator (32-bit, standard tempering), seeded once at start.
void seed_random(std::uint32_t seed);
std::uint32_t next_random();
// low + next_random() modulo (high - low + 1), after swapping x and y when
// x > y; a range covering all 64-bit values takes the output as it is.
std::int64_t random_between(std::int64_t x, std::int64_t y);

// CRC-32 (IEEE, reflected, as zlib computes it).
std::uint32_t crc32_of(std::string_view bytes);

// Integer arithmetic over a text: decimal numbers, + - * / % and brackets.
// Wraps on overflow; division or remainder by 0 keeps the left operand;
// anything that is not a number or a bracket reads as 0; brackets nested
// deeper than kMaxExpressionDepth read as 0. Spaces and tabs separate tokens;
// a line feed or the end of the text ends the expression.
constexpr int kMaxExpressionDepth = 64;
std::int64_t evaluate_arithmetic(std::string_view text);

// The comma-separated reading of FILE_READ_FIELDS / FILE_FIELD_COUNT over
// file data (CR LF is appended before scanning). Returns the stored values;
// `count` receives what FILE_FIELD_COUNT would store.
std::vector<std::string_view> scan_fields(std::string_view data_with_crlf, std::int64_t& count);

}  // namespace kv
