#pragma once
// Positioned reads from an open binary file.
#include <cstddef>
#include <cstdint>
#include <fstream>

namespace kv {

// Reads exactly n bytes at offset; false when the file is shorter.
bool read_at(std::ifstream& f, std::uint64_t offset, std::uint8_t* out, std::size_t n);
// The file's size in bytes (0 when it cannot be told).
std::uint64_t file_size(std::ifstream& f);

}  // namespace kv
