// PNG through libpng's simplified interface, which keeps its error recovery inside
// the library: nothing unwinds through our frames.
#include <png.h>

#include <cstring>

#include "graphics/image/codecs.h"

namespace kv::image {

Status decode_png(Bytes data, Picture& out) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    // Only the header is parsed here, so the picture can be allocated from its size before any
    // pixels are read.
    if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) {
        png_image_free(&img);
        return Status::error(kErrPng);
    }
    if (img.width > static_cast<png_uint_32>(kMaxSide) || img.height > static_cast<png_uint_32>(kMaxSide)) {
        png_image_free(&img);
        return Status::error(kErrTooLarge);
    }
    // This must be read before the next line replaces format. A source without an alpha channel is
    // still read as BGRA but ends up marked opaque.
    const bool opaque = (img.format & PNG_FORMAT_FLAG_ALPHA) == 0;
    img.format = PNG_FORMAT_BGRA;
    Status s = out.allocate(static_cast<int>(img.width), static_cast<int>(img.height), false);
    if (!s.ok()) {
        png_image_free(&img);
        return s;
    }
    // No background colour or colormap is passed, and the rows land at the picture's stride.
    if (!png_image_finish_read(&img, nullptr, out.pixels(), static_cast<png_int_32>(out.stride()), nullptr)) {
        png_image_free(&img);
        return Status::error(kErrPng);
    }
    out.set_has_alpha(!opaque);
    return {};
}


}  // namespace kv::image
