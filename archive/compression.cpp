/*
 * Thin wrappers over zlib's one-shot calls and Snappy's C interface, taking byte pointers and
 * size_t lengths. Each out_len holds the destination's capacity on entry and the written length on
 * return, and every status code is passed through from the library.
 */
#include "archive/compression.h"

#include <snappy-c.h>
#include <zlib.h>

#include <limits>

namespace kv::compression {

namespace {
// uLong may be narrower than size_t; lengths beyond it are refused with Z_BUF_ERROR instead of
// being cut short by the casts.
constexpr std::size_t kMaxZ = std::numeric_limits<uLong>::max();
}

int zlib_uncompress(std::uint8_t* out, std::size_t& out_len, const std::uint8_t* in, std::size_t in_len) {
    if (out_len > kMaxZ || in_len > kMaxZ) return Z_BUF_ERROR;
    uLongf dest = static_cast<uLongf>(out_len);
    // zlib rejects a null destination even for zero bytes.
    std::uint8_t dummy = 0;
    int rc = ::uncompress(out != nullptr ? out : &dummy, &dest, in != nullptr ? in : &dummy, static_cast<uLong>(in_len));
    // out_len is set from dest whatever rc is.
    out_len = static_cast<std::size_t>(dest);
    return rc;
}

int zlib_compress(std::uint8_t* out, std::size_t& out_len, const std::uint8_t* in, std::size_t in_len, int level) {
    if (out_len > kMaxZ || in_len > kMaxZ) return Z_BUF_ERROR;
    uLongf dest = static_cast<uLongf>(out_len);
    std::uint8_t dummy = 0;
    int rc = ::compress2(out != nullptr ? out : &dummy, &dest, in != nullptr ? in : &dummy, static_cast<uLong>(in_len),
                         level);
    out_len = static_cast<std::size_t>(dest);
    return rc;
}

// This is the worst-case compressed size, used to size zlib_compress's output.
std::size_t zlib_bound(std::size_t in_len) { return static_cast<std::size_t>(::compressBound(static_cast<uLong>(in_len))); }

// This is the worst-case Snappy output for in_len bytes, used to size fast_compress's output.
std::size_t fast_compressed_length(std::size_t in_len) { return snappy_max_compressed_length(in_len); }

int fast_compress(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out, std::size_t& out_len) {
    return static_cast<int>(snappy_compress(reinterpret_cast<const char*>(in), in_len, reinterpret_cast<char*>(out),
                                            &out_len));
}

// Reads the length stored at the head of a Snappy stream without decompressing it, so the output
// for fast_uncompress can be sized first.
int fast_uncompressed_length(const std::uint8_t* in, std::size_t in_len, std::size_t& result) {
    return static_cast<int>(snappy_uncompressed_length(reinterpret_cast<const char*>(in), in_len, &result));
}

int fast_uncompress(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out, std::size_t& out_len) {
    // Snappy checks the stored length against the capacity before writing.
    return static_cast<int>(snappy_uncompress(reinterpret_cast<const char*>(in), in_len, reinterpret_cast<char*>(out),
                                              &out_len));
}

// Both report true unconditionally.
bool zlib_available() { return true; }
bool fast_available() { return true; }

}  // namespace kv::compression
