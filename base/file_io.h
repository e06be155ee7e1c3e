#pragma once
// Positioned reads from an open binary file, and writing a whole file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>

namespace kv {

// Reads exactly n bytes at offset; false when the file is shorter.
bool read_at(std::ifstream& f, std::uint64_t offset, std::uint8_t* out, std::size_t n);
// The file's size in bytes (0 when it cannot be told).
std::uint64_t file_size(std::ifstream& f);

// Replaces the file at `path` with `bytes`. False when it cannot be created or written
// whole (the flush on closing included); a partly written file is removed then.
bool write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace kv
