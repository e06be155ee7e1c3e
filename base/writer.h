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
    void bytes(Bytes b) { buf_.insert(buf_.end(), b.begin(), b.end()); }
    void text(std::string_view s) { buf_.insert(buf_.end(), s.begin(), s.end()); }
    void cstring(std::string_view s) { text(s); u8(0); }
    void zeros(std::size_t n) { buf_.insert(buf_.end(), n, 0); }
    void patch_u32(std::size_t at, std::uint32_t v) { store_u32(buf_.data() + at, v); }

    std::size_t size() const { return buf_.size(); }
    const std::vector<std::uint8_t>& data() const { return buf_; }
    std::vector<std::uint8_t>& data() { return buf_; }
    std::vector<std::uint8_t> take() { return std::move(buf_); }

private:
    std::vector<std::uint8_t> buf_;
};

}  // namespace kv
