/*
 * Checks the image decoders and encoders against byte streams built here: BMP and GIF files come
 * from small writers (the GIF one with its own LZW encoder), while PNG, JPEG, WebP and .kcg data
 * come from this code's own encoders, and the tests read them back and compare pixels. Damaged
 * inputs are made by overwriting or cutting known offsets in a good file, and each must yield a
 * specific error code, sometimes with a detail text. Later tests cover decoding by type code,
 * Picture allocation limits, saving and loading by name through the file service, and cell strips.
 * The ImageFiles fixture resets engine state and the file service, and points the executable and
 * work folders at a fresh temporary folder before each test.
 */
#include "graphics/image/image.h"
#include "core/errors.h"
#include "core/process.h"
#include "graphics/commands/load_image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "archive/file_service.h"
#include "archive/pack.h"
#include "archive/pack_writer.h"
#include "base/reader.h"
#include "graphics/pixel/workers.h"
#include "core/engine_state.h"

namespace kv::image {
namespace {

namespace fs = std::filesystem;
using Blob = std::vector<std::uint8_t>;

// ---- fixture writers ----------------------------------------------------------------

void put16(Blob& b, unsigned v) {
    // Little-endian, low byte first: put16(b, 0x1234) appends 0x34 then 0x12.
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Little-endian too: 0x11223344 appends 44 33 22 11.
void put32(Blob& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A BMP of `bits` bits, bottom-up, with `pixel(x, y)` giving a palette index or a
// 0xAARRGGBB colour; the palette has 1 << bits entries where colour i is (i*3, i*5, i*7).
template <class F>
Blob make_bmp(int bits, int w, int h, F pixel) {
    // Each BMP row is padded to a multiple of 4 bytes. For w = 13: 1 bit gives (13 + 31) / 32 * 4
    // = 4 bytes; 24 bits gives (312 + 31) / 32 * 4 = 40 bytes, where 39 are used.
    const std::size_t stride = ((static_cast<std::size_t>(w) * bits + 31) / 32) * 4;
    // Four bytes per palette entry, so 8 bits gives 4 << 8 = 1024 bytes; depths above 8 have no
    // palette.
    const std::size_t paletteBytes = bits <= 8 ? (std::size_t{4} << bits) : 0;
    Blob b{'B', 'M'};
    // Total file size; 54 is the 14-byte file header plus the 40-byte info header.
    put32(b, static_cast<std::uint32_t>(54 + paletteBytes + stride * h));
    put32(b, 0);
    // Offset of the pixel rows, just past the headers and the palette.
    put32(b, static_cast<std::uint32_t>(54 + paletteBytes));
    // Size of the info header that follows.
    put32(b, 40);
    put32(b, static_cast<std::uint32_t>(w));
    put32(b, static_cast<std::uint32_t>(h));
    put16(b, 1);
    // One plane, then the bit count per pixel.
    put16(b, static_cast<unsigned>(bits));
    // Compression, image size, both resolutions, colours used and colours important all zero, so
    // the rows are uncompressed and the palette size follows from the bit count.
    for (int i = 0; i < 6; ++i) put32(b, 0);
    // Entries are written blue, green, red, reserved, which is why palette_colour(i) reads back as
    // red i*3, green i*5, blue i*7.
    for (std::size_t i = 0; i < paletteBytes / 4; ++i) {
        b.push_back(static_cast<std::uint8_t>(i * 7));
        b.push_back(static_cast<std::uint8_t>(i * 5));
        b.push_back(static_cast<std::uint8_t>(i * 3));
        b.push_back(0x55);  // the reserved byte is not alpha
    }
    // Bottom-up: the last picture row is written first, so a decoder must flip it to give top row
    // first.
    for (int y = h - 1; y >= 0; --y) {
        Blob row(stride, 0);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t v = pixel(x, y);
            // Indexed pixels share bytes with the leftmost in the high bits. For 4 bits, x = 0
            // shifts by 4 (high nibble) and x = 1 by 0; for 1 bit, x = 0 shifts by 7.
            if (bits <= 8) {
                const int per = 8 / bits;
                row[static_cast<std::size_t>(x / per)] |=
                    static_cast<std::uint8_t>(v << (8 - bits * (1 + x % per)));
            } else {
                // Low byte first, so 24 bits is stored blue, green, red and 32 bits adds alpha as
                // the fourth byte.
                for (int k = 0; k < bits / 8; ++k) row[static_cast<std::size_t>(x * bits / 8 + k)] = static_cast<std::uint8_t>(v >> (8 * k));
            }
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// Expected opaque colour for palette index i, each channel wrapped to 8 bits: i = 100 gives red
// 300 & 0xFF = 44, green 500 & 0xFF = 244, blue 700 & 0xFF = 188.
std::uint32_t palette_colour(std::uint32_t i) {
    return 0xFF000000u | (i * 3 & 0xFF) << 16 | (i * 5 & 0xFF) << 8 | (i * 7 & 0xFF);
}

// A GIF89a writer with a real LZW encoder.
void lzw_encode(Blob& out, int minCode, const Blob& indices) {
    // The stream opens with the minimum code size byte, which the decoder uses to derive the clear
    // and end codes.
    out.push_back(static_cast<std::uint8_t>(minCode));
    Blob packed;
    std::uint32_t bits = 0;
    int count = 0;
    // Codes start one bit wider than the minimum so that the clear and end codes fit.
    int size = minCode + 1;
    // Packs codes low bit first: `bits` holds pending bits, `count` how many, and every full byte
    // goes to `packed`.
    auto emit = [&](int code) {
        bits |= static_cast<std::uint32_t>(code) << count;
        count += size;
        while (count >= 8) {
            packed.push_back(static_cast<std::uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    };
    // With minCode 8, clear is 256, end is 257, and new strings start at 258.
    const int clear = 1 << minCode;
    // Maps a string (its code plus the next index) to the code assigned to it.
    std::map<std::pair<int, int>, int> table;
    int next = clear + 2;
    emit(clear);
    // -1 marks that no string has been started yet; the first index only starts one.
    int prefix = -1;
    for (std::uint8_t v : indices) {
        if (prefix < 0) {
            prefix = v;
            continue;
        }
        // If the current string plus this index is known, keep extending it without output.
        auto it = table.find({prefix, v});
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        // Otherwise output the current string and give the extended string the next free code.
        emit(prefix);
        table[{prefix, v}] = next++;
        // With minCode 8, codes grow from 9 to 10 bits once next reaches 513, that is once code
        // 512 has been assigned; growth stops at 12 bits.
        if (next == (1 << size) + 1 && size < 12) ++size;
        // Resets before the 12-bit table of 4096 codes fills; the clear code tells the decoder to
        // reset its table at the same point.
        if (next >= 4000) {
            emit(clear);
            table.clear();
            next = clear + 2;
            size = minCode + 1;
        }
        prefix = v;
    }
    // Flush the string still pending, if any input was given, before the end code.
    if (prefix >= 0) emit(prefix);
    // End-of-information code, clear + 1.
    emit(clear + 1);
    // Leftover bits below a full byte become the final, zero-padded byte.
    if (count > 0) packed.push_back(static_cast<std::uint8_t>(bits));
    // Data goes out in sub-blocks of at most 255 bytes, each preceded by its length.
    for (std::size_t i = 0; i < packed.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, packed.size() - i);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), packed.begin() + static_cast<long>(i), packed.begin() + static_cast<long>(i + n));
    }
    // A zero-length sub-block ends the image data.
    out.push_back(0);
}

// One frame as make_gif writes it; left and top place it on the logical screen.
struct GifFrameDesc {
    int left = 0, top = 0, w = 0, h = 0;
    bool interlaced = false;
    int transparentIndex = -1;   // a graphic control extension before the frame when >= 0
    bool localPalette = false;   // colour i = (255 - i, i, 0) instead of the global (i, 0, 255 - i)
    Blob indices;                // in display order, top row first
};

Blob make_gif(int screenW, int screenH, const std::vector<GifFrameDesc>& frames) {
    Blob b{'G', 'I', 'F', '8', '9', 'a'};
    put16(b, static_cast<unsigned>(screenW));
    put16(b, static_cast<unsigned>(screenH));
    // Flag 0x80 says a global colour table follows, and size field 7 means 2^(7+1) = 256 entries.
    b.push_back(0x80 | 7);  // global table of 256
    // Background colour index and pixel aspect ratio, both zero.
    b.push_back(0);
    b.push_back(0);
    // Global table entry i is (i, 0, 255 - i), matching gif_global.
    for (int i = 0; i < 256; ++i) b.insert(b.end(), {static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(255 - i)});
    for (const GifFrameDesc& f : frames) {
        // Graphic control extension: block size 4, flag 1 marks the transparent index as valid,
        // delay 0, then the index and the block terminator.
        if (f.transparentIndex >= 0) b.insert(b.end(), {0x21, 0xF9, 4, 1, 0, 0, static_cast<std::uint8_t>(f.transparentIndex), 0});
        // A comment extension before every frame, so the decoder must skip it; it takes 7 bytes.
        b.insert(b.end(), {0x21, 0xFE, 3, 'h', 'i', '!', 0});  // a comment, skipped
        // Image descriptor: 0x2C, then left, top, width and height, then a flags byte.
        b.push_back(0x2C);
        put16(b, static_cast<unsigned>(f.left));
        put16(b, static_cast<unsigned>(f.top));
        put16(b, static_cast<unsigned>(f.w));
        put16(b, static_cast<unsigned>(f.h));
        // 0x87 marks a 256-entry local table, 0x40 interlacing.
        b.push_back(static_cast<std::uint8_t>((f.localPalette ? 0x87 : 0) | (f.interlaced ? 0x40 : 0)));
        if (f.localPalette) {
            for (int i = 0; i < 256; ++i) b.insert(b.end(), {static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i), 0});
        }
        Blob stored = f.indices;
        // Interlaced rows are stored in four passes: rows 0, 8, 16…; then 4, 12…; then 2, 6, 10…;
        // then the odd rows. For h = 19, pass 1 holds rows 0, 8, 16 and pass 2 rows 4, 12.
        if (f.interlaced) {
            stored.clear();
            static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int y = kStart[p]; y < f.h; y += kStep[p])
                    stored.insert(stored.end(), f.indices.begin() + y * f.w, f.indices.begin() + (y + 1) * f.w);
        }
        // Minimum code size 8 matches the 256-entry tables.
        lzw_encode(b, 8, stored);
    }
    // Trailer byte ending the file.
    b.push_back(0x3B);
    return b;
}

// Expected colour for global index i: i = 5 gives 0xFF0500FA.
std::uint32_t gif_global(std::uint32_t i) { return 0xFF000000u | i << 16 | (255 - i); }

// A picture of w x h with a pattern; alpha varies when `alpha`, with some fully transparent pixels.
Picture pattern(int w, int h, bool alpha) {
    Picture p;
    EXPECT_TRUE(p.allocate(w, h).ok());
    p.set_has_alpha(alpha);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Alpha is (x*37 + y*11) & 0xFF; at (0, 0) it is 0, so each picture made with alpha
            // has at least one fully transparent pixel.
            std::uint32_t a = alpha ? static_cast<std::uint32_t>((x * 37 + y * 11) & 0xFF) : 0xFF;
            // Red ramps across x, green down y, blue is (x + y) & 0xFF.
            std::uint32_t c = static_cast<std::uint32_t>((x * 255 / w) << 16 | (y * 255 / h) << 8 | ((x + y) & 0xFF));
            // Fully transparent pixels take kTransparentPixel's colour, so a round trip can
            // compare equal byte for byte.
            if (alpha && a == 0) c = kTransparentPixel & 0xFFFFFF;  // what a load gives such pixels
            p.set_pixel(x, y, a << 24 | c);
        }
    return p;
}

// Compares stride * height bytes, so the whole buffer counts, not only the visible pixels.
bool same_pixels(const Picture& a, const Picture& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    return std::memcmp(a.pixels(), b.pixels(), a.stride() * static_cast<std::size_t>(a.height())) == 0;
}

// Largest difference of any channel.
int max_difference(const Picture& a, const Picture& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.stride() * static_cast<std::size_t>(a.height()); ++i)
        worst = std::max(worst, std::abs(a.pixels()[i] - b.pixels()[i]));
    return worst;
}

// On failure the test is marked failed and whatever `out` holds is returned.
Blob encoded(const Picture& p, SaveFormat f, int level) {
    Blob out;
    EXPECT_TRUE(encode(p, f, level, out).ok());
    return out;
}

// ---- BMP ----------------------------------------------------------------------------

TEST(ImageBmp, DecodesEveryDepthTopRowFirst) {
    // 13 pixels leave padding at each row's end for every depth tried.
    const int w = 13, h = 5;  // odd width: padded rows
    for (int bits : {1, 4, 8, 24, 32}) {
        // Keeps generated values inside the palette: 4 bits gives mask 15.
        const std::uint32_t indexMask = bits <= 8 ? (1u << bits) - 1 : 0;
        auto value = [&](int x, int y) -> std::uint32_t {
            if (bits <= 8) return static_cast<std::uint32_t>(x * 3 + y * 7) & indexMask;
            // Direct-colour pixels get red x*19, green y*40 and blue 0x21; 32 bits also gets an
            // alpha that varies with x and y.
            const std::uint32_t colour = static_cast<std::uint32_t>(x * 19) << 16 | static_cast<std::uint32_t>(y * 40) << 8 | 0x21;
            return bits == 32 ? (static_cast<std::uint32_t>(x * 20 + y) & 0xFF) << 24 | colour : colour;
        };
        Picture p;
        Status s = decode_bmp(make_bmp(bits, w, h, value), p);
        ASSERT_TRUE(s.ok()) << bits << " bits: " << s.code;
        ASSERT_EQ(p.width(), w);
        ASSERT_EQ(p.height(), h);
        // Only the 32-bit file should carry alpha.
        EXPECT_EQ(p.has_alpha(), bits == 32) << bits;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Indexed pixels are looked up in the palette, 24-bit ones are forced opaque, and
                // 32-bit ones come back as stored.
                const std::uint32_t want = bits <= 8 ? palette_colour(value(x, y)) : bits == 24 ? 0xFF000000u | value(x, y) : value(x, y);
                ASSERT_EQ(p.pixel(x, y), want) << bits << " bits at " << x << "," << y;
            }
    }
}

