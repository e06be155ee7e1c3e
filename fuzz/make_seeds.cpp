// Writes the tiny seed corpus of the fuzz targets: make_seeds DIR (normally fuzz/corpus).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/reader.h"
#include "graphics/image/image.h"

namespace {

namespace fs = std::filesystem;
using Blob = std::vector<std::uint8_t>;
using namespace kv::image;

// The directory tree is created first. A file that cannot be opened is skipped silently, so one
// failed seed does not stop the rest.
void write(const fs::path& dir, const std::string& name, const Blob& b) {
    fs::create_directories(dir);
    std::FILE* f = std::fopen((dir / name).c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

// Each pixel puts x * 80 in the top byte (or 0xFF when opaque), x * 60 in bits 16-23, y * 60 in
// bits 8-15 and 0x40 in the low byte. For example, with alpha at x 2, y 1 the pixel is 0xA0783C40.
Picture picture(int w, int h, bool alpha) {
    Picture p;
    (void)p.allocate(w, h);
    p.set_has_alpha(alpha);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.set_pixel(x, y, (alpha ? static_cast<std::uint32_t>(x * 80) : 0xFFu) << 24 |
                                  static_cast<std::uint32_t>(x * 60 << 16 | y * 60 << 8 | 0x40));
    return p;
}

Blob bmp(int bits) {
    const int w = 3, h = 2;
    // Each row is padded to a multiple of 4 bytes. For example, at 24 bits (3 * 24 + 31) / 32 * 4
    // = 12 bytes, and at 1 bit the row is 4 bytes.
    const std::size_t stride = ((static_cast<std::size_t>(w) * bits + 31) / 32) * 4;
    // The palette has 4 bytes for each of the 2^bits entries, so 8 bits gives 1024 bytes and 4
    // bits gives 64. Depths above 8 have no palette.
    const std::size_t palette = bits <= 8 ? (std::size_t{4} << bits) : 0;
    // The 54 bytes are the 14-byte file header plus the 40-byte info header that the stores below
    // fill in.
    Blob b(54 + palette + stride * h, 0);
    b[0] = 'B';
    b[1] = 'M';
    kv::store_u32(&b[2], static_cast<std::uint32_t>(b.size()));
    kv::store_u32(&b[10], static_cast<std::uint32_t>(54 + palette));
    kv::store_u32(&b[14], 40);
    kv::store_u32(&b[18], w);
    kv::store_u32(&b[22], h);
    kv::store_u16(&b[26], 1);
    kv::store_u16(&b[28], static_cast<std::uint16_t>(bits));
    // Palette and pixel bytes are i * 37 cut to one byte, so the content varies from byte to byte.
    for (std::size_t i = 54; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 37);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_seeds DIR\n", stderr);
        return 2;
    }
    const fs::path dir = argv[1];
    // One BMP is written per bit depth, each 3 by 2 pixels.
    for (int bits : {1, 4, 8, 24, 32}) write(dir / "bmp", std::to_string(bits) + ".bmp", bmp(bits));
    // 2 x 2 GIFs: plain, with a transparent index, interlaced, and two frames.
    const Blob head{'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    const Blob frame{0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0x00, 2, 2, 0x44, 0x01, 0};  // clear, 0, 1, end
    const Blob gce{0x21, 0xF9, 4, 1, 0, 0, 1, 0};
    // Each GIF is assembled from the header and frame bytes above and ends with one closing byte.
    Blob plain = head;
    plain.insert(plain.end(), frame.begin(), frame.end());
    plain.push_back(0x3B);
    write(dir / "gif", "plain.gif", plain);
    // The extension is placed before the frame, so it belongs to that image.
    Blob transparent = head;
    transparent.insert(transparent.end(), gce.begin(), gce.end());
    transparent.insert(transparent.end(), frame.begin(), frame.end());
    transparent.push_back(0x3B);
    write(dir / "gif", "transparent.gif", transparent);
    Blob two = head;
    Blob interlaced = frame;
    // Only the copy's byte 9 changes, so the second frame of two-frames.gif is still the plain
    // one.
    interlaced[9] = 0x40;
    two.insert(two.end(), interlaced.begin(), interlaced.end());
    // A small extra block sits between the two frames.
    two.insert(two.end(), {0x21, 0xFE, 1, 'c', 0});
    two.insert(two.end(), frame.begin(), frame.end());
    two.push_back(0x3B);
    write(dir / "gif", "two-frames.gif", two);

    Blob out;
    for (bool alpha : {false, true}) {
        const Picture p = picture(4, 3, alpha);
        const std::string tag = alpha ? "alpha" : "opaque";
        // A seed is written only when encode reports ok.
        if (encode(p, SaveFormat::Png, 9, out).ok()) write(dir / "png", tag + ".png", out);
        // The file names tag quality 101 as lossless and 50 as lossy.
        if (encode(p, SaveFormat::Webp, 101, out).ok()) write(dir / "webp", tag + "-lossless.webp", out);
        if (encode(p, SaveFormat::Webp, 50, out).ok()) write(dir / "webp", tag + "-lossy.webp", out);
    }
    const Picture opaque = picture(8, 8, false);
    if (encode(opaque, SaveFormat::Jpeg, 50, out).ok()) write(dir / "jpeg", "small.jpg", out);
    const char* methods[] = {"stored", "zlib", "fast", "webp"};
    // The names in methods follow the values 0 to 3 cast to KcgMethod, so the two must stay in the
    // same order.
    for (int m = 0; m < 4; ++m) {
        if (encode_kcg(picture(3, 3, true), static_cast<KcgMethod>(m), out)) write(dir / "kcg", std::string(methods[m]) + ".kcg", out);
    }
    // A strip of one cell with an alpha image, both the JPEG above, scrambled.
    Blob jpeg;
    if (encode(opaque, SaveFormat::Jpeg, 50, jpeg).ok()) {
        // The blob holds a 32-byte header followed by one 12-byte cell entry.
        Blob strip(32 + 12, 0);
        kv::store_u32(&strip[8], 1);
        kv::store_u32(&strip[12], 1);
        // The cell's data starts at 44, which is 32 + 12, right after the entry. Both sizes stored
        // next are the JPEG length.
        kv::store_u32(&strip[32], 44);
        kv::store_u32(&strip[36], static_cast<std::uint32_t>(jpeg.size()));
        kv::store_u32(&strip[40], static_cast<std::uint32_t>(jpeg.size()));
        Blob scrambled = jpeg;
        scramble_cell_image(scrambled);
        strip.insert(strip.end(), scrambled.begin(), scrambled.end());
        // The scrambled image is appended twice, at offset 44 and again at 44 plus its length.
        strip.insert(strip.end(), scrambled.begin(), scrambled.end());
        write(dir / "cellstrip", "one-cell.bin", strip);
    }
    return 0;
}
