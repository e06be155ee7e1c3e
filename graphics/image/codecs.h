#pragma once
// The encoders behind image::encode, one per format.
#include <vector>

#include "graphics/image/image.h"

namespace kv::image {

Status encode_bmp(const Picture& p, std::vector<std::uint8_t>& out);
Status encode_png(const Picture& p, int level, std::vector<std::uint8_t>& out);
Status encode_jpeg(const Picture& p, int quality, std::vector<std::uint8_t>& out);
// quality 0..100, or 101 for lossless.
Status encode_webp(const Picture& p, int quality, std::vector<std::uint8_t>& out);
// Whether a WebP file's bitstream carries alpha (false when it cannot be read).
bool webp_has_alpha(Bytes data);
// Encodes rows of BGRA pixels (stride width * 4) as a lossless WebP image.
bool encode_webp_lossless_rows(const std::uint8_t* bgra, int width, int height, std::vector<std::uint8_t>& out);

}  // namespace kv::image