TEST(ImageBmp, RefusesDamagedHeadersAndShortData) {
    // An 8-bit 4 x 4 file: 54 header bytes, 1024 palette bytes and four 4-byte rows, 1094 bytes in
    // all. The cases overwrite the standard header offsets: data offset at 10, width at 18, height
    // at 22, compression at 30 and colours used at 46.
    const Blob good = make_bmp(8, 4, 4, [](int x, int) { return static_cast<std::uint32_t>(x); });
    struct Case {
        const char* what;
        void (*damage)(Blob&);
        ErrorCode want;
    } cases[] = {
        {"signature", [](Blob& b) { b[1] = 'X'; }, kErrBmpSignature},
        {"offset 10", [](Blob& b) { store_u32(b.data() + 10, 10); }, kErrBmpOffset},
        {"offset past the end", [](Blob& b) { store_u32(b.data() + 10, 0xFFFFFFF0u); }, kErrBmpOffset},
        {"wide", [](Blob& b) { store_u32(b.data() + 18, 8193); }, kErrTooLarge},
        {"high", [](Blob& b) { store_u32(b.data() + 22, 9000); }, kErrTooLarge},
        {"top-down", [](Blob& b) { store_u32(b.data() + 22, static_cast<std::uint32_t>(-4)); }, kErrBmpTopDown},
        {"compressed", [](Blob& b) { store_u32(b.data() + 30, 1); }, kErrBmpCompressed},
        {"rows cut short", [](Blob& b) { b.resize(b.size() - 1); }, kErrBmpOffset},
        {"palette past the end", [](Blob& b) { b.resize(60); }, kErrBmpOffset},
        {"header cut short", [](Blob& b) { b.resize(20); }, kErrBmpOffset},
        {"huge colour count", [](Blob& b) { store_u32(b.data() + 46, 0xFFFFFFFFu); b.resize(300); }, kErrBmpOffset},
    };
    // Each case damages a fresh copy of the good file.
    for (const Case& c : cases) {
        Blob b = good;
        c.damage(b);
        Picture p;
        EXPECT_EQ(decode_bmp(b, p).code, c.want) << c.what;
    }
}

