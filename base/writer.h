#pragma once
// Little-endian byte writer used by the tools and by the engine when it writes files.
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/reader.h"

namespace kv {

class Writer {
public:
    void u8(std::uint8_t v) { buf_.push_back(v); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void f64(double v);
    void bytes(Bytes b) { append(b.data(), b.size()); }
    void text(std::string_view s) { append(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
    void cstring(std::string_view s) { text(s); u8(0); }
    void zeros(std::size_t n);
    void patch_u32(std::size_t at, std::uint32_t v) { store_u32(buf_.data() + at, v); }

    std::size_t size() const { return buf_.size(); }
    const std::vector<std::uint8_t>& data() const { return buf_; }
    std::vector<std::uint8_t>& data() { return buf_; }
    std::vector<std::uint8_t> take() { return std::move(buf_); }

private:
    // Every write goes through these two, kept out of line: once inlined into a caller
    // that starts from an empty writer, GCC 12's optimiser tracks the buffer's size
    // through the vector's growth path and reports overflows that cannot happen
    // (-Wstringop-overflow, -Wrestrict) in Release builds.
    void append(const std::uint8_t* p, std::size_t n);
    std::uint8_t* grow(std::size_t n);

    std::vector<std::uint8_t> buf_;
};

}  // namespace kv
