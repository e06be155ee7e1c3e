// Loading a 1920 x 1080 PNG, JPEG and WebP through the engine's decoders (into a
// reused layer picture, with the transparent-pixel pass) against the bare library
// decoding the same bytes into a plain buffer, in the same run. Prints the ratios.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive/file_service.h"
#include "graphics/image/image.h"

namespace {

using kv::image::Picture;
using Blob = std::vector<std::uint8_t>;
// Both the encoded pictures and the bare decoders' output buffers use this size, with rows kW * 4
// bytes apart.
constexpr int kW = 1920, kH = 1080;

// A photo-like picture: smooth gradients with a little noise, opaque.
Picture source() {
    Picture p;
    (void)p.allocate(kW, kH);
    std::uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Linear congruential step; bits 24 to 27 give noise n from 0 to 15.
            seed = seed * 1664525u + 1013904223u;
            const std::uint32_t n = (seed >> 24) & 15;
            // The mask wraps overflow: at x = 1919, 1919 * 255 / 1920 = 254, plus n = 15 gives
            // 269, stored as 13.
            const std::uint32_t r = (static_cast<std::uint32_t>(x) * 255 / kW + n) & 0xFF;
            const std::uint32_t g = (static_cast<std::uint32_t>(y) * 255 / kH + n) & 0xFF;
            const std::uint32_t b = (static_cast<std::uint32_t>(x + y) / 12 + n) & 0xFF;
            // Packed with alpha 0xFF in the top byte, so every pixel is opaque.
            p.set_pixel(x, y, 0xFF000000u | r << 16 | g << 8 | b);
        }
    return p;
}

struct Files {
    Blob png, jpeg, webp;
    Files() {
        const Picture p = source();
        // The PNG is written as RGBA (opaque), like most authored layer images.
        Picture rgba = source();
        rgba.set_has_alpha(true);
        (void)kv::image::encode(rgba, kv::image::SaveFormat::Png, 6, png);
        (void)kv::image::encode(p, kv::image::SaveFormat::Jpeg, 90, jpeg);
        (void)kv::image::encode(p, kv::image::SaveFormat::Webp, 90, webp);
    }
};
const Files& files() {
    // A function-local static, so the three encodings run on first use, before the first timed
    // loop starts, and only once.
    static Files f;
    return f;
}

void engine_decode(benchmark::State& state, const Blob& data, std::uint8_t type) {
    // Declared outside the loop so every iteration decodes into the same picture.
    Picture picture;
    for (auto _ : state) {
        if (!kv::image::decode(data, type, picture).ok()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(picture.pixels());
    }
}

void BM_EnginePng(benchmark::State& s) { engine_decode(s, files().png, kv::kFilePng); }
void BM_EngineJpeg(benchmark::State& s) { engine_decode(s, files().jpeg, kv::kFileJpg); }
void BM_EngineWebp(benchmark::State& s) { engine_decode(s, files().webp, kv::kFileWebp); }

void BM_BarePng(benchmark::State& state) {
    const Blob& data = files().png;
    Blob out(static_cast<std::size_t>(kW) * kH * 4);
    for (auto _ : state) {
        png_image img;
        std::memset(&img, 0, sizeof img);
        // The simplified libpng API needs a zeroed png_image with its version set before reading.
        img.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&img, data.data(), data.size());
        img.format = PNG_FORMAT_BGRA;
        // A row stride of 0 lets libpng derive it from the width and the BGRA format, matching the
        // kW * 4 rows of out.
        if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) state.SkipWithError("libpng failed");
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_BareJpeg(benchmark::State& state) {
    const Blob& data = files().jpeg;
    Blob out(static_cast<std::size_t>(kW) * kH * 4);
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
        jpeg_read_header(&cinfo, TRUE);
        // JCS_EXT_BGRA, a libjpeg-turbo extension, gives four bytes per pixel, the same layout as
        // the other decoders.
        cinfo.out_color_space = JCS_EXT_BGRA;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW rows[16];
            // At most 16 rows per call; 1080 = 67 * 16 + 8, so the last call asks for 8. The loop
            // condition reads output_scanline, so a call returning fewer rows is also handled.
            JDIMENSION n = std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline);
            for (JDIMENSION i = 0; i < n; ++i) rows[i] = out.data() + (cinfo.output_scanline + i) * std::size_t{kW} * 4;
            jpeg_read_scanlines(&cinfo, rows, n);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_BareWebp(benchmark::State& state) {
    const Blob& data = files().webp;
    Blob out(static_cast<std::size_t>(kW) * kH * 4);
    for (auto _ : state) {
        // Returns nullptr on failure; kW * 4 is the output stride.
        if (WebPDecodeBGRAInto(data.data(), data.size(), out.data(), out.size(), kW * 4) == nullptr)
            state.SkipWithError("libwebp failed");
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(BM_EnginePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineWebp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWebp)->Unit(benchmark::kMillisecond);

using kv::bench::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nengine speed relative to the bare library (processor time of this thread; 1.00 = as fast; goal >= 0.95):\n");
    for (const char* f : {"Png", "Jpeg", "Webp"}) {
        // Engine and bare times are paired by name; for example engine 10 ms and bare 9.5 ms print
        // 0.95x, which just meets the goal.
        auto e = reporter.times.find(std::string("BM_Engine") + f);
        auto b = reporter.times.find(std::string("BM_Bare") + f);
        // Pairs with a missing side or a non-positive engine time are skipped rather than divided.
        if (e == reporter.times.end() || b == reporter.times.end() || e->second <= 0) continue;
        std::printf("  %-5s %.2fx  (engine %.2f ms, bare %.2f ms)\n", f, b->second / e->second, e->second, b->second);
    }
    benchmark::Shutdown();
    return 0;
}
