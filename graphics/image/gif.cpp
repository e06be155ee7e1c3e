// GIF files: every image descriptor becomes a frame record; frame 0 is drawn into a
// picture of the logical screen's size, clipped to it.
#include <algorithm>
#include <cstring>

#include "base/file_io.h"
#include "base/reader.h"
#include "graphics/image/image.h"

namespace kv::image {

namespace {

// All frames together may hold this many palette indices; a file asking for more is refused.
constexpr std::size_t kMaxIndexBytes = std::size_t{256} << 20;

// Concatenates the data sub-blocks at the reader's position.
bool read_sub_blocks(Reader& r, std::vector<std::uint8_t>* into) {
    // A sub-block is a length byte followed by that many bytes, and a zero length ends the chain.
    // With into null, the data is read past and thrown away.
    for (;;) {
        const std::uint8_t n = r.u8();
        if (!r.ok()) return false;
        if (n == 0) return true;
        Bytes b = r.bytes(n);
        if (!r.ok()) return false;
        if (into != nullptr) into->insert(into->end(), b.begin(), b.end());
    }
}

// Decodes LZW data into `out` (width * height indices) in row order, or in the four
// interlace passes. False on a code beyond the table or an impossible code size.
bool decode_lzw(int minCodeSize, const std::vector<std::uint8_t>& in, int width, int height, bool interlaced,
                std::uint8_t* out) {
    // Codes start at minCodeSize + 1 bits and never exceed 12, the width that indexes the
    // 4096-entry table.
    if (minCodeSize < 1 || minCodeSize > 11) return false;
    constexpr int kTable = 4096;
    // Each entry stores its prefix code, last byte, first byte and length, so a string is rebuilt
    // by following prefixes.
    std::uint16_t prefix[kTable];
    std::uint8_t suffix[kTable];
    std::uint8_t first[kTable];
    std::uint16_t length[kTable];
    std::uint8_t stack[kTable];

    // For minCodeSize 8, the clear code is 256 and the end code 257. The first new entry is 258,
    // and codes start at 9 bits.
    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    for (int i = 0; i < clear; ++i) {
        prefix[i] = 0;
        suffix[i] = static_cast<std::uint8_t>(i);
        first[i] = static_cast<std::uint8_t>(i);
        length[i] = 1;
    }
    int codeSize = minCodeSize + 1;
    int next = clear + 2;
    int prev = -1;

    // Output position: row and column, with the interlace pass.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    // Interlaced rows go in four passes. With height 5, pass 0 writes row 0, pass 1 row 4, pass 2
    // row 2 and pass 3 rows 1 and 3.
    static constexpr int kStep[4] = {8, 8, 4, 2};
    int pass = 0, row = 0, col = 0;
    const std::size_t w = static_cast<std::size_t>(width);
    // An empty frame counts as done before any code is read, so emit never writes.
    bool done = height == 0 || width == 0;
    auto emit = [&](std::uint8_t v) {
        out[static_cast<std::size_t>(row) * w + static_cast<std::size_t>(col)] = v;
        if (++col < width) return;
        col = 0;
        if (!interlaced) {
            if (++row >= height) done = true;
            return;
        }
        row += kStep[pass];
        while (row >= height) {
            if (++pass >= 4) {
                done = true;
                return;
            }
            row = kStart[pass];
        }
    };

    std::uint32_t bitBuf = 0;
    int bitCount = 0;
    std::size_t pos = 0;
    while (!done) {
        while (bitCount < codeSize) {
            if (pos >= in.size()) return true;  // short data: the rest stays index 0
            // Bits are consumed least significant first: each new byte goes above the bits still
            // held.
            bitBuf |= static_cast<std::uint32_t>(in[pos++]) << bitCount;
            bitCount += 8;
        }
        const int code = static_cast<int>(bitBuf & ((1u << codeSize) - 1));
        bitBuf >>= codeSize;
        bitCount -= codeSize;

        if (code == clear) {
            codeSize = minCodeSize + 1;
            next = clear + 2;
            prev = -1;
            continue;
        }
        if (code == end) return true;
        // The first code after a clear must be a root value. It is output as is and starts the
        // next string.
        if (prev < 0) {
            if (code >= clear) return false;
            emit(static_cast<std::uint8_t>(code));
            prev = code;
            continue;
        }
        // A code may name an existing entry or the one about to be added. Anything higher is
        // refused, and so is the next code once the table is full.
        if (code > next || (code == next && next >= kTable)) return false;
        int cur = code;
        std::uint8_t lead;
        // A code not yet in the table stands for prev's string plus prev's first byte. Otherwise,
        // the new entry takes code's first byte.
        if (code == next) {
            lead = first[prev];
        } else {
            lead = first[code];
        }
        // Once 4096 entries exist, none are added and the size stays 12 bits until a clear code.
        if (next < kTable) {
            prefix[next] = static_cast<std::uint16_t>(prev);
            suffix[next] = lead;
            first[next] = first[prev];
            length[next] = static_cast<std::uint16_t>(length[prev] + 1);
            ++next;
            // Example with minCodeSize 8: adding entry 511 makes next 512, and codes become 10
            // bits wide.
            if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
        }
        // Unwind the string of `cur` (now always in the table) back to front.
        int n = length[cur];
        // Following prefixes yields the bytes last to first, so they are stored from the back of
        // stack.
        for (int i = n - 1; i >= 0; --i) {
            stack[i] = suffix[cur];
            cur = prefix[cur];
        }
        // Output stops at the frame's end, dropping the rest of the string.
        for (int i = 0; i < n && !done; ++i) emit(stack[i]);
        prev = code;
    }
    return true;
}

}  // namespace

Status decode_gif(Bytes data, Picture& out, std::vector<GifFrame>* framesOut) {
    const Status bad = Status::error(kErrGif);
    Reader r(data);
    // The 6-byte signature is skipped without a check. After the screen size and flags, the
    // background index and aspect-ratio bytes are skipped.
    r.skip(6);
    const int screenW = r.u16();
    const int screenH = r.u16();
    const std::uint8_t packed = r.u8();
    r.skip(2);
    if (!r.ok()) return bad;
    if (screenW > kMaxSide || screenH > kMaxSide) return Status::error(kErrTooLarge);
    if (screenW < 1 || screenH < 1) return bad;

    std::uint8_t global[256][3]{};
    if (packed & 0x80) {
        // A table holds 2 << (flags & 7) colours of 3 bytes each. Bits 7 give 256 colours, and 0
        // gives 2.
        const std::size_t n = std::size_t{2} << (packed & 7);
        Bytes table = r.bytes(n * 3);
        if (!r.ok()) return bad;
        std::memcpy(global, table.data(), n * 3);
    }

    std::vector<GifFrame> local;
    // Without framesOut, the records go to a local vector that is cleared before returning.
    std::vector<GifFrame>& frames = framesOut != nullptr ? *framesOut : local;
    frames.clear();
    bool transparent = false;
    std::uint8_t transparentIndex = 0;
    std::size_t indexBytes = 0;
    std::vector<std::uint8_t> lzw;

    for (bool trailer = false; !trailer;) {
        const std::uint8_t block = r.u8();
        if (!r.ok()) break;  // a file cut before its trailer keeps the frames it has
        switch (block) {
            case 0x3B: trailer = true; break;
            case 0x21: {
                const std::uint8_t label = r.u8();
                if (label == 0xF9) {
                    std::vector<std::uint8_t> gce;
                    if (!read_sub_blocks(r, &gce) || gce.size() < 4) return bad;
                    // Byte 0 bit 0 is the transparency flag and byte 3 the index. The values apply
                    // to every later frame until another control extension replaces them.
                    transparent = (gce[0] & 1) != 0;
                    transparentIndex = gce[3];
                } else if (label == 0xFE || label == 0x01 || label == 0xFF) {
                    if (!read_sub_blocks(r, nullptr)) return bad;
                } else {
                    return bad;
                }
                break;
            }
            case 0x2C: {
                // Reading more than kMaxGifFrames image descriptors is an error.
                if (frames.size() >= kMaxGifFrames) return bad;
                GifFrame f;
                f.left = r.u16();
                f.top = r.u16();
                f.width = r.u16();
                f.height = r.u16();
                const std::uint8_t fp = r.u8();
                if (!r.ok()) return bad;
                f.transparent = transparent;
                f.transparentIndex = transparentIndex;
                if (fp & 0x80) {
                    const std::size_t n = std::size_t{2} << (fp & 7);
                    Bytes table = r.bytes(n * 3);
                    if (!r.ok()) return bad;
                    std::memcpy(f.palette, table.data(), n * 3);
                } else {
                    // Without a local table, the frame copies the global one, which is all zeros
                    // when the file has none.
                    std::memcpy(f.palette, global, sizeof global);
                }
                const int minCode = r.u8();
                lzw.clear();
                if (!r.ok() || !read_sub_blocks(r, &lzw)) return bad;
                const std::size_t area = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height);
                // The area sum over all frames is capped. The check is written as a subtraction so
                // that indexBytes + area cannot overflow.
                if (area > kMaxIndexBytes - indexBytes) return bad;
                indexBytes += area;
                if (!checked_resize(f.indices, area)) return Status::error(kErrBuffer);
                // Descriptor bit 0x40 marks interlaced rows.
                if (!decode_lzw(minCode, lzw, f.width, f.height, (fp & 0x40) != 0, f.indices.data())) return bad;
                frames.push_back(std::move(f));
                break;
            }
            default: return bad;
        }
    }
    if (frames.empty()) return bad;

