// JPEG through libjpeg-turbo (the calls that may fail live in codec_glue.c).
#include <cstdlib>

#include "graphics/image/codec_glue.h"
#include "graphics/image/codecs.h"

namespace kv::image {

// kv_jpeg_open reads the header and reports the size and component count. Only grey (1) or colour
// (3) sources of at least 1x1 with no side above kMaxSide are accepted. Each exit after a
// successful open closes the decoder first.
Status decode_jpeg(Bytes data, Picture& out) {
    int w = 0, h = 0, components = 0;
    kv_jpeg_dec* d = kv_jpeg_open(data.data(), data.size(), &w, &h, &components);
    if (d == nullptr) return Status::error(kErrJpeg);
    if (w > kMaxSide || h > kMaxSide) {
        kv_jpeg_close(d);
        return Status::error(kErrTooLarge);
    }
    if (w < 1 || h < 1 || (components != 1 && components != 3)) {
        kv_jpeg_close(d);
        return Status::error(kErrJpeg);
    }
    Status s = out.allocate(w, h, false);
    if (!s.ok()) {
        kv_jpeg_close(d);
        return s;
    }
    // The glue writes BGRA rows at the picture's stride, and any nonzero result is a failure.
    const int r = kv_jpeg_read_bgra(d, out.pixels(), out.stride());
    kv_jpeg_close(d);
    if (r != 0) return Status::error(kErrJpeg);
    return {};
}

Status encode_jpeg(const Picture& p, int quality, std::vector<std::uint8_t>& out) {
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    if (kv_jpeg_encode_bgra(p.pixels(), p.width(), p.height(), p.stride(), quality, &buf, &size) != 0) {
        return Status::shown("File Create Error.");
    }
    // The glue owns buf, so it is copied into out before kv_free releases it.
    out.assign(buf, buf + size);
    kv_free(buf);
    return {};
}

}  // namespace kv::image
