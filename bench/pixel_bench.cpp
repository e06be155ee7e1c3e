// Pixel routines and workers on full-HD layers.
//
// OverFullHd/<isa>/<workers>: an alpha layer with random per-pixel alpha drawn at
// full opacity onto a 1920 x 1080 canvas, in megapixels per second. Each run also
// measures, in the same process and interleaved with it:
//   bound   - a plain d += s byte loop (vectorised) over the same buffers with the
//             same workers: two streams read, one written, the memory shape of a blend;
//   pixman  - pixman's OVER of the same pixels (source premultiplied once, untimed).
// and reports of_bound = bound time / over time and x_pixman = pixman time / over time.
//
// Handoff/<workers>: a job of empty bands, back to back (workers polling): the cost
// of handing bands out and waiting for them, per job and per band.
// HandoffAsleep/<workers>: the same after the workers went to sleep, for contrast.
//
// MaskedFullHd/<mode>: a soft-edged wipe in a blend mode, SIMD against scalar.
// UnmaskedFullHd/<mode>/<variant>: a layer drawn in a blend mode without a mask, the same.
//
// OverSummary: every variant again in alternating rounds (best of the rounds), in two
// cache states, cache-warm and from memory, and the arithmetic ceiling, with the ratios
// printed once at the end.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "graphics/pixel/pixel_ops.h"
#include "graphics/pixel/workers.h"

namespace {

using namespace kv::pixel;
using u8 = std::uint8_t;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1920, kH = 1080;
constexpr std::size_t kStride = kW * 4;
// Every pixel buffer is width * 4 + width * 4 * height + 4 bytes.
constexpr std::size_t kBufBytes = kStride + kStride * kH + 4;

struct Buffers {
    std::vector<u8> src, dst, pixSrc, pixDst;
    pixman_image_t* pSrc = nullptr;
    pixman_image_t* pDst = nullptr;
    Buffers() : src(kBufBytes), dst(kBufBytes), pixSrc(kBufBytes), pixDst(kBufBytes) {
        std::mt19937 rng(99);
        for (std::size_t i = 0; i < kBufBytes; ++i) {
            src[i] = static_cast<u8>(rng());
            dst[i] = static_cast<u8>(rng());
        }
        // pixman works on premultiplied pixels: the source is premultiplied once here.
        for (std::size_t i = 0; i + 4 <= kStride * kH; i += 4) {
            const int a = src[i + 3];
            for (int c = 0; c < 3; ++c) pixSrc[i + c] = static_cast<u8>(src[i + c] * a / 255);
            pixSrc[i + 3] = static_cast<u8>(a);
        }
        pixDst = dst;
        pSrc = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, reinterpret_cast<std::uint32_t*>(pixSrc.data()),
                                        static_cast<int>(kStride));
        pDst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, reinterpret_cast<std::uint32_t*>(pixDst.data()),
                                        static_cast<int>(kStride));
    }
    ~Buffers() {
        pixman_image_unref(pSrc);
        pixman_image_unref(pDst);
    }
};

Buffers& buffers() {
    static Buffers b;
    return b;
}

int pool_size() { return worker_count_for(static_cast<int>(std::thread::hardware_concurrency()), false); }

WorkerPool& pool_of(int n) {
    static WorkerPool pools[kMaxWorkers + 1];
    if (!pools[n].running()) pools[n].start(n);
    return pools[n];
}

using kv::bench::add_bytes;

// ---- one full-HD pass of each kind ---------------------------------------------
void pass_bound(int workers) {
    Buffers& b = buffers();
    auto band = [&b](int first, int end, int) {
        add_bytes(b.dst.data() + first * kStride, b.src.data() + first * kStride,
                  static_cast<std::size_t>(end - first) * kStride);
    };
    pool_of(workers).run_rows(kH, band);
}

