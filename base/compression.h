#pragma once
// The two compressors every piece of compressed engine data goes through:
// zlib-format data (pack entries, .kcg images, save blocks) and the fast
// compressor (save data), with the argument shapes and result codes the rest
// of the engine relies on.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::compression {

// Result codes of the zlib-format operations (zlib's own values).
constexpr int kOk = 0;
constexpr int kMemError = -4;
constexpr int kBufError = -5;
constexpr int kDataError = -3;

// Decompresses zlib-format input. `out_len` holds the capacity on entry and the
// bytes written on return. 0 = success, -3 = damaged data, -5 = output too small.
int zlib_uncompress(std::uint8_t* out, std::size_t& out_len, const std::uint8_t* in, std::size_t in_len);

// Inflates zlib-format input into `out` as a stream: the buffer grows with the output
// (checked allocations) and never past `limit` bytes, so a size declared by a file
// costs nothing until the data really produces it. 0 = the stream ended (out holds
// everything, at most `limit` bytes), -3 = damaged data, -5 = more than `limit`
// bytes, -4 = the buffer could not be allocated.
int zlib_inflate_limited(const std::uint8_t* in, std::size_t in_len, std::size_t limit, std::vector<std::uint8_t>& out);

// Compresses into the zlib format at `level` (0-9). `out_len` holds the capacity
// on entry and the compressed size on return. 0 = success, -4 = out of memory,
// -5 = output too small.
int zlib_compress(std::uint8_t* out, std::size_t& out_len, const std::uint8_t* in, std::size_t in_len, int level);

// The same for input given in pieces, compressed as one stream (a header and a picture
// need not be copied together first). `in_len` of the bound is the sum of the pieces.
struct Piece {
    const std::uint8_t* data;
    std::size_t size;
};
int zlib_compress_pieces(std::uint8_t* out, std::size_t& out_len, const Piece* pieces, std::size_t count, int level);

// Worst-case zlib-format size for `in_len` input bytes.
std::size_t zlib_bound(std::size_t in_len);

// The fast compressor (Snappy format). 0 = success.
std::size_t fast_compressed_length(std::size_t in_len);
int fast_compress(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out, std::size_t& out_len);
int fast_uncompressed_length(const std::uint8_t* in, std::size_t in_len, std::size_t& result);
int fast_uncompress(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out, std::size_t& out_len);

// Whether the operations are available: both are linked in, so always true; kept so
// that callers test availability the way they would for optional libraries.
bool zlib_available();
bool fast_available();

}  // namespace kv::compression
