// Composition of full-HD windows.
//
// FullFrame/<workers>: eight 1920 x 1080 layers (an opaque background and seven
// sprites with random per-pixel alpha at full opacity) composed from scratch into
// window 0's picture. Interleaved with every frame, the same run measures the
// bandwidth bound of such a frame: eight passes of a plain d += s byte loop over the
// canvas and each layer's pixels (two streams read, one written per pass) on the
// same workers. Reports frame_ms, bound_ms and of_bound = bound / frame (best of each).
//
// DirtySprite/<workers>: a 64 x 64 alpha sprite moving over that scene, each frame
// recomposing only its old and new area; every 16th frame a full recomposition of
// the same scene is timed alongside. Reports sprite_us, full_ms and
// of_full = sprite frame / full frame (medians).
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "graphics/layer/compose.h"
#include "graphics/layer/layer_tree.h"
#include "graphics/pixel/pixel_ops.h"
#include "graphics/pixel/workers.h"

namespace {

using namespace kv;
using namespace kv::layer;
using u8 = std::uint8_t;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1920, kH = 1080;
constexpr std::size_t kStride = kW * 4;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::vector<u8> random_pixels(int w, int h, std::uint32_t seed) {
    std::vector<u8> px(static_cast<std::size_t>(w) * h * 4);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : px) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<u8>(x >> 24);
    }
    return px;
}

// W0 with the eight full-HD layers (and, when asked, the 64 x 64 sprite on top).
void build_scene(bool with_sprite) {
    pixel::init_pixel_ops(true);
    create_root_layers(kW, kH);
    for (int i = 0; i < 8; ++i) {
        NamedNode* n = create_layer("W0/l" + std::to_string(i), i + 1);
        const std::vector<u8> px = random_pixels(kW, kH, static_cast<std::uint32_t>(i + 1));
        set_layer_image(n, px.data(), kW, kH, i > 0);
    }
    if (with_sprite) {
        NamedNode* s = create_layer("W0/sprite", 100);
        const std::vector<u8> px = random_pixels(64, 64, 77);
        set_layer_image(s, px.data(), 64, 64, true);
    }
    compose_window(0);
    end_frame_reset();
}

void full_frame() {
    mark_set_wholly_dirty(find_layer("W0/"));
    compose_window(0);
    end_frame_reset();
}

using kv::bench::add_bytes;

void bound_frame() {
    u8* canvas = layer_of(find_layer("W0/"))->ownPixels.data();
    for (int i = 0; i < 8; ++i) {
        const u8* src = layer_of(find_layer("W0/l" + std::to_string(i)))->ownPixels.data();
        auto pass = [canvas, src](int first, int end, int) {
            add_bytes(canvas + first * kStride, src + first * kStride, static_cast<std::size_t>(end - first) * kStride);
        };
        pixel::workers().run_bands(kH, pass);
    }
}

int pool_size() { return pixel::worker_count_for(static_cast<int>(std::thread::hardware_concurrency()), false); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void BM_FullFrame(benchmark::State& state) {
    pixel::workers().start(static_cast<int>(state.range(0)));
    build_scene(false);
    double best_frame = 1e9, best_bound = 1e9;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        full_frame();
        const auto t1 = Clock::now();
        bound_frame();
        const auto t2 = Clock::now();
        state.SetIterationTime(seconds(t1 - t0));
        best_frame = std::min(best_frame, seconds(t1 - t0));
        best_bound = std::min(best_bound, seconds(t2 - t1));
    }
    state.counters["frame_ms"] = best_frame * 1e3;
    state.counters["bound_ms"] = best_bound * 1e3;
    state.counters["of_bound"] = best_bound / best_frame;
    free_layer_tree();
    pixel::workers().stop();
}

void BM_DirtySprite(benchmark::State& state) {
    pixel::workers().start(static_cast<int>(state.range(0)));
    build_scene(true);
    NamedNode* sprite = find_layer("W0/sprite");
    std::vector<double> sprite_times, full_times;
    std::int64_t frame = 0;
    for (auto _ : state) {
        const std::int64_t step = frame++;
        const auto t0 = Clock::now();
        set_position(sprite, (step * 5) % (kW - 64), (step * 3) % (kH - 64));
        compose_window(0);
        end_frame_reset();
        const auto t1 = Clock::now();
        state.SetIterationTime(seconds(t1 - t0));
        sprite_times.push_back(seconds(t1 - t0));
        if (step % 16 == 0) {
            const auto f0 = Clock::now();
            full_frame();
            full_times.push_back(seconds(Clock::now() - f0));
        }
    }
    const double s = median(sprite_times), f = median(full_times);
    state.counters["sprite_us"] = s * 1e6;
    state.counters["full_ms"] = f * 1e3;
    state.counters["of_full"] = f > 0 ? s / f : 0;
    free_layer_tree();
    pixel::workers().stop();
}

BENCHMARK(BM_FullFrame)->Arg(1)->Arg(pool_size())->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirtySprite)->Arg(1)->Arg(pool_size())->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
