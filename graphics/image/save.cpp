// Writing a picture as a BMP, PNG, JPEG or WebP file.
#include <cstdio>

#include "base/file_io.h"
#include "base/text.h"
#include "graphics/image/codec_glue.h"
#include "graphics/image/codecs.h"

namespace kv::image {

namespace {

// Output sink for kv_png_encode_bgra: each chunk is appended to the vector passed as context.
int append_bytes(void* context, const unsigned char* data, std::size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    out->insert(out->end(), data, data + length);
    return 0;
}

const char* extension_of(SaveFormat f) {
    switch (f) {
        case SaveFormat::Bmp: return ".bmp";
        case SaveFormat::Png: return ".png";
        case SaveFormat::Jpeg: return ".jpg";
        case SaveFormat::Webp: return ".webp";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

std::string create_error(SaveFormat f) {
    switch (f) {
        case SaveFormat::Png: return "[SavePNG] File Create Error.\r\n\r\n%s";
        case SaveFormat::Webp: return "[SaveWEBP] File Create Error.\r\n\r\n%s";
        default: return "File Create Error.";
    }
}

// Only the characters of s are lowered, so tail must already be lowercase, as every extension_of
// result is. For example, "shot.PNG" matches ".png".
bool ends_with_ignoring_case(std::string_view s, std::string_view tail) {
    if (s.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char a = s[s.size() - tail.size() + i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != tail[i]) return false;
    }
    return true;
}

}  // namespace

Status encode_png(const Picture& p, int level, std::vector<std::uint8_t>& out) {
    out.clear();
    if (kv_png_encode_bgra(p.pixels(), p.width(), p.height(), p.stride(), p.has_alpha() ? 1 : 0, level, append_bytes,
                           &out) != 0) {
        return Status::shown("[SavePNG] Encode Error.");
    }
    return {};
}

// Mirrors the fallbacks encode uses when the level is out of range.
int default_level(SaveFormat f) {
    switch (f) {
        case SaveFormat::Png: return 5;
        case SaveFormat::Jpeg:
        case SaveFormat::Webp: return 90;
        case SaveFormat::Bmp: return 0;
    }
    return 0;
}

Status encode(const Picture& p, SaveFormat format, int level, std::vector<std::uint8_t>& out) {
    if (p.empty()) return Status::shown("File Create Error.");
    switch (format) {
        case SaveFormat::Bmp: return encode_bmp(p, out);
        // Out-of-range levels fall back: PNG uses 0..9 or else 5, JPEG 1..100 or else 90, and WebP
        // 0..101 or else 90, where 101 makes encode_rows switch to lossless.
        case SaveFormat::Png: return encode_png(p, level >= 0 && level <= 9 ? level : 5, out);
        case SaveFormat::Jpeg: return encode_jpeg(p, level >= 1 && level <= 100 ? level : 90, out);
        case SaveFormat::Webp: return encode_webp(p, level >= 0 && level <= 101 ? level : 90, out);
    }
    return Status::shown("File Create Error.");
}

std::string path_with_extension(std::string_view path, SaveFormat format) {
    std::string out(path);
    // An existing extension of another kind is kept rather than replaced: "shot.jpeg" saved as
    // JPEG becomes "shot.jpeg.jpg".
    if (!ends_with_ignoring_case(path, extension_of(format))) out += extension_of(format);
    return out;
}

// Both failures are reported against the final path, including its extension. Nothing is written
// when encoding fails, and a write failure uses the format's create_error message.
bool save_image(const std::string& path, const Picture& p, SaveFormat format, int level) {
    const std::string target = path_with_extension(path, format);
    std::vector<std::uint8_t> bytes;
    Status s = encode(p, format, level, bytes);
    if (!s.ok()) {
        report(s, target);
        return false;
    }
    if (!write_whole_file(target, bytes)) {
        report(Status::shown(create_error(format)), target);
        return false;
    }
    return true;
}

}  // namespace kv::image
