/*
 * Each read first asks has(), which is false once the reader has failed, so after the first
 * overrun every later read returns zero or empty and leaves pos_ where it was. Multi-byte values
 * are assembled least-significant byte first.
 */
#include "base/reader.h"

#include <bit>
#include <cstring>

namespace kv {

std::uint8_t Reader::u8() {
    if (!has(1)) { ok_ = false; return 0; }
    return data_[pos_++];
}

std::uint16_t Reader::u16() {
    if (!has(2)) { ok_ = false; return 0; }
    std::uint16_t v = load_u16(data_.data() + pos_);
    pos_ += 2;
    return v;
}

std::uint32_t Reader::u32() {
    if (!has(4)) { ok_ = false; return 0; }
    std::uint32_t v = load_u32(data_.data() + pos_);
    pos_ += 4;
    return v;
}

std::uint64_t Reader::u64() {
    if (!has(8)) { ok_ = false; return 0; }
    // Two little-endian halves, the low word first.
    std::uint64_t lo = load_u32(data_.data() + pos_);
    std::uint64_t hi = load_u32(data_.data() + pos_ + 4);
    pos_ += 8;
    return lo | (hi << 32);
}

// Reinterprets the eight bytes as a double; a failed read gives 0.0.
double Reader::f64() { return std::bit_cast<double>(u64()); }

Bytes Reader::bytes(std::size_t n) {
    if (!has(n)) { ok_ = false; return {}; }
    Bytes out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
}

std::string_view Reader::cstring() {
    // A failed reader is not searched; at the end of the span the search range is empty, so memchr
    // finds nothing and the read fails.
    if (!ok_) return {};
    const void* nul = std::memchr(data_.data() + pos_, 0, data_.size() - pos_);
    if (nul == nullptr) { ok_ = false; return {}; }
    std::size_t len = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - (data_.data() + pos_));
    std::string_view s(reinterpret_cast<const char*>(data_.data() + pos_), len);
    // The extra byte consumes the NUL.
    pos_ += len + 1;
    return s;
}

bool Reader::skip(std::size_t n) {
    if (!has(n)) { ok_ = false; return false; }
    pos_ += n;
    return true;
}

bool Reader::seek(std::size_t pos) {
    // A failed reader stays failed, because seek cannot reset the flag.
    if (!ok_ || pos > data_.size()) { ok_ = false; return false; }
    pos_ = pos;
    return true;
}

Reader Reader::sub(std::size_t offset, std::size_t length) const {
    // Offsets count from the start of the whole span; the parent's position and failure flag are
    // ignored.
    if (offset > data_.size() || length > data_.size() - offset) {
        Reader r;
        r.ok_ = false;
        return r;
    }
    return Reader(data_.subspan(offset, length));
}

}  // namespace kv
