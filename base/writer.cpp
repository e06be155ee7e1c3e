/*
 * Every write reserves its bytes through grow, which resizes the vector and returns a pointer to
 * the new tail, then fills them least-significant byte first.
 */
#include "base/writer.h"

#include <bit>
#include <cstring>

namespace kv {

std::uint8_t* Writer::grow(std::size_t n) {
    const std::size_t at = buf_.size();
    buf_.resize(at + n);
    // The pointer is good only until the next write, since resize may move the buffer.
    return buf_.data() + at;
}

void Writer::append(const std::uint8_t* p, std::size_t n) {
    // Returning early on zero keeps memcpy from being given a pointer that may be null.
    if (n == 0) return;
    std::memcpy(grow(n), p, n);
}

void Writer::zeros(std::size_t n) {
    if (n == 0) return;
    std::memset(grow(n), 0, n);
}

void Writer::u16(std::uint16_t v) {
    std::uint8_t* p = grow(2);
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Writer::u32(std::uint32_t v) {
    std::uint8_t* p = grow(4);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void Writer::u64(std::uint64_t v) {
    std::uint8_t* p = grow(8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void Writer::f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }

}  // namespace kv
