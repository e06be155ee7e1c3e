/*
 * Checks that Reader reads little-endian fields and that a read past the end fails and keeps
 * failing. It also checks that lengths near SIZE_MAX cannot wrap the bounds check and that Reader
 * decodes exactly what Writer encodes. Separately, it checks that checked_resize refuses an
 * impossible size and leaves the vector unchanged.
 */
#include "base/reader.h"

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "base/writer.h"

namespace kv {
namespace {

TEST(Reader, ReadsLittleEndianAndFailsStickyPastTheEnd) {
    const std::uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xAA};
    Reader r{Bytes(data)};
    // The low byte comes first: bytes 01 02 give 0x0201.
    EXPECT_EQ(r.u16(), 0x0201);
    EXPECT_EQ(r.u32(), 0x06050403u);
    EXPECT_TRUE(r.ok());
    // At pos 6 only three bytes remain, so the four-byte read fails, returns 0 and consumes none
    // of them.
    EXPECT_EQ(r.u32(), 0u);  // only 3 bytes left
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.u8(), 0);    // sticky: nothing more is read
    EXPECT_EQ(r.pos(), 6u);
}

TEST(Reader, CountsNearSizeMaxCannotWrapTheBoundsCheck) {
    const std::uint8_t data[16] = {};
    Reader r{Bytes(data)};
    r.skip(8);
    // With pos at 8, 8 + SIZE_MAX wraps to 7, which would pass a plain pos + n <= size test. The
    // reader must fail anyway.
    EXPECT_TRUE(r.bytes(SIZE_MAX).empty());
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(Reader{Bytes(data)}.sub(8, SIZE_MAX - 4).ok());
    EXPECT_FALSE(Reader{Bytes(data)}.sub(17, 0).ok());
    // Offset 16 with length 0 is an empty view at the very end and is allowed, while offset 17
    // starts past the end.
    EXPECT_TRUE(Reader{Bytes(data)}.sub(16, 0).ok());
}

TEST(Reader, CStringNeedsItsTerminator) {
    const std::uint8_t data[] = {'a', 'b', 0, 'c'};
    Reader r{Bytes(data)};
    EXPECT_EQ(r.cstring(), "ab");
    EXPECT_TRUE(r.ok());
    // After "ab\0" only 'c' is left and it has no terminator, so the call returns an empty string
    // and puts the reader into failure.
    EXPECT_EQ(r.cstring(), "");
    EXPECT_FALSE(r.ok());
}

TEST(Writer, RoundTripsThroughTheReader) {
    Writer w;
    w.u8(7);
    w.u16(0xBEEF);
    w.u32(0xDEADBEEF);
    w.i64(-2);
    w.f64(1.5);
    w.cstring("hi");
    Reader r{Bytes(w.data())};
    EXPECT_EQ(r.u8(), 7);
    EXPECT_EQ(r.u16(), 0xBEEF);
    EXPECT_EQ(r.u32(), 0xDEADBEEFu);
    EXPECT_EQ(r.i64(), -2);
    EXPECT_EQ(r.f64(), 1.5);
    EXPECT_EQ(r.cstring(), "hi");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A size read from a file that no memory can hold is an answer, not the end of the process.
TEST(CheckedResize, RefusesWhatCannotBeAllocatedAndKeepsTheBuffer) {
    std::vector<std::uint8_t> v{1, 2, 3};
    // A request for 2^50 bytes gets false, the three bytes stay as they were, and a later growth
    // to 5 fills the new bytes with zeros.
    EXPECT_FALSE(checked_resize(v, std::size_t{1} << 50));
    EXPECT_EQ(v, (std::vector<std::uint8_t>{1, 2, 3}));
    ASSERT_TRUE(checked_resize(v, 5));
    EXPECT_EQ(v, (std::vector<std::uint8_t>{1, 2, 3, 0, 0}));
}

}  // namespace
}  // namespace kv