void pass_over(Isa isa, int workers) {
    Buffers& b = buffers();
    const RowFn over = pixel_ops_for(isa).blend(true, 0, 256);
    auto band = [&b, over](int first, int end, int) {
        for (int y = first; y < end; ++y) over(b.dst.data() + y * kStride, b.src.data() + y * kStride, kW, 256);
    };
    pool_of(workers).run_rows(kH, band);
}

void pass_pixman() {
    Buffers& b = buffers();
    pixman_image_composite32(PIXMAN_OP_OVER, b.pSrc, nullptr, b.pDst, 0, 0, 0, 0, 0, 0, kW, kH);
}

template <class F>
double ms_of(F f) {
    const Clock::time_point t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Best of several passes: the machine is shared, the best pass is the least disturbed.
template <class F>
double best_ms(F f, int passes) {
    double best = 1e30;
    for (int i = 0; i < passes; ++i) best = std::min(best, ms_of(f));
    return best;
}

void BM_OverFullHd(benchmark::State& state) {
    const Isa isa = static_cast<Isa>(state.range(0));
    const int workers = static_cast<int>(state.range(1));
    if (isa == Isa::Avx2 && !cpu_features().avx2) {
        state.SkipWithError("no AVX2");
        return;
    }
    if (isa == Isa::Avx512 && best_isa(true) != Isa::Avx512) {
        state.SkipWithError("no AVX-512 VL and VBMI");
        return;
    }
    pass_over(isa, workers);  // warm up the pages and the pool
    double over_ms = 1e30, bound_ms = 1e30, pixman_ms = 1e30;
    for (auto _ : state) {
        const double t = ms_of([&] { pass_over(isa, workers); });
        over_ms = std::min(over_ms, t);
        state.SetIterationTime(t / 1000.0);
        // Interleaved references, outside the reported time.
        bound_ms = std::min(bound_ms, ms_of([&] { pass_bound(workers); }));
        pixman_ms = std::min(pixman_ms, ms_of(pass_pixman));
    }
    state.SetLabel(std::string(isa_name(isa)) + ", " + std::to_string(workers) + " worker(s)");
    state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kW * kH / 1e6,
                                                 benchmark::Counter::kIsRate);
    state.counters["best_ms"] = over_ms;
    state.counters["bound_ms"] = bound_ms;
    state.counters["of_bound"] = bound_ms / over_ms;
    state.counters["x_pixman"] = pixman_ms / over_ms;
}

void over_args(benchmark::internal::Benchmark* b) {
    const int pool = pool_size();
    for (Isa isa : {Isa::Avx512, Isa::Avx2, Isa::Sse2, Isa::Scalar}) {
        b->Args({static_cast<int>(isa), 1});
        if (pool > 1) b->Args({static_cast<int>(isa), pool});
    }
}
BENCHMARK(BM_OverFullHd)->Apply(over_args)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_PixmanOverFullHd(benchmark::State& state) {
    pass_pixman();
    for (auto _ : state) pass_pixman();
    state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kW * kH / 1e6,
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PixmanOverFullHd)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BoundFullHd(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    pass_bound(workers);
    for (auto _ : state) pass_bound(workers);
    state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kW * kH / 1e6,
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BoundFullHd)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- masked draws (a wipe in progress) ------------------------------------------
// MaskedFullHd/<mode>: a soft-edged wipe of an alpha layer in the given blend mode over
// a full-HD canvas on one worker, the best SIMD table against the scalar routine in
// the same run (speed_up = scalar time / SIMD time; sse2_speed_up the same for the SSE2
// table where the best is AVX2).
// The wipe's mask: a diagonal ramp (blue byte 0 at the top left, 255 at the bottom right).
const std::vector<u8>& wipe_mask() {
    static const std::vector<u8> mask = [] {
        std::vector<u8> m(kBufBytes);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) m[y * kStride + 4 * static_cast<std::size_t>(x)] = static_cast<u8>((x + y) * 255 / (kW + kH - 2));
        return m;
    }();
    return mask;
}

