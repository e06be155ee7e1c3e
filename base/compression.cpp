/*
 * Wraps zlib and Snappy behind size_t lengths and the int result codes the header lists. The
 * one-shot zlib calls check that lengths fit zlib's integer types and pass a one-byte dummy in
 * place of null pointers. zlib_inflate_limited drives an inflate stream into a vector that grows
 * in steps under the caller's cap, and zlib_compress_pieces drives one deflate stream over several
 * input spans into a single fixed buffer. The Snappy calls pass their arguments straight through
 * and return the library's status as an int.
 */
#include "base/compression.h"

#include <snappy-c.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

#include "base/file_io.h"

namespace kv::compression {

namespace {
// The largest length zlib's one-shot calls accept; where uLong is narrower than size_t, longer
// buffers are refused with Z_BUF_ERROR rather than cut short by the casts below.
constexpr std::size_t kMaxZ = std::numeric_limits<uLong>::max();
}

int zlib_uncompress(std::uint8_t* out, std::size_t& out_len, const std::uint8_t* in, std::size_t in_len) {
    if (out_len > kMaxZ || in_len > kMaxZ) return Z_BUF_ERROR;
    uLongf dest = static_cast<uLongf>(out_len);
    // zlib rejects a null destination even for zero bytes.
    std::uint8_t dummy = 0;
    int rc = ::uncompress(out != nullptr ? out : &dummy, &dest, in != nullptr ? in : &dummy, static_cast<uLong>(in_len));
    // out_len takes whatever zlib left in dest, on failure as well as on success.
    out_len = static_cast<std::size_t>(dest);
    return rc;
}

int zlib_inflate_limited(const std::uint8_t* in, std::size_t in_len, std::size_t limit, std::vector<std::uint8_t>& out) {
    out.clear();
    // avail_in is a uInt and is set only once, never refilled, so the whole input must fit it.
    if (in_len > std::numeric_limits<uInt>::max()) return Z_BUF_ERROR;
    z_stream z{};
    if (::inflateInit(&z) != Z_OK) return Z_MEM_ERROR;
    std::uint8_t dummy = 0;
    z.next_in = const_cast<Bytef*>(in != nullptr ? in : &dummy);
    z.avail_in = static_cast<uInt>(in_len);
    // Start with room for a plausible ratio and double from there, never past the limit.
    constexpr std::size_t kFirst = 64 * 1024;
    constexpr std::size_t kStep = 256 * 1024 * 1024;  // at most this many more bytes per growth
    std::size_t have = 0;
    int rc = Z_OK;
    // Each pass either grows a full buffer or inflates into its free tail; have counts the bytes
    // produced and stays at or below out.size().
    for (;;) {
        if (have == out.size()) {
            // Reaching the limit is not yet an error, because a stream of exactly limit bytes
            // succeeds; with limit 0 this branch runs on the first pass, so only an empty stream
            // can succeed.
            if (have == limit) {
                // Full: the stream must end here without another byte.
                std::uint8_t extra = 0;
                z.next_out = &extra;
                z.avail_out = 1;
                rc = ::inflate(&z, Z_FINISH);
                if (z.avail_out == 0) rc = Z_BUF_ERROR;          // one byte more than the limit
                else if (rc != Z_STREAM_END) rc = Z_DATA_ERROR;  // damaged or cut short
                break;
            }
            // Example: in_len 10000 and limit 1 MiB give 65536 (4 x 10000 is smaller), then
            // 131072, 262144, 524288 and 1048576, capped at the limit; past 256 MiB each step adds
            // 256 MiB instead of doubling.
            std::size_t want = have == 0 ? std::max(kFirst, in_len * 4) : have + std::min(have, kStep);
            want = std::min(want, limit);
            if (!checked_resize(out, want)) {
                rc = Z_MEM_ERROR;
                break;
            }
        }
        // avail_out is a uInt, so at most that much of a larger free tail is offered per call; the
        // rest is filled on later passes.
        std::size_t room = std::min<std::size_t>(out.size() - have, std::numeric_limits<uInt>::max());
        z.next_out = out.data() + have;
        z.avail_out = static_cast<uInt>(room);
        rc = ::inflate(&z, Z_NO_FLUSH);
        have += room - z.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK) continue;
        // With no input left, Z_BUF_ERROR means the stream can never end; with input left, the
        // next pass grows the buffer or inflates again.
        if (rc == Z_BUF_ERROR && z.avail_in == 0) {
            rc = Z_DATA_ERROR;  // the input ended before the stream did
            break;
        }
        if (rc != Z_BUF_ERROR) {
            // Z_NEED_DICT, Z_STREAM_ERROR and any other code except a memory failure are reported
            // as damaged data.
            rc = rc == Z_MEM_ERROR ? Z_MEM_ERROR : Z_DATA_ERROR;
            break;
        }
    }
    ::inflateEnd(&z);
    if (rc == Z_STREAM_END) {
        // Trims to the bytes produced; on every failure path out is left empty.
        out.resize(have);
        return Z_OK;
    }
    out.clear();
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

int zlib_compress_pieces(std::uint8_t* out, std::size_t& out_len, const Piece* pieces, std::size_t count, int level) {
    if (out_len > std::numeric_limits<uInt>::max()) return Z_BUF_ERROR;
    z_stream z{};
    if (::deflateInit(&z, level) != Z_OK) return Z_MEM_ERROR;
    z.next_out = out;
    z.avail_out = static_cast<uInt>(out_len);
    int rc = Z_OK;
    // The loop stops at the first failure; with count 0 the Z_FINISH below still writes a complete
    // empty stream.
    for (std::size_t i = 0; i < count && rc == Z_OK; ++i) {
        if (pieces[i].size > std::numeric_limits<uInt>::max()) rc = Z_BUF_ERROR;
        z.next_in = const_cast<Bytef*>(pieces[i].data);
        z.avail_in = static_cast<uInt>(pieces[i].size);
        while (rc == Z_OK && z.avail_in > 0) {
            rc = ::deflate(&z, Z_NO_FLUSH);
            // A full output buffer with input still waiting cannot succeed, so the loop stops
            // instead of calling deflate again.
            if (rc == Z_OK && z.avail_out == 0 && z.avail_in > 0) rc = Z_BUF_ERROR;
        }
    }
    if (rc == Z_OK) {
        rc = ::deflate(&z, Z_FINISH);
        // Z_FINISH returns Z_OK when output ran out before the stream was finished, which is
        // reported as output too small.
        rc = rc == Z_STREAM_END ? Z_OK : (rc == Z_OK ? Z_BUF_ERROR : rc);
    }
    // total_out is set on failure too, giving how much was written before stopping.
    out_len = static_cast<std::size_t>(z.total_out);
    ::deflateEnd(&z);
    return rc;
}

std::size_t zlib_bound(std::size_t in_len) { return static_cast<std::size_t>(::compressBound(static_cast<uLong>(in_len))); }

std::size_t fast_compressed_length(std::size_t in_len) { return snappy_max_compressed_length(in_len); }

int fast_compress(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out, std::size_t& out_len) {
    return static_cast<int>(snappy_compress(reinterpret_cast<const char*>(in), in_len, reinterpret_cast<char*>(out),
                                            &out_len));
}

// Reads the length stored at the head of Snappy data, so out can be sized before fast_uncompress.
int fast_uncompressed_length(const std::uint8_t* in, std::size_t in_len, std::size_t& result) {
    return static_cast<int>(snappy_uncompressed_length(reinterpret_cast<const char*>(in), in_len, &result));
}

int fast_uncompress(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out, std::size_t& out_len) {
    // Snappy checks the stored length against the capacity before writing.
    return static_cast<int>(snappy_uncompress(reinterpret_cast<const char*>(in), in_len, reinterpret_cast<char*>(out),
                                              &out_len));
}

bool zlib_available() { return true; }
bool fast_available() { return true; }

}  // namespace kv::compression