// ---- GIF ----------------------------------------------------------------------------

Blob ramp(int w, int h, int mod = 256) {
    Blob v(static_cast<std::size_t>(w * h));
    for (int i = 0; i < w * h; ++i) v[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i * 7 + i / w) % mod);
    return v;
}

TEST(ImageGif, TransparentIndexBecomesTheTransparentColour) {
    // Fields in order: left, top, width, height, interlaced, transparent index 5, global palette,
    // then indices 0 to 7.
    GifFrameDesc f{0, 0, 6, 4, false, 5, false, ramp(6, 4, 8)};
    Picture p;
    std::vector<GifFrame> frames;
    ASSERT_TRUE(decode(make_gif(6, 4, {f}), kFileGif, p, &frames).ok());
    EXPECT_TRUE(p.has_alpha());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].transparent);
    EXPECT_EQ(frames[0].transparentIndex, 5);
    EXPECT_EQ(frames[0].indices, f.indices);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const std::uint8_t i = f.indices[static_cast<std::size_t>(y * 6 + x)];
            // Pixels of the transparent index are expected as zero-alpha grey 0x00808080; all
            // others take the global colour.
            EXPECT_EQ(p.pixel(x, y), i == 5 ? 0x00808080u : gif_global(i)) << x << "," << y;
        }
}

