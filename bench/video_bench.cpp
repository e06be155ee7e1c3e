// Playing a 1280 x 720 Theora clip into a layer (the Theora module decoding each picture,
// converting it to BGRA rows and the copy into the layer's pixels) against libtheora decoding
// the same packets alone followed by a plain C conversion loop, in the same run; and the
// colour conversion alone against a plain floating-point loop. Prints pictures per second,
// times real time at 30 pictures per second, and the ratios.
#include <benchmark/benchmark.h>
#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "graphics/layer/layer.h"
#include "tools/theora_files.h"
#include "video/theora_clip.h"

namespace {

// kPictures is the clip's length, the keyframe spacing given to the encoder and the number of
// pictures decoded per iteration of BM_LayerPath and BM_LibtheoraAndPlainLoop, whose rates are
// therefore iterations times kPictures.
constexpr int kWidth = 1280, kHeight = 720, kPictures = 30;

// The clip is encoded once, on the first call, and held in a function-local static that both
// decoding benchmarks share, so encoding time never falls inside a timed loop.
const std::vector<std::uint8_t>& clip_file() {
    static const std::vector<std::uint8_t> file = [] {
        kv::tools::ClipSettings settings;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.quality = 40;
        settings.keyframeEvery = kPictures;
        // Each channel shifts with the picture number f, so consecutive pictures differ; for f =
        // 1, x = 10, y = 3 this gives r = 18, g = 9, b = (10 ^ 3) + 5 = 14, with the top byte left
        // zero.
        return kv::tools::encode_theora(settings, kPictures, [](int f, int x, int y) -> std::uint32_t {
            const int r = (x + f * 8) & 255, g = (y * 2 + f * 3) & 255, b = ((x ^ y) + f * 5) & 255;
            return static_cast<std::uint32_t>(r << 16 | g << 8 | b);
        });
    }();
    return file;
}

// The engine's path: a frame buffer the decoder writes, copied into the layer's pixels.
struct FrameSink : kv::video::PictureSink {
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0;
    // The buffer is reallocated and zeroed only when the size changes, so decoding many pictures
    // of one size reuses the same memory; it always reports success.
    bool resize(int w, int h) override {
        if (w != width || h != height) pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
        width = w;
        height = h;
        return true;
    }
    // Row i starts i * width * 4 bytes in, e.g. row 2 of a 1280-wide picture at byte 10240; resize
    // must have run first or the vector is empty.
    std::uint8_t* row(int i) override { return pixels.data() + static_cast<std::size_t>(i) * width * 4; }
};

void BM_LayerPath(benchmark::State& state) {
    const auto& file = clip_file();
    kv::video::TheoraClip clip;
    if (clip.open(file.data(), file.size()) != kv::video::ClipStatus::Ok) {
        state.SkipWithError("clip");
        return;
    }
    kv::layer::PixelBuffer layer;
    layer.allocate(kWidth, kHeight);
    FrameSink sink;
    for (auto _ : state) {
        for (int n = 0; n < kPictures; ++n) {
            // Each picture is decoded into the sink and then copied row by row into the layer, so
            // the timed work is decode, conversion and the copy, as in the engine's path.
            clip.decode(n, sink);
            for (int y = 0; y < sink.height; ++y)
                std::memcpy(layer.row(y), sink.row(y), static_cast<std::size_t>(sink.width) * 4);
        }
        benchmark::DoNotOptimize(layer.data());
    }
    // A rate counter divides iterations * kPictures by the elapsed time, giving pictures per
    // second.
    state.counters["pictures_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPictures, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LayerPath)->Unit(benchmark::kMillisecond);

// The picture packets and headers of the clip, split by libogg once.
struct Packets {
    std::vector<std::vector<unsigned char>> headers, pictures;
};
// The file is split into packets once, also in a function-local static, so the libtheora benchmark
// times only decoding and conversion.
const Packets& packets() {
    static const Packets p = [] {
        Packets out;
        const auto& file = clip_file();
        ogg_sync_state sync;
        ogg_sync_init(&sync);
        // The whole file is handed to libogg in one buffer, and every page is fed into the stream
        // of the first page's serial number.
        char* buf = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
        std::memcpy(buf, file.data(), file.size());
        ogg_sync_wrote(&sync, static_cast<long>(file.size()));
        ogg_stream_state stream;
        bool started = false;
        ogg_page page;
        while (ogg_sync_pageout(&sync, &page) == 1) {
            if (!started) {
                ogg_stream_init(&stream, ogg_page_serialno(&page));
                started = true;
            }
            ogg_stream_pagein(&stream, &page);
            ogg_packet op;
            while (ogg_stream_packetout(&stream, &op) == 1) {
                // The first three packets go to headers, as a Theora stream begins with three
                // header packets; every later packet is a picture.
                auto& to = out.headers.size() < 3 ? out.headers : out.pictures;
                to.emplace_back(op.packet, op.packet + op.bytes);
            }
        }
        // The stream state is cleared only if a page initialised it.
        if (started) ogg_stream_clear(&stream);
        ogg_sync_clear(&sync);
        return out;
    }();
    return p;
}

// Plain C: the same integer formula, one pixel at a time.
void plain_convert(const th_ycbcr_buffer planes, int w, int h, std::uint8_t* out) {
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int c = 298 * (planes[0].data[y * planes[0].stride + x] - 16) + 128;
            const int d = planes[1].data[(y / 2) * planes[1].stride + x / 2] - 128;
            const int e = planes[2].data[(y / 2) * planes[2].stride + x / 2] - 128;
            std::uint8_t* p = out + (static_cast<std::size_t>(y) * w + x) * 4;
            p[0] = static_cast<std::uint8_t>(std::clamp((c + 516 * d) >> 8, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp((c - 100 * d - 208 * e) >> 8, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp((c + 409 * e) >> 8, 0, 255));
            p[3] = 255;
        }
    }
}

void BM_LibtheoraAndPlainLoop(benchmark::State& state) {
    const Packets& p = packets();
    th_info info;
    th_comment comment;
    th_setup_info* setup = nullptr;
    th_info_init(&info);
    th_comment_init(&comment);
    // The headers are fed once, outside the timed loop; only the first is marked as the beginning
    // of the stream.
    for (const auto& h : p.headers) {
        ogg_packet op{};
        op.packet = const_cast<unsigned char*>(h.data());
        op.bytes = static_cast<long>(h.size());
        op.b_o_s = &h == &p.headers[0] ? 1 : 0;
        th_decode_headerin(&info, &comment, &setup, &op);
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (auto _ : state) {
        // A fresh decoder per iteration restarts at the clip's first picture, and its allocation
        // and release are timed with the decoding.
        th_dec_ctx* dec = th_decode_alloc(&info, setup);
        for (const auto& pic : p.pictures) {
            ogg_packet op{};
            op.packet = const_cast<unsigned char*>(pic.data());
            op.bytes = static_cast<long>(pic.size());
            // A granulepos of -1 gives the decoder no position for the packet.
            op.granulepos = -1;
            th_decode_packetin(dec, &op, nullptr);
            th_ycbcr_buffer planes;
            th_decode_ycbcr_out(dec, planes);
            plain_convert(planes, kWidth, kHeight, out.data());
        }
        th_decode_free(dec);
        benchmark::DoNotOptimize(out.data());
    }
    th_setup_free(setup);
    th_comment_clear(&comment);
    th_info_clear(&info);
    state.counters["pictures_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPictures,
                                                          benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibtheoraAndPlainLoop)->Unit(benchmark::kMillisecond);

// The conversion alone on 4:2:0 planes.
struct Planes {
    std::vector<std::uint8_t> y, cb, cr;
    // Synthetic 4:2:0 planes: chroma is a quarter of the luma size, luma values stay in 16..235
    // and chroma in 16..239, so no conversion input is outside the usual studio range.
    Planes() : y(static_cast<std::size_t>(kWidth) * kHeight), cb(y.size() / 4), cr(y.size() / 4) {
        for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(16 + i * 7 % 220);
        for (std::size_t i = 0; i < cb.size(); ++i) {
            cb[i] = static_cast<std::uint8_t>(16 + i * 3 % 224);
            cr[i] = static_cast<std::uint8_t>(16 + i * 5 % 224);
        }
    }
};

void BM_Convert(benchmark::State& state) {
    Planes pl;
    FrameSink sink;
    sink.resize(kWidth, kHeight);
    for (auto _ : state) {
        // Only the module's conversion into the sink is timed, with no decoding or copy; the
        // chroma planes have half the luma stride, and the rate counts one picture per iteration.
        kv::video::ycbcr_to_bgra({pl.y.data(), kWidth}, {pl.cb.data(), kWidth / 2}, {pl.cr.data(), kWidth / 2}, 1, 1, 0,
                                 0, kWidth, kHeight, sink);
        benchmark::DoNotOptimize(sink.pixels.data());
    }
    state.counters["pictures_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond);

// The reference: the textbook floating-point formula, one pixel at a time.
void BM_ConvertFloatReference(benchmark::State& state) {
    Planes pl;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // The same coefficients as plain_convert without scaling, computed in double and
                // truncated by the cast rather than rounded.
                const double yy = 1.164 * (pl.y[static_cast<std::size_t>(y) * kWidth + x] - 16);
                const std::size_t ci = static_cast<std::size_t>(y / 2) * (kWidth / 2) + x / 2;
                const double u = pl.cb[ci] - 128.0, v = pl.cr[ci] - 128.0;
                std::uint8_t* p = out.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
                p[0] = static_cast<std::uint8_t>(std::clamp(yy + 2.018 * u, 0.0, 255.0));
                p[1] = static_cast<std::uint8_t>(std::clamp(yy - 0.391 * u - 0.813 * v, 0.0, 255.0));
                p[2] = static_cast<std::uint8_t>(std::clamp(yy + 1.596 * v, 0.0, 255.0));
                p[3] = 255;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["pictures_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertFloatReference)->Unit(benchmark::kMillisecond);

// Filled by RateReporter while the benchmarks run and read by main afterwards.
std::map<std::string, double> g_rate;  // pictures per second by benchmark

class RateReporter : public benchmark::ConsoleReporter {
public:
    // Each run's pictures_per_s is recorded under its benchmark name before the normal console
    // output, so main can form ratios between benchmarks.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("pictures_per_s");
            if (it != r.counters.end()) g_rate[r.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark filtered out on the command line leaves no entry, operator[] then yields 0, and
    // the ratio line that needs it is skipped.
    const double layer = g_rate["BM_LayerPath"], reference = g_rate["BM_LibtheoraAndPlainLoop"];
    if (layer > 0 && reference > 0)
        std::printf("1280 x 720 into a layer: %.0f pictures/s (%.1fx real time at 30/s); libtheora alone + plain "
                    "loop: %.0f pictures/s; ratio %.2f\n",
                    layer, layer / 30, reference, layer / reference);
    const double convert = g_rate["BM_Convert"], floating = g_rate["BM_ConvertFloatReference"];
    if (convert > 0 && floating > 0)
        std::printf("colour conversion: %.0f pictures/s, floating-point loop: %.0f pictures/s; ratio %.2f\n", convert,
                    floating, convert / floating);
    return 0;
}
