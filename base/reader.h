#pragma once
// Bounds-checked little-endian reader over a byte span. Every file the engine
// reads goes through it. A read past the end sets a sticky failure flag and
// returns zero; callers check ok() once after a group of reads.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kv {

using Bytes = std::span<const std::uint8_t>;

class Reader {
public:
    Reader() = default;
    explicit Reader(Bytes data) : data_(data) {}

    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    std::size_t pos() const { return pos_; }
    std::size_t size() const { return data_.size(); }
    std::size_t remaining() const { return data_.size() - pos_; }
    Bytes data() const { return data_; }

    bool has(std::size_t n) const { return ok_ && n <= data_.size() - pos_; }

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    double f64();

    // n bytes at the current position; an empty span (and failure) when fewer remain.
    Bytes bytes(std::size_t n);
    // Text up to the next NUL byte; the NUL is consumed but not returned. Fails when no NUL follows.
    std::string_view cstring();
    bool skip(std::size_t n);
    bool seek(std::size_t pos);

    // Sub-reader over [offset, offset + length) of the whole span; a failed reader when out of range.
    Reader sub(std::size_t offset, std::size_t length) const;

private:
    Bytes data_{};
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Little-endian loads from a span that the caller has already validated.
inline std::uint16_t load_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void store_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace kv