void pass_masked(Isa isa, int mode, const MaskWeights& w) {
    Buffers& b = buffers();
    const MaskedRowFn f = pixel_ops_for(isa).blend_masked(true, mode);
    const u8* mask = wipe_mask().data();
    for (int y = 0; y < kH; ++y) f(b.dst.data() + y * kStride, b.src.data() + y * kStride, mask + y * kStride, kW, w);
}

// The best table against the scalar routines (and SSE2 where the best is AVX2 or above) in
// alternating passes, pass(isa) drawing one full-HD layer: best of the passes, as counters.
template <class Pass>
void against_scalar(benchmark::State& state, const std::string& label, Pass pass) {
    const Isa best = cpu_features().avx2 ? Isa::Avx2 : Isa::Sse2;
    pass(best);  // warm up
    pass(Isa::Scalar);
    pass(Isa::Sse2);
    double simd_ms = 1e30, scalar_ms = 1e30, sse2_ms = 1e30;
    for (auto _ : state) {
        const double t = ms_of([&] { pass(best); });
        simd_ms = std::min(simd_ms, t);
        state.SetIterationTime(t / 1000.0);
        scalar_ms = std::min(scalar_ms, ms_of([&] { pass(Isa::Scalar); }));
        if (best != Isa::Sse2) sse2_ms = std::min(sse2_ms, ms_of([&] { pass(Isa::Sse2); }));
    }
    state.SetLabel(std::string(isa_name(best)) + " against scalar, " + label);
    state.counters["best_ms"] = simd_ms;
    state.counters["scalar_ms"] = scalar_ms;
    state.counters["speed_up"] = scalar_ms / simd_ms;
    if (best != Isa::Sse2) state.counters["sse2_speed_up"] = scalar_ms / sse2_ms;
}

void BM_MaskedFullHd(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    MaskWeights w;
    build_mask_weights(w, 128, 8, 256);  // a soft edge a quarter of the diagonal wide
    against_scalar(state, "mode " + std::to_string(mode), [&](Isa isa) { pass_masked(isa, mode, w); });
}
BENCHMARK(BM_MaskedFullHd)
    ->Arg(static_cast<int>(BlendMode::Normal))
    ->Arg(static_cast<int>(BlendMode::Screen))
    ->Arg(static_cast<int>(BlendMode::Multiply))
    ->Arg(static_cast<int>(BlendMode::Divide))
    ->Arg(static_cast<int>(BlendMode::ColourDodge))
    ->Arg(static_cast<int>(BlendMode::ColourBurn))
    ->Arg(static_cast<int>(BlendMode::SoftLight))
    ->Arg(static_cast<int>(BlendMode::VividLight))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// ---- hand-off ------------------------------------------------------------------
void empty_band(void*, int, int, int) {}

void BM_Handoff(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    WorkerPool& pool = pool_of(workers);
    pool.run_bands(kH, empty_band, nullptr);
    const Clock::time_point t0 = Clock::now();
    for (auto _ : state) pool.run_bands(kH, empty_band, nullptr);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() /
                      static_cast<double>(state.iterations());
    state.counters["us_per_job"] = us;
    state.counters["us_per_band"] = us / workers;
}
BENCHMARK(BM_Handoff)->Arg(1)->Arg(2)->UseRealTime();

// Workers asleep before every job: what polling saves.
void BM_HandoffAsleep(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    WorkerPool pool;
    pool.set_spin_micros(0);
    pool.start(workers);
    double total_us = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        state.ResumeTiming();
        const Clock::time_point t0 = Clock::now();
        pool.run_bands(kH, empty_band, nullptr);
        total_us += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    }
    state.counters["us_per_job"] = total_us / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HandoffAsleep)->Arg(1)->Arg(2)->UseRealTime()->Iterations(300);

