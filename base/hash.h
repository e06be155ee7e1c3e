#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kv {

// MurmurHash2, 32-bit, as used for node names, label names and pack entries.
std::uint32_t murmur2(const void* data, std::size_t length, std::uint32_t seed = 0);
inline std::uint32_t murmur2(std::string_view s, std::uint32_t seed = 0) { return murmur2(s.data(), s.size(), seed); }

// CRC-32 (zlib's polynomial and conventions).
std::uint32_t crc32(const void* data, std::size_t length, std::uint32_t crc = 0);

}  // namespace kv
