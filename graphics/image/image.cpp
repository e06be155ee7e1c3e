// Pictures and the decoder dispatch by file type.
#include "graphics/image/image.h"

#include <cstring>
#include <new>

#include "archive/file_type.h"
#include "base/reader.h"
#include "base/sjis.h"
#include "core/errors.h"
#include "graphics/image/character_bridge.h"
#include "graphics/image/codecs.h"

namespace kv::image {

std::size_t Picture::buffer_size_for(int width, int height) {
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    // The buffer is one spare row, the pixel rows, and 4 bytes more. For 3 x 2 this is 12 + 24 + 4
    // = 40 bytes.
    return row + row * static_cast<std::size_t>(height) + 4;
}

std::uint32_t Picture::pixel(int x, int y) const { return load_u32(row(y) + static_cast<std::size_t>(x) * 4); }

void Picture::set_pixel(int x, int y, std::uint32_t bgra) { store_u32(row(y) + static_cast<std::size_t>(x) * 4, bgra); }

Status Picture::allocate(int width, int height, bool clear) {
    // Both sides must be from 1 to kMaxSide. A refusal returns before any member changes.
    if (width > kMaxSide || width < 1 || height < 1 || height > kMaxSide) {
        return Status::shown(format_message("ＣＧサイズが大きすぎます。X=%d, Y=%d", {width, height}), kErrBuffer);
    }
    const std::size_t need = buffer_size_for(width, height);
    // A new zeroed block replaces the buffer only when the current one is too small. capacity_
    // records its size for later reuse.
    if (pixels_ == nullptr || capacity_ < need) {
        pixel::PixelBytes fresh = pixel::zeroed_bytes(need);
        if (fresh == nullptr) {
            return Status::shown(format_message("メモリ確保エラーです。[%%s](%d, %d)", {width, height}), kErrBuffer);
        }
        pixels_ = std::move(fresh);
        capacity_ = need;
        width_ = width;
        height_ = height;
        return {};  // zero already
    }
    width_ = width;
    height_ = height;
    // A reused buffer always gets the tail after the pixels zeroed, even without clear, so the
    // spare row and pixel stay zero.
    const std::size_t pixelBytes = stride() * static_cast<std::size_t>(height);
    if (clear) {
        std::memset(pixels_.get(), 0, need);
    } else {
        std::memset(pixels_.get() + pixelBytes, 0, need - pixelBytes);
    }
    return {};
}

void apply_transparent_colour(Picture& p) {
    if (p.empty()) return;
    const std::size_t n = static_cast<std::size_t>(p.width()) * static_cast<std::size_t>(p.height());
    std::uint8_t* px = p.pixels();
    for (std::size_t i = 0; i < n; ++i, px += 4) {
        // The whole pixel, colour included, becomes kTransparentPixel.
        if (px[3] == 0) store_u32(px, kTransparentPixel);
    }
}

void make_empty(Picture& p) {
    (void)p.allocate(1, 1);
    p.set_has_alpha(false);
    p.set_pixel(0, 0, kTransparentPixel);
}

Status refuse_psd(Bytes data) {
    // The size is read for the report's sake only; the format is not supported.
    (void)data;
    return Status::error(kErrPsd);
}

Status decode(Bytes data, std::uint8_t type, Picture& out, std::vector<GifFrame>* frames) {
    // Reset first so that a decoder which never sets alpha leaves the picture without it.
    out.set_has_alpha(false);
    Status s;
    switch (type) {
        case kFileBmp: s = decode_bmp(data, out); break;
        case kFilePng: s = decode_png(data, out); break;
        case kFileJpg: s = decode_jpeg(data, out); break;
        case kFileGif: s = decode_gif(data, out, frames); break;
        case kFilePsd: s = refuse_psd(data); break;
        case kFileKcg: s = decode_kcg(data, out); break;
        case kFilePsb: s = bridge::load_character(data, out); break;
        case kFileWebp: s = decode_webp(data, out); break;
        default: s = Status::error(kErrNoDecoder); break;
    }
    // PNG, JPEG and WebP pictures without alpha are opaque throughout: nothing to replace.
    const bool opaqueByFormat = ((type == kFilePng || type == kFileJpg) && !out.has_alpha()) ||
                                (type == kFileWebp && !webp_has_alpha(data));
    // After a failed decode, the picture stays as the decoder left it, and no colour pass runs.
    if (s.ok() && !opaqueByFormat) apply_transparent_colour(out);
    return s;
}

void report(const Status& s, std::string_view name) {
    // The message is a format that takes the file name. The code is then reported with the name
    // and the detail.
    if (!s.message.empty()) showMessage("", format_message(sj(s.message), {name}));
    if (s.code != 0) reportScriptErrorf(s.code, 1, {name, sj(s.detail)});
}

}  // namespace kv::image