// ---- unmasked draws in a blend mode (a sprite in overlay, a layer faded in screen) --------
// UnmaskedFullHd/<mode>/<variant>: a full-HD layer drawn in the given blend mode without a
// mask on one worker, the best SIMD table against the scalar routine in the same run, as
// MaskedFullHd. Variants: 0 an alpha layer at full opacity, 1 an alpha layer at opacity
// 200, 2 an opaque layer at full opacity, 3 an opaque layer at opacity 200.
enum UnmaskedVariant { kAlphaFull, kAlphaPartial, kOpaqueFull, kOpaquePartial, kUnmaskedVariants };
const char* const kUnmaskedNames[kUnmaskedVariants] = {"alpha layer", "alpha layer at 200", "opaque layer",
                                                         "opaque layer at 200"};

void pass_unmasked(Isa isa, int mode, int variant) {
    Buffers& b = buffers();
    const bool alpha = variant == kAlphaFull || variant == kAlphaPartial;
    const int a = variant == kAlphaFull || variant == kOpaqueFull ? 256 : 200;
    const RowFn f = pixel_ops_for(isa).blend(alpha, mode, a);
    for (int y = 0; y < kH; ++y) f(b.dst.data() + y * kStride, b.src.data() + y * kStride, kW, a);
}

void BM_UnmaskedFullHd(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0)), variant = static_cast<int>(state.range(1));
    against_scalar(state, "mode " + std::to_string(mode) + ", " + kUnmaskedNames[variant],
                   [&](Isa isa) { pass_unmasked(isa, mode, variant); });
}

// Every mode but normal (the over routines, measured above) in the four variants; an opaque
// layer at full opacity only in the modes without a primitive of their own.
void unmasked_args(benchmark::internal::Benchmark* b) {
    for (int m = 1; m < kBlendModes; ++m) {
        const auto mode = static_cast<BlendMode>(m);
        const bool primitive = mode == BlendMode::Add || mode == BlendMode::Subtract || mode == BlendMode::Multiply ||
                               mode == BlendMode::Screen || mode == BlendMode::Lighten || mode == BlendMode::Darken ||
                               mode == BlendMode::LinearBurn || mode == BlendMode::LinearLight;
        for (int v = 0; v < kUnmaskedVariants; ++v) {
            if (v == kOpaqueFull && primitive) continue;
            b->Args({m, v});
        }
    }
}
BENCHMARK(BM_UnmaskedFullHd)->Apply(unmasked_args)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.2);

// ---- everything in one comparison -------------------------------------------------
// Both buffers (the pixman pair too) in the state a timed pass starts from. Cache-warm:
// the same pass was just run untimed, so the bytes are in the caches as far as they hold
// them (the pair is 16.6 MB; this machine's caches keep much of it) and the pool's
// threads are polling, as between the layers of a frame. From memory: every line of both
// buffers written back and dropped from every cache before the pass, the case of a frame
// whose layers the caches cannot hold.
enum class Regime { Warm, Memory };

void evict(const u8* p, std::size_t bytes) {
#if defined(__x86_64__)
    for (std::size_t i = 0; i < bytes; i += 64) _mm_clflush(p + i);
    _mm_mfence();
#else
    // Elsewhere: a pass over a buffer far larger than any cache.
    static std::vector<u8> big(256u << 20);
    for (std::size_t i = 0; i < big.size(); i += 64) big[i] = static_cast<u8>(big[i] + 1);
    (void)p;
    (void)bytes;
#endif
}

// Flushed by the pool's workers, so that they are polling, not asleep, when the timed pass
// hands its rows out: a worker woken from sleep in this virtual machine often starts after
// the caller has taken every piece.
void flush_buffers(bool pixman, int workers) {
    Buffers& b = buffers();
    const u8* s = pixman ? b.pixSrc.data() : b.src.data();
    const u8* d = pixman ? b.pixDst.data() : b.dst.data();
    auto rows = [s, d](int first, int end, int) {
        const std::size_t at = static_cast<std::size_t>(first) * kStride;
        const std::size_t bytes = static_cast<std::size_t>(end - first) * kStride + (end == kH ? kStride + 4 : 0);
        evict(s + at, bytes);
        evict(d + at, bytes);
    };
    pool_of(workers).run_rows(kH, rows);
}

