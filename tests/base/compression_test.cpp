/*
 * Tests the zlib wrappers and the fast compressor. It checks that they round trip, and it checks
 * the results they give for an output buffer that is too small or for damaged input. sample and
 * zcompress build fixed input and a compressed copy, which the tests feed back through the
 * uncompress calls. Each call takes the output capacity in a size_t passed by reference and writes
 * back the length it produced, so the caller must reset that size_t before every call.
 */
#include "base/compression.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv {
namespace {

// Mixes a multiple of the index with a shifted copy of it, so the bytes are not a short repeat.
// For example, i=9 gives 63 ^ 1 = 62.
std::vector<std::uint8_t> sample(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 3));
    return v;
}

// Sizing by zlib_bound leaves room for any compressed output, and resizing to len keeps only the
// bytes the call wrote. EXPECT is used instead of ASSERT because gtest's ASSERT macros cannot
// return from a function that returns a value.
std::vector<std::uint8_t> zcompress(const std::vector<std::uint8_t>& in, int level) {
    std::vector<std::uint8_t> out(compression::zlib_bound(in.size()));
    std::size_t len = out.size();
    EXPECT_EQ(compression::zlib_compress(out.data(), len, in.data(), in.size(), level), 0);
    out.resize(len);
    return out;
}

TEST(Compression, ZlibRoundTripAndResultCodes) {
    auto in = sample(5000);
    auto z = zcompress(in, 9);
    std::vector<std::uint8_t> out(in.size());
    std::size_t len = out.size();
    ASSERT_EQ(compression::zlib_uncompress(out.data(), len, z.data(), z.size()), 0);
    EXPECT_EQ(len, in.size());
    EXPECT_EQ(out, in);

    // One byte too small: -5.
    len = in.size() - 1;
    EXPECT_EQ(compression::zlib_uncompress(out.data(), len, z.data(), z.size()), compression::kBufError);

    // Damaged stream: -3.
    auto bad = z;
    bad[bad.size() / 2] ^= 0x55;
    bad[bad.size() - 1] ^= 0xFF;  // the Adler-32 check catches whatever the first flip did not
    // len goes back to the full capacity, so only the damaged stream can cause this failure, not
    // the buffer size.
    len = out.size();
    EXPECT_EQ(compression::zlib_uncompress(out.data(), len, bad.data(), bad.size()), compression::kDataError);
}

TEST(Compression, FastCompressorRoundTripsIncludingEmptyInput) {
    // The sizes cover empty input, a single byte and a large buffer.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{100000}}) {
        auto in = sample(n);
        std::vector<std::uint8_t> c(compression::fast_compressed_length(n));
        std::size_t clen = c.size();
        ASSERT_EQ(compression::fast_compress(in.data(), n, c.data(), clen), 0);
        std::size_t ulen = 0;
        // The original size is read from the compressed bytes alone, before any output buffer is
        // involved.
        ASSERT_EQ(compression::fast_uncompressed_length(c.data(), clen, ulen), 0);
        EXPECT_EQ(ulen, n);
        // The output has one spare byte, so olen must come back as the real length n and not the
        // capacity; otherwise the resized vector would not equal the input.
        std::vector<std::uint8_t> out(n + 1);
        std::size_t olen = out.size();
        ASSERT_EQ(compression::fast_uncompress(c.data(), clen, out.data(), olen), 0);
        out.resize(olen);
        EXPECT_EQ(out, in);
    }
}

TEST(Compression, FastCompressorRefusesDamagedInput) {
    const std::uint8_t junk[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01, 0x02};
    std::uint8_t out[16];
    std::size_t len = sizeof out;
    // Any nonzero result counts as a refusal; the test does not expect one particular code.
    EXPECT_NE(compression::fast_uncompress(junk, sizeof junk, out, len), 0);
}

}  // namespace
}  // namespace kv