// Long runs of one index and a 256 x 128 ramp both build strings until the encoder's table resets
// at 4000 entries; the last case puts a 9 x 7 frame at (6, 5) on a 10 x 8 screen, so only 4 x 3 of
// it is visible.
TEST(ImageGif, InterlacedLongAndClippedFramesDecode) {
    struct Case {
        const char* what;
        int screenW, screenH;
        GifFrameDesc frame;
    } cases[] = {
        {"interlaced", 7, 19, {0, 0, 7, 19, true, -1, false, ramp(7, 19)}},
        {"long runs (table growth and reset)", 300, 200, {0, 0, 300, 200, false, -1, false, Blob(60000, 3)}},
        {"varied (table growth and reset)", 256, 128, {0, 0, 256, 128, false, -1, true, ramp(256, 128)}},
        {"beyond the screen", 10, 8, {6, 5, 9, 7, false, -1, false, ramp(9, 7)}},
    };
    for (const Case& c : cases) {
        Picture p;
        std::vector<GifFrame> frames;
        Status s = decode_gif(make_gif(c.screenW, c.screenH, {c.frame}), p, &frames);
        ASSERT_TRUE(s.ok()) << c.what << ": " << s.code;
        ASSERT_EQ(frames.size(), 1u);
        // The frame's indices come back in display order even when stored interlaced.
        EXPECT_EQ(frames[0].indices, c.frame.indices) << c.what;
        EXPECT_FALSE(p.has_alpha());
        ASSERT_EQ(p.width(), c.screenW);
        ASSERT_EQ(p.height(), c.screenH);
        for (int y = 0; y < c.screenH; ++y)
            for (int x = 0; x < c.screenW; ++x) {
                const int fx = x - c.frame.left, fy = y - c.frame.top;
                // Screen pixels the frame does not cover stay 0.
                std::uint32_t want = 0;  // outside frame 0 nothing is drawn
                if (fx >= 0 && fy >= 0 && fx < c.frame.w && fy < c.frame.h) {
                    const std::uint32_t i = c.frame.indices[static_cast<std::size_t>(fy * c.frame.w + fx)];
                    want = c.frame.localPalette ? 0xFF000000u | (255 - i) << 16 | i << 8 : gif_global(i);
                }
                ASSERT_EQ(p.pixel(x, y), want) << c.what << " at " << x << "," << y;
            }
    }
}

// Frame b sits at (1, 1) with its own palette and transparent index 9.
TEST(ImageGif, KeepsEveryFrameRecordButDrawsOnlyTheFirst) {
    GifFrameDesc a{0, 0, 2, 2, false, -1, false, {1, 2, 3, 4}};
    GifFrameDesc b{1, 1, 1, 1, false, 9, true, {9}};
    Picture p;
    std::vector<GifFrame> frames;
    ASSERT_TRUE(decode_gif(make_gif(2, 2, {a, b}), p, &frames).ok());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FALSE(frames[0].transparent);
    EXPECT_TRUE(frames[1].transparent);
    // Local entry 9 is (255 - 9, 9, 0), so red is 246; global entry 9 is (9, 0, 246), so blue is
    // 246.
    EXPECT_EQ(frames[1].palette[9][0], 246);  // the local table
    EXPECT_EQ(frames[0].palette[9][2], 246);  // the global table
    EXPECT_TRUE(p.has_alpha());               // the last graphic control extension had transparency
    // Pixel (1, 1) still shows frame a's index 4, because frame b is recorded but not drawn.
    EXPECT_EQ(p.pixel(1, 1), gif_global(4));
}

TEST(ImageGif, RefusesDamagedFiles) {
    const Blob good = make_gif(4, 4, {{0, 0, 4, 4, false, -1, false, ramp(4, 4, 16)}});
    // 13 = 6 signature bytes plus 7 screen-descriptor bytes; there is no control extension because
    // the frame has no transparency. The descriptor takes 10 bytes, so +10 is the LZW code size
    // byte, +11 the first sub-block length and +12 its first data byte.
    const std::size_t descriptor = 13 + 768 + 7;  // after the header, the table and the comment
    struct Case {
        const char* what;
        Blob data;
        ErrorCode want;
    };
    std::vector<Case> cases;
    {
        Blob b = good;
        store_u16(b.data() + 6, 8193);
        cases.push_back({"wide screen", b, kErrTooLarge});
    }
    {
        Blob b = good;
        // With code size 4, clear is 16, end 17 and the first free code 18; the low 5 bits of 0xFF
        // read as 31.
        b[descriptor + 10] = 4;  // LZW minimum code size 4: the first code (after clear 16) is out of range
        b[descriptor + 12] = 0xFF;
        b[descriptor + 13] = 0xFF;
        cases.push_back({"code beyond the table", b, kErrGif});
    }
    {
        Blob b = good;
        // 0x21 starts an extension where the descriptor's 0x2C was; the inserted label after it is
        // one the decoder does not know.
        b[descriptor] = 0x21;
        b.insert(b.begin() + static_cast<long>(descriptor) + 1, 0x42);  // unknown extension label
        cases.push_back({"unknown extension", b, kErrGif});
    }
    {
        Blob b = good;
        // 0x77 is none of 0x2C, 0x21 or 0x3B, so no block type matches.
        b[descriptor] = 0x77;
        cases.push_back({"unknown block", b, kErrGif});
    }
    {
        Blob b = good;
        // Code size 12 would start codes at 13 bits, beyond GIF's 12-bit limit.
        b[descriptor + 10] = 12;
        cases.push_back({"code size 12", b, kErrGif});
    }
    // 10 bytes end inside the screen descriptor; 400 end inside the 768-byte global table that
    // starts at 13.
    cases.push_back({"header only", Blob(good.begin(), good.begin() + 10), kErrGif});
    cases.push_back({"table cut short", Blob(good.begin(), good.begin() + 400), kErrGif});
    // Keeps the sub-block length byte at +11 and one data byte, fewer than the length announces.
    cases.push_back({"sub-block cut short", Blob(good.begin(), good.begin() + static_cast<long>(descriptor) + 13), kErrGif});
    {
        // One frame more than kMaxGifFrames, each a 1 x 1 frame of index 1.
        std::vector<GifFrameDesc> many(kMaxGifFrames + 1, GifFrameDesc{0, 0, 1, 1, false, -1, false, {1}});
        cases.push_back({"too many frames", make_gif(1, 1, many), kErrGif});
    }
    for (const Case& c : cases) {
        Picture p;
        EXPECT_EQ(decode_gif(c.data, p).code, c.want) << c.what;
    }
    // A file that ends without its trailer keeps the frames it has.
    Picture p;
    // Only the final 0x3B is dropped.
    EXPECT_TRUE(decode_gif(Blob(good.begin(), good.end() - 1), p).ok());
}

