/*
 * MurmurHash2 reads its blocks little-endian through load_u32, so it gives the same result on any
 * host; CRC-32 forwards to zlib in bounded chunks.
 */
#include "base/hash.h"

#include <zlib.h>

#include "base/reader.h"

namespace kv {

std::uint32_t murmur2(const void* data, std::size_t length, std::uint32_t seed) {
    constexpr std::uint32_t m = 0x5bd1e995;
    constexpr int r = 24;
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t h = seed ^ static_cast<std::uint32_t>(length);
    std::size_t len = length;
    while (len >= 4) {
        std::uint32_t k = load_u32(p);
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        p += 4;
        len -= 4;
    }
    // The 1 to 3 bytes left after the 4-byte blocks are folded in before the final mixing.
    switch (len) {
        case 3: h ^= static_cast<std::uint32_t>(p[2]) << 16; [[fallthrough]];
        case 2: h ^= static_cast<std::uint32_t>(p[1]) << 8; [[fallthrough]];
        case 1:
            h ^= p[0];
            h *= m;
            break;
        default: break;
    }
    // Final mixing so that the last bytes affect every bit of the result.
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

std::uint32_t crc32(const void* data, std::size_t length, std::uint32_t crc) {
    const auto* p = static_cast<const Bytef*>(data);
    uLong c = crc;
    while (length > 0) {
        // zlib's crc32 takes a uInt length, so input goes in 1 GiB chunks with the running value
        // carried across; 3 GiB takes three calls.
        uInt chunk = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        c = ::crc32(c, p, chunk);
        p += chunk;
        length -= chunk;
    }
    return static_cast<std::uint32_t>(c);
}

}  // namespace kv
