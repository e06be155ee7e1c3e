#pragma once
// Positioned reads from an open binary file, writing a whole file, and buffers
// whose size comes from a file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

namespace kv {

// Reads exactly n bytes at offset; false when the file is shorter.
bool read_at(std::ifstream& f, std::uint64_t offset, std::uint8_t* out, std::size_t n);
// The file's size in bytes (0 when it cannot be told).
std::uint64_t file_size(std::ifstream& f);

// Replaces the file at `path` with `bytes`. False when it cannot be created or written
// whole (the flush on closing included); a partly written file is removed then.
bool write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Sizes `v` to n bytes when the memory can be had; false (and `v` unchanged) when it
// cannot. The standard containers end the process when an allocation fails (the engine
// is built without exceptions), so every buffer whose size comes from a file goes
// through here: n is first allocated with a nothrow allocation, and only a size that
// could be had reaches the container. New bytes are zero.
bool checked_resize(std::vector<std::uint8_t>& v, std::size_t n);

}  // namespace kv
