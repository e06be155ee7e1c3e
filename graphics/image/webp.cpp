// WebP through libwebp: decoding straight into the picture, encoding with the
// slowest, best method.
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstring>

#include "graphics/image/codecs.h"

namespace kv::image {

Status decode_webp(Bytes data, Picture& out) {
    // A WebP file is a RIFF container: at least 12 bytes, with "RIFF" at offset 0 and "WEBP" at
    // offset 8, checked before libwebp parses anything.
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 || std::memcmp(data.data() + 8, "WEBP", 4) != 0) {
        return Status::damaged(kErrWebp, "File Check Error.");
    }
    int w = 0, h = 0;
    if (!WebPGetInfo(data.data(), data.size(), &w, &h)) return Status::damaged(kErrWebp, "File Check Error.");
    if (w > kMaxSide || h > kMaxSide) return Status::error(kErrTooLarge);
    Status s = out.allocate(w, h, false);
    if (!s.ok()) return s;
    // The byte count libwebp may write: the whole picture at its row stride.
    const std::size_t size = out.stride() * static_cast<std::size_t>(h);
    if (WebPDecodeBGRAInto(data.data(), data.size(), out.pixels(), size, static_cast<int>(out.stride())) == nullptr) {
        return Status::damaged(kErrWebp, "the image data is damaged");
    }
    // The flag is set whatever the stream holds; webp_has_alpha answers that question separately
    // from the stream's features.
    out.set_has_alpha(true);
    return {};
}

bool webp_has_alpha(Bytes data) {
    WebPBitstreamFeatures f;
    return WebPGetFeatures(data.data(), data.size(), &f) == VP8_STATUS_OK && f.has_alpha != 0;
}

namespace {

int append_to_vector(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(picture->custom_ptr);
    out->insert(out->end(), data, data + size);
    // libwebp treats a writer result of 0 as failure, so returning 1 keeps the encode going.
    return 1;
}

bool encode_rows(const std::uint8_t* bgra, int width, int height, int stride, int quality,
                 std::vector<std::uint8_t>& out) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) return false;
    config.method = 6;
    // Any quality above 100, such as the 101 from encode_webp_lossless_rows, selects lossless at
    // full quality instead of lossy encoding.
    if (quality > 100) {
        config.lossless = 1;
        config.exact = 1;  // transparent pixels keep their colour
        config.quality = 100;
    } else {
        config.quality = static_cast<float>(quality);
    }
    WebPPicture pic;
    if (!WebPPictureInit(&pic)) return false;
    // Lossless encoding uses ARGB storage, while the lossy path has the import convert the rows to
    // YUV.
    pic.use_argb = config.lossless;
    pic.width = width;
    pic.height = height;
    if (!WebPPictureImportBGRA(&pic, bgra, stride)) {
        WebPPictureFree(&pic);
        return false;
    }
    // out is cleared only once the import has succeeded, so a failed import leaves it untouched.
    // The writer then appends the whole stream to it.
    out.clear();
    pic.writer = append_to_vector;
    pic.custom_ptr = &out;
    const bool ok = WebPEncode(&config, &pic) != 0;
    WebPPictureFree(&pic);
    return ok;
}

}  // namespace

Status encode_webp(const Picture& p, int quality, std::vector<std::uint8_t>& out) {
    if (!encode_rows(p.pixels(), p.width(), p.height(), static_cast<int>(p.stride()), quality, out)) {
        return Status::shown("エンコードエラー.");
    }
    return {};
}

bool encode_webp_lossless_rows(const std::uint8_t* bgra, int width, int height, std::vector<std::uint8_t>& out) {
    // Rows are tightly packed, with a stride of exactly width*4 bytes.
    return encode_rows(bgra, width, height, width * 4, 101, out);
}

}  // namespace kv::image
