// Writes the pictures of the demo title (examples/demo) as PNG files into a folder:
//   demo_assets OUT_DIR
// bg.png    640 x 480 background: a vertical gradient with a grid of lighter lines
// ball.png  40 x 40 ball with a soft edge (alpha)
// star.png  32 x 32 diamond with alpha, drawn additively by the title
// rule.png  640 x 480 rule picture of the wipe: grey growing from left to right
// curtain.png 640 x 480 opaque curtain the wipe removes
// bg2.png   640 x 480 background of the second scene: warm, lighter to the right, diagonal bands
// swatch.png 64 x 64 opaque colour square, drawn in a different blend mode each
// next.png  24 x 24 downward triangle with alpha: "click to continue"
// spinner.kcs cell strip of 8 cells, 32 x 32 with alpha: a dot going round a ring of dots
// msgbox.png 620 x 136 translucent message window: rounded, darker at the bottom, a light rim
// namebox.png 150 x 34 the speaker's name plate in the same style
// msgclear.png 620 x 136 fully transparent: the page the message text is drawn on
// music.ogg 12 s of music, 44.1 kHz stereo: a 4 s intro (a slow chord), then an 8 s phrase that
//           the title loops (loop start 4000 ms)
// click.wav 300 ms, 22.05 kHz mono 16-bit: a short click, then silence
//   demo_assets --heard CAPTURE.wav
// prints the levels of a capture of the demo (kavrin --audio-out) every 250 ms and exits 0 when
// they show the music fading in, a click at the first click (frame 90) and the fade-out at the end.
//   demo_assets --same A.png B.png
// exits 0 when both files decode to the same pixels, 1 (naming the first difference) otherwise.
// The pictures are computed with integers, so they are the same on every machine (the sounds
// are not compared).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "graphics/image/image.h"
#include "tools/sound_files.h"
#include "tools/theora_files.h"

namespace {

using kv::image::Picture;

std::uint32_t bgra(int r, int g, int b, int a) {
    auto c = [](int v) { return static_cast<std::uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    return c(b) | c(g) << 8 | c(r) << 16 | c(a) << 24;
}

bool write(const std::string& dir, const char* name, Picture& p) {
    if (!kv::image::save_image(dir + "/" + name, p, kv::image::SaveFormat::Png, 9)) {
        std::fprintf(stderr, "demo_assets: cannot write %s/%s\n", dir.c_str(), name);
        return false;
    }
    return true;
}

bool read_png(const char* path, Picture& p) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return kv::image::decode_png(bytes, p).ok();
}

// The spinner: eight cells; in cell i the dot at position i of the ring is bright, the one
// before it half bright, the others faint.
bool write_spinner(const std::string& dir) {
    static const int kRing[8][2] = {{0, -10}, {7, -7}, {10, 0}, {7, 7}, {0, 10}, {-7, 7}, {-10, 0}, {-7, -7}};
    std::vector<Picture> cells(8);
    for (int i = 0; i < 8; ++i) {
        Picture& c = cells[static_cast<std::size_t>(i)];
        if (!c.allocate(32, 32).ok()) return false;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                int a = 0;
                for (int k = 0; k < 8; ++k) {
                    const int dx = 2 * x - 31 - 2 * kRing[k][0], dy = 2 * y - 31 - 2 * kRing[k][1];  // doubled, from the pixel centre
                    if (dx * dx + dy * dy > 8 * 8) continue;
                    const int level = k == i ? 255 : (k == (i + 7) % 8 ? 160 : 70);
                    if (level > a) a = level;
                }
                c.set_pixel(x, y, bgra(255, 245, 200, a));
            }
        c.set_has_alpha(true);
    }
    std::vector<std::uint8_t> file;
    const std::uint32_t values[3] = {8, 32, 32};
    if (!kv::image::encode_cell_strip(cells, true, values, 95, file)) return false;
    if (kv::write_whole_file(dir + "/spinner.kcs", file)) return true;
    std::fprintf(stderr, "demo_assets: cannot write %s/spinner.kcs\n", dir.c_str());
    return false;
}

