// Bilinear scaling of a 1280 x 720 picture to 1920 x 1080, in milliseconds.
//
// Bilinear/1        - the engine's scale_bilinear, single thread;
// Bilinear/banded   - the same banded on a worker pool of two;
// Nearest/banded    - scale_nearest banded on the same pool, for contrast;
// SdlLinear         - SDL's own linear-filtered software scaling (SDL_SoftStretchLinear)
//                     of the same picture.
// Each bilinear run also times SDL in the same process, interleaved with it, and
// reports x_sdl = engine time / SDL time (below 2 is the goal).
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "graphics/pixel/workers.h"
#include "graphics/soft/scale.h"
#include "platform/platform.h"

namespace {

constexpr int kSrcW = 1280, kSrcH = 720, kDstW = 1920, kDstH = 1080;
using Clock = std::chrono::steady_clock;

const std::vector<std::uint32_t>& source() {
    static const std::vector<std::uint32_t> s = [] {
        std::vector<std::uint32_t> v(static_cast<std::size_t>(kSrcW) * kSrcH);
        std::mt19937 rng(42);
        for (auto& p : v) p = static_cast<std::uint32_t>(rng());
        return v;
    }();
    return s;
}

kv::pixel::WorkerPool& pool() {
    static kv::pixel::WorkerPool p;
    if (!p.running()) p.start(2);
    return p;
}

double sdl_ms(std::vector<std::uint32_t>& dst) {
    auto t0 = Clock::now();
    kv::platform::reference_scale_linear(source().data(), kSrcW, kSrcH, dst.data(), kDstW, kDstH);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void run_bilinear(benchmark::State& state, kv::pixel::WorkerPool* workers) {
    std::vector<std::uint32_t> dst(static_cast<std::size_t>(kDstW) * kDstH), ref(dst.size());
    double ours = 0, sdl = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        kv::soft::scale_bilinear(dst.data(), kDstW, kDstH, source().data(), kSrcW, kSrcH, workers);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        state.SetIterationTime(ms / 1000.0);
        ours += ms;
        state.PauseTiming();
        sdl += sdl_ms(ref);
        state.ResumeTiming();
        benchmark::DoNotOptimize(dst.data());
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ms"] = ours / n;
    state.counters["sdl_ms"] = sdl / n;
    state.counters["x_sdl"] = ours / sdl;
}

void BM_BilinearSingle(benchmark::State& state) { run_bilinear(state, nullptr); }
void BM_BilinearBanded(benchmark::State& state) { run_bilinear(state, &pool()); }

void BM_NearestBanded(benchmark::State& state) {
    std::vector<std::uint32_t> dst(static_cast<std::size_t>(kDstW) * kDstH);
    for (auto _ : state) {
        kv::soft::scale_nearest(dst.data(), kDstW, kDstH, source().data(), kSrcW, kSrcH, &pool());
        benchmark::DoNotOptimize(dst.data());
    }
}

void BM_SdlLinear(benchmark::State& state) {
    std::vector<std::uint32_t> dst(static_cast<std::size_t>(kDstW) * kDstH);
    for (auto _ : state) {
        if (!kv::platform::reference_scale_linear(source().data(), kSrcW, kSrcH, dst.data(), kDstW, kDstH))
            state.SkipWithError("SDL_SoftStretchLinear failed");
        benchmark::DoNotOptimize(dst.data());
    }
}

}  // namespace

BENCHMARK(BM_BilinearSingle)->Name("Bilinear/1")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BilinearBanded)->Name("Bilinear/banded")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearestBanded)->Name("Nearest/banded")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SdlLinear)->Name("SdlLinear")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