// The arithmetic ceiling: the same pass (every row of a full-HD frame, cut into the same
// pieces) drawn onto one row pair per worker that stays in its level-1 cache (15 KB), so
// memory costs nothing and only the routine's own work is left.
struct alignas(64) TileRows {
    u8 dst[kStride + 64], src[kStride + 64];
};
TileRows g_tiles[kMaxWorkers];

void pass_over_tile(Isa isa, int workers) {
    const RowFn over = pixel_ops_for(isa).blend(true, 0, 256);
    auto band = [over](int first, int end, int w) {
        for (int y = first; y < end; ++y) over(g_tiles[w].dst, g_tiles[w].src, kW, 256);
    };
    pool_of(workers).run_rows(kH, band);
}

// The tables measured: the engine's choice, AVX2 beside it where the choice is AVX-512,
// and SSE2 (the x86-64 baseline).
std::vector<Isa> summary_isas() {
    std::vector<Isa> out{best_isa(true)};
    if (out[0] == Isa::Avx512) out.push_back(Isa::Avx2);
    if (out[0] != Isa::Sse2) out.push_back(Isa::Sse2);
    return out;
}

struct Times {
    double one = 1e30, pool = 1e30;  // 1 worker, the pool
};
struct Figures {
    Times bound, over[3];
    double pix = 1e30;
};

template <class F>
void take(double& best, Regime r, bool pixman, int workers, F f) {
    if (r == Regime::Warm) {
        // Twice: the first pass brings the bytes back after the other regime's flushes (one
        // pass leaves part of them out of the caches: a bound after one pass measured up to 1.8x
        // the time of one after several) and wakes the pool's threads; the second leaves each
        // part of the buffers in the caches of the processor that takes it in the timed pass
        // (bytes that the other processor wrote last are slower to read).
        f();
        f();
    } else {
        flush_buffers(pixman, workers);
    }
    best = std::min(best, ms_of(f));
}

// The one-worker passes first, after the pool's threads have gone to sleep (a thread
// polling on the other core slows the one that works), then the pool's.
void round_of(Figures& f, Regime r, const std::vector<Isa>& isas, int pool) {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    take(f.pix, r, true, 1, pass_pixman);
    take(f.bound.one, r, false, 1, [] { pass_bound(1); });
    for (std::size_t i = 0; i < isas.size(); ++i) take(f.over[i].one, r, false, 1, [&] { pass_over(isas[i], 1); });
    take(f.bound.pool, r, false, pool, [pool] { pass_bound(pool); });
    for (std::size_t i = 0; i < isas.size(); ++i) take(f.over[i].pool, r, false, pool, [&] { pass_over(isas[i], pool); });
}

const char* goal_of(Isa isa) { return isa == Isa::Sse2 ? "goal 60%" : "goal 90%, pixman 3.5x"; }

void print_figures(const char* title, const Figures& f, const std::vector<Isa>& isas) {
    const double mpx = kW * kH / 1e3;  // megapixels per millisecond * 1000
    std::printf("  %s:\n", title);
    std::printf("    bound (d += s)  1 worker %.3f ms (%5.0f Mpx/s)   pool %.3f ms (%5.0f Mpx/s)\n", f.bound.one,
                mpx / f.bound.one, f.bound.pool, mpx / f.bound.pool);
    std::printf("    pixman OVER     1 worker %.3f ms (%5.0f Mpx/s)\n", f.pix, mpx / f.pix);
    for (std::size_t i = 0; i < isas.size(); ++i) {
        const Times& t = f.over[i];
        std::printf("    over %-8s   1 worker %.3f ms (%5.0f Mpx/s)   pool %.3f ms (%5.0f Mpx/s)\n", isa_name(isas[i]),
                    t.one, mpx / t.one, t.pool, mpx / t.pool);
        // One worker too: what the routines reach where the pool cannot help (a loaded machine).
        std::printf("      pool %3.0f%% of the bound, %.2fx pixman (%s), %.2fx from 1 worker;"
                    " 1 worker %3.0f%% of its bound, %.2fx pixman\n",
                    100 * f.bound.pool / t.pool, f.pix / t.pool, goal_of(isas[i]), t.one / t.pool,
                    100 * f.bound.one / t.one, f.pix / t.one);
    }
}