// A translucent rounded panel of w x h: deep blue, darker towards the bottom, with a
// one-pixel light rim; corners of radius r cut with a soft edge.
void panel(Picture& p, int w, int h, int r, int alpha) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Distance outside the rounded rectangle's inner corner square, doubled.
            const int cx = x < r ? r - x : (x >= w - r ? x - (w - 1 - r) : 0);
            const int cy = y < r ? r - y : (y >= h - r ? y - (h - 1 - r) : 0);
            const int d2 = cx * cx + cy * cy;
            if (d2 > r * r) {
                p.set_pixel(x, y, bgra(0, 0, 0, 0));
                continue;
            }
            const bool rim = d2 > (r - 2) * (r - 2) || (cx == 0 && (x <= 1 || x >= w - 2)) ||
                             (cy == 0 && (y <= 1 || y >= h - 2));
            if (rim) {
                p.set_pixel(x, y, bgra(200, 220, 255, 230));
                continue;
            }
            const int shade = y * 40 / h;
            p.set_pixel(x, y, bgra(16 - shade / 4, 24 - shade / 3, 64 - shade, alpha));
        }
    p.set_has_alpha(true);
}

bool write_message_window(const std::string& dir) {
    Picture box, name, page;
    if (!box.allocate(620, 136).ok() || !name.allocate(150, 34).ok() || !page.allocate(620, 136).ok()) return false;
    panel(box, 620, 136, 12, 190);
    panel(name, 150, 34, 10, 250);
    for (int y = 0; y < 136; ++y)
        for (int x = 0; x < 620; ++x) page.set_pixel(x, y, bgra(0, 0, 0, 0));
    page.set_has_alpha(true);
    return write(dir, "msgbox", box) && write(dir, "namebox", name) && write(dir, "msgclear", page);
}

int same(const char* a, const char* b) {
    Picture pa, pb;
    if (!read_png(a, pa) || !read_png(b, pb)) {
        std::fprintf(stderr, "demo_assets: cannot read %s or %s\n", a, b);
        return 1;
    }
    if (pa.width() != pb.width() || pa.height() != pb.height()) {
        std::fprintf(stderr, "%s is %dx%d, %s %dx%d\n", a, pa.width(), pa.height(), b, pb.width(), pb.height());
        return 1;
    }
    for (int y = 0; y < pa.height(); ++y)
        for (int x = 0; x < pa.width(); ++x)
            if (pa.pixel(x, y) != pb.pixel(x, y)) {
                std::fprintf(stderr, "pixel (%d, %d): %08x, want %08x\n", x, y, pa.pixel(x, y), pb.pixel(x, y));
                return 1;
            }
    return 0;
}

}  // namespace

// The demo's music: an intro chord swelling for 4 s, then a phrase of sixteen notes over a
// bass, 8 s, which ends where it began so that the loop is seamless.
bool write_music(const std::string& dir) {
    constexpr int kRate = 44100;
    constexpr double kPi = 3.14159265358979323846;
    const int frames = kRate * 12;
    std::vector<double> left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames));
    auto note = [&](double start, double length, double hz, double level, double pan) {
        const int from = static_cast<int>(start * kRate), count = static_cast<int>(length * kRate);
        for (int i = 0; i < count && from + i < frames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double envelope = std::min(1.0, t / 0.02) * std::exp(-3.0 * t / length);
            const double v = level * envelope * (std::sin(2 * kPi * hz * t) + 0.3 * std::sin(4 * kPi * hz * t));
            left[static_cast<std::size_t>(from + i)] += v * (1 - pan);
            right[static_cast<std::size_t>(from + i)] += v * pan;
        }
    };
    // Intro: A minor, swelling.
    for (double hz : {220.0, 261.63, 329.63}) {
        for (int i = 0; i < 4 * kRate; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double v = 0.12 * std::sin(kPi * t / 4.0) * std::sin(2 * kPi * hz * t);
            left[static_cast<std::size_t>(i)] += v;
            right[static_cast<std::size_t>(i)] += v;
        }
    }
    // The phrase: sixteen notes of half a second, bass on every second.
    const double melody[16] = {440, 523.25, 659.25, 523.25, 392, 493.88, 587.33, 493.88,
                               349.23, 440, 523.25, 440, 329.63, 415.3, 493.88, 415.3};
    const double bass[8] = {110, 98, 87.31, 82.41, 110, 98, 87.31, 82.41};
    for (int k = 0; k < 16; ++k) note(4.0 + k * 0.5, 0.45, melody[k], 0.18, k % 2 == 0 ? 0.35 : 0.65);
    for (int k = 0; k < 8; ++k) note(4.0 + k * 1.0, 0.95, bass[k], 0.22, 0.5);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * 2);
    for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i) {
        samples[i * 2] = static_cast<std::int16_t>(std::clamp(left[i], -1.0, 1.0) * 20000);
        samples[i * 2 + 1] = static_cast<std::int16_t>(std::clamp(right[i], -1.0, 1.0) * 20000);
    }
    const auto ogg = kv::tools::encode_ogg(samples, 2, kRate);
    if (!ogg.empty() && kv::write_whole_file(dir + "/music.ogg", ogg)) return true;
    std::fprintf(stderr, "demo_assets: cannot write %s/music.ogg\n", dir.c_str());
    return false;
}