    Status s = out.allocate(screenW, screenH);
    if (!s.ok()) return s;
    // has_alpha follows the transparency in effect after the last frame read, not only frame 0's.
    out.set_has_alpha(transparent);
    const GifFrame& f = frames.front();
    // Only frame 0 is drawn, clipped right and below. A frame at left 90, width 20 on a 100-wide
    // screen draws columns 90 to 99. Pixels outside it stay zero from allocate.
    const int x0 = f.left, y0 = f.top;
    const int x1 = std::min(f.left + f.width, screenW);
    const int y1 = std::min(f.top + f.height, screenH);
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* idx = f.indices.data() + static_cast<std::size_t>(y - f.top) * static_cast<std::size_t>(f.width);
        std::uint8_t* dst = out.row(y);
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t i = idx[x - f.left];
            std::uint8_t* px = dst + static_cast<std::size_t>(x) * 4;
            // The palette is RGB and the picture BGRA, so bytes are swapped. The transparent index
            // gets alpha 0.
            px[0] = f.palette[i][2];
            px[1] = f.palette[i][1];
            px[2] = f.palette[i][0];
            px[3] = (f.transparent && i == f.transparentIndex) ? 0 : 255;
        }
    }
    if (framesOut == nullptr) frames.clear();
    return {};
}

}  // namespace kv::image