void BM_OverSummary(benchmark::State& state) {
    const int pool = pool_size();
    const std::vector<Isa> isas = summary_isas();
    const std::size_t sse = isas.size() - 1;  // SSE2 comes last
    Buffers& b = buffers();
    for (TileRows& t : g_tiles) {
        std::memcpy(t.src, b.src.data(), kStride);
        std::memcpy(t.dst, b.dst.data(), kStride);
    }
    Figures warm, memory;
    Times tile[3];
    for (auto _ : state) {
        for (int round = 0; round < 6; ++round) {
            round_of(warm, Regime::Warm, isas, pool);
            round_of(memory, Regime::Memory, isas, pool);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            for (std::size_t i = 0; i < isas.size(); ++i)
                tile[i].one = std::min(tile[i].one, ms_of([&] { pass_over_tile(isas[i], 1); }));
            pass_over_tile(isas[0], pool);  // wakes the pool's threads
            for (std::size_t i = 0; i < isas.size(); ++i)
                tile[i].pool = std::min(tile[i].pool, ms_of([&] { pass_over_tile(isas[i], pool); }));
        }
    }
    std::printf("\nover of a full-HD alpha layer, best of the rounds (%d workers in the pool):\n", pool);
    print_figures("cache-warm (each pass right after the same pass)", warm, isas);
    print_figures("from memory (both buffers flushed from the caches before each pass)", memory, isas);
    // Warm, the bound is the caches' bandwidth and the over pass is held by its arithmetic:
    // no share of the warm bound can exceed bound / tile time.
    std::printf("  arithmetic ceiling (the pass on one level-1-resident row pair per worker):\n");
    for (std::size_t i = 0; i < isas.size(); ++i)
        std::printf("    %-8s 1 worker %.3f ms = at most %3.0f%% of the warm bound;  pool %.3f ms = at most %3.0f%%\n",
                    isa_name(isas[i]), tile[i].one, 100 * warm.bound.one / tile[i].one, tile[i].pool,
                    100 * warm.bound.pool / tile[i].pool);
    std::printf("\n");
    // Warm figures under the names they always had (the engine's choice of table); the
    // memory regime's beside them.
    state.counters["of_bound"] = warm.bound.pool / warm.over[0].pool;
    state.counters["x_pixman"] = warm.pix / warm.over[0].pool;
    state.counters["scaling"] = warm.over[0].one / warm.over[0].pool;
    state.counters["sse2_of_bound"] = warm.bound.pool / warm.over[sse].pool;
    state.counters["ceiling_of_bound"] = warm.bound.pool / tile[0].pool;
    state.counters["mem_of_bound"] = memory.bound.pool / memory.over[0].pool;
    state.counters["mem_x_pixman"] = memory.pix / memory.over[0].pool;
    state.counters["mem_sse2_of_bound"] = memory.bound.pool / memory.over[sse].pool;
    if (isas[0] == Isa::Avx512) {
        state.counters["avx2_of_bound"] = warm.bound.pool / warm.over[1].pool;
        state.counters["mem_avx2_of_bound"] = memory.bound.pool / memory.over[1].pool;
    }
}
BENCHMARK(BM_OverSummary)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