// ---- PNG, JPEG, WebP ------------------------------------------------------------------

TEST(ImagePng, RoundTripsWithAndWithoutAlpha) {
    // Levels 0, 5 and 9 must all round-trip exactly.
    for (bool alpha : {true, false}) {
        Picture src = pattern(31, 17, alpha);
        for (int level : {0, 5, 9}) {
            Picture back;
            ASSERT_TRUE(decode(encoded(src, SaveFormat::Png, level), kFilePng, back).ok());
            EXPECT_EQ(back.has_alpha(), alpha);
            EXPECT_TRUE(same_pixels(src, back)) << "alpha " << alpha << " level " << level;
        }
    }
}

// A PNG whose IHDR claims w x h, with valid CRCs and an empty IDAT.
void png_chunk(Blob& b, const char* type, const Blob& data) {
    // Chunk length is big-endian, and the CRC covers the type and the data, not the length.
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(data.size() >> (8 * i)));
    const std::size_t start = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    const uLong crc = crc32(0, b.data() + start, static_cast<uInt>(b.size() - start));
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
}
Blob png_header(std::uint32_t w, std::uint32_t h) {
    Blob b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Blob ihdr;
    for (std::uint32_t v : {w, h})
        for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace methods all 0.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    png_chunk(b, "IHDR", ihdr);
    png_chunk(b, "IDAT", {});
    png_chunk(b, "IEND", {});
    return b;
}

TEST(ImagePng, RefusesDamagedAndOversizedFiles) {
    Blob good = encoded(pattern(8, 8, true), SaveFormat::Png, 5);
    // Half of the file, so the image data ends early.
    Blob truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    Blob garbage = good;
    // Starts at 40, past the signature and the 25-byte IHDR chunk, and stops before the last 12
    // bytes (the IEND chunk), damaging the data between.
    for (std::size_t i = 40; i < garbage.size() - 12; ++i) garbage[i] ^= 0x5A;
    Picture p;
    EXPECT_EQ(decode_png(Blob{1, 2, 3}, p).code, kErrPng);
    EXPECT_EQ(decode_png(truncated, p).code, kErrPng);
    EXPECT_EQ(decode_png(garbage, p).code, kErrPng);
    // The expected code is the size one, not kErrPng, even though the IDAT holds nothing.
    EXPECT_EQ(decode_png(png_header(8193, 4), p).code, kErrTooLarge);
    EXPECT_EQ(decode_png(png_header(4, 9000), p).code, kErrTooLarge);
}

