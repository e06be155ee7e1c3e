// BMP files: 1, 4 and 8 bits through the palette, 24-bit BGR and 32-bit BGRA, stored
// bottom-up with rows padded to four bytes. Saving writes 24-bit files.
#include <cstring>
#include <string>

#include "base/reader.h"
#include "graphics/image/image.h"

namespace kv::image {

namespace {

// The file header is 14 bytes. The palette starts after the information header, which is taken as
// at least 40 bytes, so a 40-byte header puts it at byte 54.
constexpr std::size_t kFileHeader = 14;
constexpr std::size_t kInfoHeader = 40;

}  // namespace

Status decode_bmp(Bytes data, Picture& out) {
    Reader r(data);
    if (r.u8() != 'B' || r.u8() != 'M' || !r.ok()) return Status::error(kErrBmpSignature);
    // Skips the file size and the reserved word to reach the pixel-data offset at byte 10; the
    // fields read next sit at bytes 14 to 49.
    r.skip(8);
    const std::uint32_t offset = r.u32();
    const std::uint32_t infoSize = r.u32();
    const std::int32_t width = r.i32();
    const std::int32_t height = r.i32();
    r.skip(2);  // planes
    const int bits = r.u16();
    const std::uint32_t compression = r.u32();
    r.skip(12);  // image size, resolution
    const std::uint32_t coloursUsed = r.u32();
    if (!r.ok()) return Status::error(kErrBmpOffset);
    if (offset <= 10) return Status::error(kErrBmpOffset);
    // A zero height or a non-positive width is reported as damaged with both numbers. A negative
    // height, which means top-down rows, is refused after the size test.
    if (width < 1 || height == 0) {
        return Status::damaged(kErrBmpEmpty, "width " + std::to_string(width) + ", height " + std::to_string(height));
    }
    if (width > kMaxSide || height > kMaxSide) return Status::error(kErrTooLarge);
    if (height < 0) return Status::error(kErrBmpTopDown);
    if ((bits == 4 || bits == 8) && compression != 0) return Status::error(kErrBmpCompressed);

    // The palette follows the information header.
    std::uint32_t palette[256];
    std::size_t entries = 0;
    if (bits == 1 || bits == 4 || bits == 8) {
        // With no count given the full table is assumed, so 4 bits gives 16 entries; larger counts
        // are cut to 256.
        entries = coloursUsed != 0 ? coloursUsed : (1u << bits);
        if (entries > 256) entries = 256;
        const std::size_t at = kFileHeader + (infoSize < kInfoHeader ? kInfoHeader : infoSize);
        Reader pr = r.sub(at, entries * 4);
        if (!pr.ok()) return Status::error(kErrBmpOffset);
        for (std::size_t i = 0; i < entries; ++i) {
            const std::uint32_t bgr = pr.u32();
            // The unused fourth byte of each B, G, R entry is replaced with opaque alpha.
            palette[i] = (bgr & 0x00FFFFFFu) | 0xFF000000u;
        }
        // Indices beyond the stored entries read opaque black.
        for (std::size_t i = entries; i < 256; ++i) palette[i] = 0xFF000000u;
    }

    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    // Rows are padded to four bytes: width 5 at 24 bits needs 15 bytes and takes 16, and at 4 bits
    // its 3 bytes become 4.
    const std::size_t srcStride = ((w * static_cast<std::size_t>(bits) + 31) / 32) * 4;
    const bool decodable = bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
    // Testing offset first keeps data.size() - offset from wrapping.
    if (decodable && (offset > data.size() || srcStride * h > data.size() - offset)) {
        return Status::error(kErrBmpOffset);
    }
    Status s = out.allocate(width, height);
    if (!s.ok()) return s;
    if (!decodable) return {};  // other depths: the picture is sized, nothing is drawn

    for (std::size_t y = 0; y < h; ++y) {
        // Rows are stored bottom-up, so with h of 3, output row 0 reads stored row 2.
        const std::uint8_t* src = data.data() + offset + (h - 1 - y) * srcStride;
        std::uint8_t* dst = out.row(static_cast<int>(y));
        switch (bits) {
            case 32: std::memcpy(dst, src, w * 4); break;
            case 24:
                for (std::size_t x = 0; x < w; ++x) {
                    dst[x * 4] = src[x * 3];
                    dst[x * 4 + 1] = src[x * 3 + 1];
                    dst[x * 4 + 2] = src[x * 3 + 2];
                    dst[x * 4 + 3] = 255;
                }
                break;
            default: {
                // Pixels are packed from the high bits: at 4 bits, x 3 is the low nibble of byte
                // 1, and at 1 bit, x 0 is bit 7.
                const unsigned perByte = 8u / static_cast<unsigned>(bits);
                const unsigned mask = (1u << bits) - 1;
                for (std::size_t x = 0; x < w; ++x) {
                    const unsigned shift = 8u - static_cast<unsigned>(bits) * (1u + static_cast<unsigned>(x % perByte));
                    const unsigned index = (src[x / perByte] >> shift) & mask;
                    store_u32(dst + x * 4, palette[index]);
                }
                break;
            }
        }
    }
    // Palette and 24-bit pixels were made opaque, so only 32-bit files carry alpha.
    out.set_has_alpha(bits == 32);
    return {};
}

Status encode_bmp(const Picture& p, std::vector<std::uint8_t>& out) {
    const std::size_t w = static_cast<std::size_t>(p.width());
    const std::size_t h = static_cast<std::size_t>(p.height());
    const std::size_t stride = (w * 3 + 3) & ~std::size_t{3};
    const std::size_t dataSize = stride * h;
    // Writes a 54-byte header and 24-bit rows padded to four bytes (16 bytes for width 5).
    // Compression, resolution and the padding stay zero from assign.
    out.assign(54 + dataSize, 0);
    std::uint8_t* o = out.data();
    o[0] = 'B';
    o[1] = 'M';
    store_u32(o + 2, static_cast<std::uint32_t>(54 + dataSize));
    store_u32(o + 10, 54);
    store_u32(o + 14, 40);
    store_u32(o + 18, static_cast<std::uint32_t>(w));
    store_u32(o + 22, static_cast<std::uint32_t>(h));
    store_u16(o + 26, 1);
    store_u16(o + 28, 24);
    store_u32(o + 34, static_cast<std::uint32_t>(dataSize));
    // A positive height marks bottom-up rows, so the file's first row is the picture's last, and
    // each pixel's alpha byte is dropped.
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* src = p.row(static_cast<int>(h - 1 - y));
        std::uint8_t* dst = o + 54 + y * stride;
        for (std::size_t x = 0; x < w; ++x) {
            dst[x * 3] = src[x * 4];
            dst[x * 3 + 1] = src[x * 4 + 1];
            dst[x * 3 + 2] = src[x * 4 + 2];
        }
    }
    return {};
}

}  // namespace kv::image