// The click: 40 ms of a falling tone with a sharp start, then silence up to 300 ms, so that
// the sound's end is quiet.
bool write_click(const std::string& dir) {
    constexpr int kRate = 22050;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(kRate * 3 / 10));
    for (int i = 0; i < kRate / 25; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double hz = 2400 - 20000 * t;
        samples[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(16000 * std::exp(-t * 90) * std::sin(2 * 3.14159265358979323846 * hz * t));
    }
    if (kv::write_whole_file(dir + "/click.wav", kv::tools::pcm_wav(samples, 1, kRate, 16))) return true;
    std::fprintf(stderr, "demo_assets: cannot write %s/click.wav\n", dir.c_str());
    return false;
}

// Levels of a 48 kHz 16-bit stereo capture, per 250 ms: root mean square of the left channel and
// the peak. Exits 0 when the demo was heard as it should sound.
int heard(const char* path) {
    std::vector<std::uint8_t> bytes;
    {
        std::FILE* f = std::fopen(path, "rb");
        if (f == nullptr) {
            std::fprintf(stderr, "demo_assets: cannot read %s\n", path);
            return 1;
        }
        std::uint8_t buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    if (bytes.size() < 44) return 1;
    const std::size_t frames = (bytes.size() - 44) / 4;
    auto left = [&](std::size_t i) {
        return static_cast<double>(static_cast<std::int16_t>(bytes[44 + i * 4] | (bytes[44 + i * 4 + 1] << 8)));
    };
    constexpr std::size_t kBlock = 12000;  // 250 ms
    std::vector<double> rms, peak;
    for (std::size_t b = 0; b + kBlock <= frames; b += kBlock) {
        double sum = 0, top = 0;
        for (std::size_t i = b; i < b + kBlock; ++i) {
            sum += left(i) * left(i);
            top = std::max(top, std::abs(left(i)));
        }
        rms.push_back(std::sqrt(sum / kBlock));
        peak.push_back(top);
        std::printf("%5.2f s  rms %6.0f  peak %6.0f\n", static_cast<double>(b) / 48000, rms.back(), top);
    }
    if (rms.size() < 12) return 1;
    // Blocks: 1 = 0.25 s, 3-5 = the first click, 6-7 = music alone, 8-11 = full music, last = the fade-out.
    const bool fades_in = rms[9] > 4 * rms[1];
    const bool clicks = std::max({peak[3], peak[4], peak[5]}) > 2 * std::max(peak[6], peak[7]);
    const bool fades_out = rms.back() < rms[10] / 3;
    std::printf("music fades in: %s; a click at the first click: %s; fades out at the end: %s\n", fades_in ? "yes" : "no",
                clicks ? "yes" : "no", fades_out ? "yes" : "no");
    return fades_in && clicks && fades_out ? 0 : 1;
}

// intro.ogv: the two-second clip the demo opens with (game argument "intro"): 60 pictures of
// 320 x 240 at 30 per second, a bar of light sweeping over a dark blue gradient.
bool write_intro(const std::string& dir) {
    kv::tools::ClipSettings settings;
    settings.width = 320;
    settings.height = 240;
    settings.quality = 48;
    settings.keyframeEvery = 30;
    const auto clip = kv::tools::encode_theora(settings, 60, [](int f, int x, int y) -> std::uint32_t {
        const int sweep = f * 6;  // the bar's left edge, 0 .. 354
        const int light = x >= sweep - 40 && x < sweep ? 120 - 3 * (sweep - x) : 0;
        const int r = std::min(255, 10 + y / 8 + light), g = std::min(255, 20 + y / 6 + light);
        const int b = std::min(255, 60 + y / 3 + light / 2);
        return static_cast<std::uint32_t>(r << 16 | g << 8 | b);
    });
    if (!clip.empty() && kv::write_whole_file(dir + "/intro.ogv", clip)) return true;
    std::fprintf(stderr, "demo_assets: cannot write %s/intro.ogv\n", dir.c_str());
    return false;
}

int main(int argc, char** argv) {
    static const char usage[] =
        "usage: demo_assets OUT_DIR\n"
        "       demo_assets --same A B\n"
        "       demo_assets --heard CAPTURE.wav\n"
        "Writes the pictures and sounds of the demo title into OUT_DIR; --same compares two pictures;\n"
        "--heard prints the levels of a capture of the demo and checks them.\n";
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--same") return same(argv[2], argv[3]);
    if (argc == 3 && std::string(argv[1]) == "--heard") return heard(argv[2]);
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    Picture bg, ball, star, rule, curtain, bg2, swatch, next;
    if (!bg.allocate(640, 480).ok() || !ball.allocate(40, 40).ok() || !star.allocate(32, 32).ok() ||
        !rule.allocate(640, 480).ok() || !curtain.allocate(640, 480).ok() || !bg2.allocate(640, 480).ok() ||
        !swatch.allocate(64, 64).ok() || !next.allocate(24, 24).ok())
        return 1;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const bool line = x % 64 == 0 || y % 64 == 0;
            const int lift = line ? 40 : 0;
            bg.set_pixel(x, y, bgra(20 + y / 6 + lift, 30 + y / 8 + lift, 90 + y / 4 + lift, 255));
            rule.set_pixel(x, y, bgra(x * 255 / 639, x * 255 / 639, x * 255 / 639, 255));
            const bool stripe = (x + y) / 24 % 2 == 0;
            curtain.set_pixel(x, y, stripe ? bgra(30, 10, 40, 255) : bgra(50, 20, 60, 255));
            const int band = (x + 2 * y) / 40 % 2 == 0 ? 0 : 24;
            bg2.set_pixel(x, y, bgra(90 + x / 4 + band, 60 + x / 5 + band, 40 + y / 8, 255));
        }
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) swatch.set_pixel(x, y, bgra(x * 4, y * 4, 255 - 2 * (x + y), 255));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            // Inside when the row is wide enough at this height: the tip at the bottom.
            const int half = (23 - y) / 2;  // 11 at the top row, 0 at the bottom
            const int d = std::abs(2 * x - 23) / 2;
            next.set_pixel(x, y, d <= half && y >= 4 ? bgra(255, 250, 220, 255) : bgra(0, 0, 0, 0));
        }
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const int dx = 2 * x - 39, dy = 2 * y - 39;
            const int d2 = dx * dx + dy * dy;  // (2r)^2 with r up to 20
            int a = d2 <= 32 * 32 ? 255 : (d2 >= 40 * 40 ? 0 : 255 * (40 * 40 - d2) / (40 * 40 - 32 * 32));
            const int shine = 255 - (dx + 16) * (dx + 16) / 12 - (dy + 16) * (dy + 16) / 12;
            ball.set_pixel(x, y, bgra(230, 60 + (shine > 0 ? shine / 2 : 0), 40, a));
        }
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const int d = std::abs(2 * x - 31) + std::abs(2 * y - 31);  // diamond distance, 0..62
            const int a = d >= 32 ? 0 : 255 - d * 8;
            star.set_pixel(x, y, bgra(120, 200, 255, a));
        }
    ball.set_has_alpha(true);
    star.set_has_alpha(true);
    next.set_has_alpha(true);
    bool ok = write(dir, "bg", bg) && write(dir, "ball", ball) && write(dir, "star", star) &&
              write(dir, "rule", rule) && write(dir, "curtain", curtain) && write(dir, "bg2", bg2) &&
              write(dir, "swatch", swatch) && write(dir, "next", next) && write_spinner(dir) &&
              write_message_window(dir) && write_music(dir) && write_click(dir) && write_intro(dir);
    return ok ? 0 : 1;
}