TEST(ImageJpeg, DecodesWhatItEncodesAndRefusesDamage) {
    Picture src = pattern(40, 24, false);
    Blob jpeg = encoded(src, SaveFormat::Jpeg, 100);
    Picture back;
    ASSERT_TRUE(decode(jpeg, kFileJpg, back).ok());
    EXPECT_FALSE(back.has_alpha());
    ASSERT_EQ(back.width(), 40);
    ASSERT_EQ(back.height(), 24);
    // Quality 100 still loses some detail; 24 per channel is the allowed error.
    EXPECT_LE(max_difference(src, back), 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(back.pixel(x, y) >> 24, 0xFFu);

    Picture p;
    // Start-of-image marker, then a marker byte with nothing after it.
    EXPECT_EQ(decode_jpeg(Blob{0xFF, 0xD8, 0xFF}, p).code, kErrJpeg);
    EXPECT_EQ(decode_jpeg(Blob(jpeg.begin(), jpeg.begin() + 100), p).code, kErrJpeg);
    Blob wide = jpeg;
    // The frame header (SOF0): FF C0, length, precision, height, width.
    for (std::size_t i = 0; i + 8 < wide.size(); ++i) {
        if (wide[i] == 0xFF && wide[i + 1] == 0xC0) {
            wide[i + 7] = 0x20;  // width 0x2000 + 1 = 8193
            wide[i + 8] = 0x01;
            break;
        }
    }
    EXPECT_EQ(decode_jpeg(wide, p).code, kErrTooLarge);
}

// Quality 101 must give back every pixel, alpha included.
TEST(ImageWebp, Quality101IsLossless) {
    Picture src = pattern(33, 21, true);
    Picture back;
    ASSERT_TRUE(decode(encoded(src, SaveFormat::Webp, 101), kFileWebp, back).ok());
    EXPECT_TRUE(back.has_alpha());
    EXPECT_TRUE(same_pixels(src, back));

    Picture lossy;
    ASSERT_TRUE(decode(encoded(pattern(33, 21, false), SaveFormat::Webp, 90), kFileWebp, lossy).ok());
    // Lossy quality 90 may move a channel by up to 64.
    EXPECT_LE(max_difference(pattern(33, 21, false), lossy), 64);


}

// ---- .kcg -----------------------------------------------------------------------------

TEST(ImageKcg, EveryMethodDecodesTheSameWithOneAndFourWorkers) {
    // With one worker the pool is never started, so both a started and an unstarted pool are
    // exercised.
    for (int workers : {1, 4}) {
        pixel::WorkerPool pool;
        if (workers > 1) {
            ASSERT_TRUE(pool.start(workers));
        }
        for (KcgMethod m : {KcgMethod::Stored, KcgMethod::Zlib, KcgMethod::Fast, KcgMethod::Webp}) {
            // Heights 1, 2 and 37 cover single-row, two-row and taller pictures.
            for (int h : {1, 2, 37}) {
                Picture src = pattern(23, h, true);
                Blob file;
                ASSERT_TRUE(encode_kcg(src, m, file));
                Picture back;
                Status s = decode_kcg(file, back, pool);
                ASSERT_TRUE(s.ok()) << s.message << " method " << static_cast<int>(m) << " workers " << workers;
                EXPECT_TRUE(back.has_alpha());
                EXPECT_TRUE(same_pixels(src, back)) << "method " << static_cast<int>(m) << " workers " << workers;
            }
        }
    }
}

// The cases use these container offsets: width at 4, method at 16, part 1's stored size at 36, a
// parts total at 48, a stored size at 52, and part data from 56.
TEST(ImageKcg, RefusesDamagedContainers) {
    Picture src = pattern(16, 16, true);
    Blob zlib;
    ASSERT_TRUE(encode_kcg(src, KcgMethod::Zlib, zlib));
    // Part 2 begins at 56 + stored1, so this is needed to aim the damage at it.
    const std::uint32_t stored1 = load_u32(zlib.data() + 36);
    struct Case {
        const char* what;
        void (*damage)(Blob&, std::uint32_t);
        ErrorCode code;
        std::string detail;
    } cases[] = {
        {"magic", [](Blob& b, std::uint32_t) { b[3] = 'X'; }, kErrKcg, "File Check Error."},
        {"wide", [](Blob& b, std::uint32_t) { store_u32(b.data() + 4, 8193); }, kErrTooLarge, ""},
        {"parts not the buffer", [](Blob& b, std::uint32_t) { store_u32(b.data() + 48, load_u32(b.data() + 48) + 4); }, kErrKcg, "File Check Error."},
        {"stored beyond the data", [](Blob& b, std::uint32_t) { store_u32(b.data() + 52, 0x7FFFFFFF); }, kErrKcg, "File Check Error."},
        {"unknown method", [](Blob& b, std::uint32_t) { store_u32(b.data() + 16, 4); }, kErrKcg, "File Check Error."},
        {"part 1 damaged", [](Blob& b, std::uint32_t) { b[56 + 10] ^= 0xFF; b[56 + 11] ^= 0xFF; }, kErrKcg, "Uncompress Status Error 1."},
        {"part 2 damaged", [](Blob& b, std::uint32_t s1) { b[56 + s1 + 4] ^= 0xFF; b[56 + s1 + 5] ^= 0xFF; }, kErrKcg, "Uncompress Status Error 2."},
        {"header cut short", [](Blob& b, std::uint32_t) { b.resize(40); }, kErrKcg, "File Check Error."},
    };
    for (const Case& c : cases) {
        Blob b = zlib;
        c.damage(b, stored1);
        Picture p;
        Status s = decode_kcg(b, p);
        EXPECT_EQ(s.code, c.code) << c.what;
        // Container errors carry their text in `detail` and leave `message` empty.
        EXPECT_EQ(s.detail, c.detail) << c.what;
        EXPECT_EQ(s.message, "") << c.what;
    }
}

// ---- the dispatch, the transparent colour, loading by name -----------------------------

TEST(ImageDecode, TypeCodesChooseTheDecoderAndTransparentPixelsTurnGrey) {
    Picture p;
    // Pixel 0 has alpha 0 and pixel 1 alpha 0x80.
    Blob bmp = make_bmp(32, 2, 1, [](int x, int) { return x == 0 ? 0x00FF0000u : 0x80123456u; });
    ASSERT_TRUE(decode(bmp, kFileBmp, p).ok());
    // A fully transparent pixel becomes kTransparentPixel, whatever its stored colour.
    EXPECT_EQ(p.pixel(0, 0), kTransparentPixel);
    // Partly transparent pixels keep their colour unchanged.
    EXPECT_EQ(p.pixel(1, 0), 0x80123456u);

    // The type code alone picks the decoder: a sound type has none, and the PSD type gives its own
    // error code.
    EXPECT_EQ(decode(bmp, kFileWav, p).code, kErrNoDecoder);
    EXPECT_EQ(decode(bmp, kFilePsd, p).code, kErrPsd);
    // The animated-character bridge is inactive: a character file loads as 2 x 2.
    ASSERT_TRUE(decode(Blob{'P', 'S', 'B', 0}, kFilePsb, p).ok());
    EXPECT_EQ(p.width(), 2);
    EXPECT_EQ(p.height(), 2);
    EXPECT_EQ(p.pixel(1, 1), kTransparentPixel);
}

TEST(ImagePicture, BuffersHaveTheLayerSizeAndRefuseWidthsAbove8192) {
    Picture p;
    ASSERT_TRUE(p.allocate(8192, 1).ok());
    // 8192 * 4 + 8192 * 4 + 4 = 65540 bytes for an 8192 x 1 picture.
    EXPECT_EQ(p.buffer_size(), 8192u * 4 + 8192u * 4 + 4);
    Status s = p.allocate(8193, 1);
    EXPECT_EQ(s.code, kErrBuffer);
    // The message names the refused size.
    EXPECT_NE(s.message.find("X=8193, Y=1"), std::string::npos);
    // A refused allocation leaves the earlier picture in place.
    EXPECT_EQ(p.width(), 8192);  // unchanged
}

// Each test gets its own folder under the system temp directory, named by test and process id, so
// runs do not share files.
class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("kavrin-images-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                 std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "cg");
        // Resets global state before the folders are set, so every test starts with no error
        // reported and no indexed files.
        reset_engine_state();
        reset_file_service();
        // Both folders end in "/" so relative names can be appended directly.
        process().exeFolder = root_.string() + "/";
        file_sources().workFolder = process().exeFolder;
    }
    void TearDown() override {
        // The file service is reset before the folder is removed; errors from removal are ignored.
        reset_file_service();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Writes bytes under the test's folder, replacing any existing file.
    void write_file(const std::string& rel, const Blob& b) {
        std::ofstream f(root_ / rel, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    fs::path root_;
};

// An extension is added only when the name lacks one matching the format: "done.png" stays,
// "photo.JPG" stays for JPEG, and "web.png" becomes "web.png.webp".
TEST_F(ImageFiles, SavingAppendsTheExtensionAndLoadingFindsTheFile) {
    struct Case {
        SaveFormat format;
        const char* given;
        const char* written;
    } cases[] = {
        {SaveFormat::Png, "cg/shot", "cg/shot.png"},
        {SaveFormat::Png, "cg/done.png", "cg/done.png"},
        {SaveFormat::Bmp, "cg/plain", "cg/plain.bmp"},
        {SaveFormat::Jpeg, "cg/photo.JPG", "cg/photo.JPG"},
        {SaveFormat::Webp, "cg/web.png", "cg/web.png.webp"},
    };
    Picture src = pattern(12, 9, false);
    for (const Case& c : cases) {
        EXPECT_EQ(path_with_extension((root_ / c.given).string(), c.format), (root_ / c.written).string());
        ASSERT_TRUE(save_image((root_ / c.given).string(), src, c.format, -1)) << c.given;
        EXPECT_TRUE(fs::exists(root_ / c.written)) << c.written;
    }
    // Saved files load back through the file service.
    Picture back;
    // Different case and no extension still find "cg/shot.png".
    ASSERT_TRUE(load_image("CG/Shot", back));
    EXPECT_TRUE(same_pixels(src, back));
    // Backslash separators are accepted too.
    ASSERT_TRUE(load_image("cg\\plain.bmp", back));
    // The 24-bit BMP comes back with alpha 255, matching the opaque source.
    EXPECT_TRUE(same_pixels(src, back));  // 24-bit BMP: alpha 255 comes back
    // A name that finds nothing is the empty picture, not an error.
    ASSERT_TRUE(load_image("cg\\missing", back));
    EXPECT_EQ(back.width(), 1);
    EXPECT_EQ(back.height(), 1);
    EXPECT_FALSE(back.has_alpha());
    EXPECT_EQ(back.pixel(0, 0), kTransparentPixel);
    EXPECT_FALSE(error_state().errorReported);
    // A file that cannot be created is shown, not written.
    EXPECT_FALSE(save_image((root_ / "no-such-folder" / "x").string(), src, SaveFormat::Png, 5));
}

// Every kind of damaged picture gives an error code with the file's name (the run then
// ends with an error), never only a message; .kcg files load by their own extension or
// without one, loose and packed.
TEST_F(ImageFiles, DamagedPicturesOfEveryKindReportACodeNamingTheFile) {
    Blob kcg;
    ASSERT_TRUE(encode_kcg(pattern(8, 6, true), KcgMethod::Zlib, kcg));
    Blob webp = encoded(pattern(8, 6, true), SaveFormat::Webp, 101);
    Blob png = encoded(pattern(8, 6, true), SaveFormat::Png, 5);
    Blob jpeg = encoded(pattern(8, 6, false), SaveFormat::Jpeg, 90);
    // A 24-bit 4 x 4 BMP whose pixels are greys rising with x.
    const Blob bmp = make_bmp(24, 4, 4, [](int x, int) { return static_cast<std::uint32_t>(x) * 0x10101u; });
    auto cut = [](Blob b) { b.resize(b.size() / 2); return b; };
    auto with_u32 = [](Blob b, std::size_t at, std::uint32_t v) { store_u32(b.data() + at, v); return b; };
    // Flips two adjacent bytes; at 66 that is 56 + 10, inside part 1, as in the container test.
    auto flipped = [](Blob b, std::size_t at) { b[at] ^= 0xFF; b[at + 1] ^= 0xFF; return b; };
    struct Case {
        const char* file;
        Blob data;
        ErrorCode code;
        const char* detail;  // part of the message, or nullptr
    } cases[] = {
        {"bmp-empty.bmp", with_u32(with_u32(bmp, 18, 0), 22, 0), kErrBmpEmpty, "width 0, height 0"},
        {"bmp-negative.bmp", with_u32(bmp, 18, static_cast<std::uint32_t>(-4)), kErrBmpEmpty, "width -4, height 4"},
        {"bmp-offset.bmp", with_u32(bmp, 10, 4), kErrBmpOffset, nullptr},
        {"png-cut.png", cut(png), kErrPng, nullptr},
        {"jpeg-cut.jpg", Blob(jpeg.begin(), jpeg.begin() + 100), kErrJpeg, nullptr},
        {"gif-cut.gif", Blob{'G', 'I', 'F', '8', '9', 'a', 1}, kErrGif, nullptr},
        {"webp-signature.webp", with_u32(webp, 8, 0x45564157), kErrWebp, "File Check Error."},
        {"webp-cut.webp", cut(webp), kErrWebp, nullptr},
        {"kcg-signature.kcg", with_u32(kcg, 0, 0), kErrKcg, "File Check Error."},
        {"kcg-part.kcg", flipped(kcg, 66), kErrKcg, "Uncompress Status Error 1."},
    };
    // The texts come from the title's error table: here one that shows both arguments.
    int slot = 0;
    // Every code used gets the format "[%s] %s", so both arguments show in the captured text.
    for (const Case& c : cases) set_error_table_entry(slot++, c.code, "[%s] %s");
    for (const Case& c : cases) {
        write_file("cg/" + std::string(c.file), c.data);
        // State is reset per file so errorReported starts false each time.
        reset_engine_state();
        // Resetting engine state may clear the folders, so they are set again.
        process().exeFolder = file_sources().workFolder = root_.string() + "/";
        Picture p;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(load_image("cg\\" + std::string(c.file), p)) << c.file;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(error_state().errorReported) << c.file;
        EXPECT_NE(err.find("error " + std::to_string(c.code)), std::string::npos) << c.file << ": " << err;
        EXPECT_NE(err.find(c.file), std::string::npos) << c.file << ": " << err;
        if (c.detail != nullptr) {
            EXPECT_NE(err.find(c.detail), std::string::npos) << c.file << ": " << err;
        }
    }
    // The table entries are removed so that no later test sees these formats.
    clear_error_table();
}

TEST_F(ImageFiles, KcgFilesLoadWithOrWithoutTheirExtensionLooseAndPacked) {
    const Picture src = pattern(9, 7, true);
    Blob kcg;
    ASSERT_TRUE(encode_kcg(src, KcgMethod::Zlib, kcg));
    write_file("cg/face.kcg", kcg);
    std::string problem;
    // As kvpack create writes it: the type comes from the name.
    ASSERT_TRUE(pack::write_pack_file((root_ / "data.kpf").string(), {{"ev\\packed.kcg", "", kcg}}, {}, problem)) << problem;
    // The pack index must build with result 0 before packed names can load.
    ASSERT_EQ(build_pack_index(), 0);
    // Names with and without the extension, in other case and with either separator, loose and
    // packed.
    for (const char* name : {"cg/face", "cg/face.kcg", "CG\\FACE.KCG", "ev/packed", "ev\\packed.kcg"}) {
        Picture back;
        ASSERT_TRUE(load_image(name, back)) << name;
        EXPECT_TRUE(same_pixels(src, back)) << name << ": " << back.width() << " x " << back.height();
    }
    EXPECT_FALSE(error_state().errorReported);
    // Drops the pack so that no later test finds its entry.
    pack_reset();
}

// ---- cell strips ------------------------------------------------------------------------

TEST(ImageCellStrip, UnscramblesCellsClampsIndicesAndAppliesTheAlphaImage) {
    // Cells of 16 x 8 and 8 x 16; each mask is black where x < 4 and white elsewhere.
    Picture cells[2] = {pattern(16, 8, false), pattern(8, 16, false)};
    Picture masks[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(masks[i].allocate(cells[i].width(), cells[i].height()).ok());
        for (int y = 0; y < masks[i].height(); ++y)
            for (int x = 0; x < masks[i].width(); ++x) masks[i].set_pixel(x, y, x < 4 ? 0xFF000000u : 0xFFFFFFFFu);
    }
    Blob file;
    // A 32-byte header of eight words; the test reads 2 back as the count and 11 and 33 as header
    // values 0 and 2.
    for (std::uint32_t w : {0u, 0u, 2u, 1u, 11u, 22u, 33u, 0u}) put32(file, w);
    Blob images[4];
    for (int i = 0; i < 2; ++i) {
        images[i * 2] = encoded(cells[i], SaveFormat::Jpeg, 100);
        images[i * 2 + 1] = encoded(masks[i], SaveFormat::Jpeg, 100);
    }
    // Images start after the header and a 24-byte table: two offsets, two colour sizes and two
    // alpha sizes.
    std::uint32_t offset = 32 + 24;
    Blob table;
    for (int i = 0; i < 2; ++i) {
        // Each cell's offset points at its colour image; its alpha image follows right after.
        put32(table, offset);
        offset += static_cast<std::uint32_t>(images[i * 2].size() + images[i * 2 + 1].size());
    }
    for (int i = 0; i < 2; ++i) put32(table, static_cast<std::uint32_t>(images[i * 2].size()));
    for (int i = 0; i < 2; ++i) put32(table, static_cast<std::uint32_t>(images[i * 2 + 1].size()));
    file.insert(file.end(), table.begin(), table.end());
    for (Blob& b : images) {
        // Images are stored scrambled, so loading must unscramble them before decoding.
        scramble_cell_image(b);
        file.insert(file.end(), b.begin(), b.end());
    }

    CellStrip strip;
    ASSERT_TRUE(strip.load(file).ok());
    EXPECT_EQ(strip.count(), 2);
    EXPECT_EQ(strip.header_value(0), 11u);
    EXPECT_EQ(strip.header_value(2), 33u);
    struct Case {
        int index, cell;
    } cases[] = {{-5, 0}, {0, 0}, {1, 1}, {7, 1}};
    for (const Case& c : cases) {
        Picture p;
        ASSERT_TRUE(strip.show(c.index, p).ok()) << c.index;
        ASSERT_EQ(p.width(), cells[c.cell].width()) << c.index;
        EXPECT_TRUE(p.has_alpha());
        EXPECT_EQ(p.pixel(0, 0), kTransparentPixel);        // alpha image black: transparent
        // JPEG is lossy, so a white mask only needs to give alpha at least 0xF0.
        EXPECT_GE(p.pixel(5, 1) >> 24, 0xF0u);               // alpha image white: opaque
    }

    // Damage: a code of its own, with the file and the cell.
    Blob bad = file;
    // Cell 0's offset is the first table word, at 32.
    store_u32(bad.data() + 32, 0xFFFFFF00u);  // cell 0 beyond the file
    EXPECT_EQ(strip.load(bad).code, kErrCellStrip);
    // 40 bytes end inside the offset table.
    EXPECT_EQ(strip.load(Blob(file.begin(), file.begin() + 40)).code, kErrCellStrip);
    Blob broken = file;
    // The load still succeeds; the damage only shows when the cell is decoded, with the name given
    // to load in the detail.
    for (std::size_t i = 0; i < 32; ++i) broken[32 + 24 + i] ^= 0x55;  // the start of cell 0's colour image
    ASSERT_TRUE(strip.load(broken, "walk.kcs").ok());
    Picture p;
    const Status s = strip.show(0, p);
    EXPECT_EQ(s.code, kErrCellStrip);
    EXPECT_EQ(s.detail, "walk.kcs: cell 0: the colour image is damaged");
}

}  // namespace
}  // namespace kv::image
