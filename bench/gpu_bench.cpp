// GPU sprite layers against the processor path.
//
// Frame/gpu: 200 GPU sprite layers of 256 x 256 with per-pixel alpha, each scaled (60 to
// 140 %), rotated and alpha-blended (opacity 200 of 256), drawn by the OpenGL device
// (llvmpipe where there is no GPU) into a 1280 x 720 frame that is read back, as the
// engine does every GPU frame. Frame/cpu: the same 200 sprites, scaled the same way but
// not rotated (the processor path cannot turn layers), each scaled bilinearly into its
// layer and composed from scratch into window 0's 1280 x 720 picture. Both report
// frames per second (fps); the GPU run also reports of_cpu = gpu fps / cpu fps measured
// in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/engine_state.h"
#include "graphics/gpu/device_internal.h"
#include "graphics/gpu/gpu.h"
#include "graphics/layer/compose.h"
#include "graphics/layer/layer_tree.h"
#include "graphics/pixel/pixel_ops.h"
#include "graphics/soft/scale.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1280, kH = 720, kSprites = 200, kSide = 256;

std::vector<std::uint8_t> sprite_pixels(std::uint32_t seed) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(kSide) * kSide * 4);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : px) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return px;
}

int scaled_side(int i) { return kSide * (60 + (i * 37) % 81) / 100; }

double g_cpu_fps = 0;

void build(bool gpu_layers) {
    reset_engine_state();
    pixel::init_pixel_ops(true);
    layer::create_root_layers(kW, kH);
    for (int i = 0; i < kSprites; ++i) {
        NamedNode* n = layer::create_layer("W0/s" + std::to_string(i), i + 1);
        const std::vector<std::uint8_t> px = sprite_pixels(static_cast<std::uint32_t>(i + 1));
        const int side = gpu_layers ? kSide : scaled_side(i);
        std::vector<std::uint8_t> start(static_cast<std::size_t>(side) * side * 4);
        layer::set_layer_image(n, gpu_layers ? px.data() : start.data(), side, side, true);
        layer::Layer* l = layer::layer_of(n);
        l->alpha = 200;
        layer::set_position(n, (i * 97) % (kW - 128), (i * 53) % (kH - 128));
        if (!gpu_layers) continue;
        l->gpuKind = layer::GpuKind::Sprite;
        l->scaleX = l->scaleY = scaled_side(i) * 10000 / kSide;
        l->originX = l->originY = kSide * 50;
        l->rotationZ = static_cast<float>((i * 1777) % 36000);
    }
}

void BM_FrameCpu(benchmark::State& state) {
    build(false);
    std::vector<std::vector<std::uint8_t>> sources;
    for (int i = 0; i < kSprites; ++i) sources.push_back(sprite_pixels(static_cast<std::uint32_t>(i + 1)));
    const auto start = Clock::now();
    std::int64_t frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < kSprites; ++i) {
            layer::Layer* l = layer::layer_of(layer::find_layer("W0/s" + std::to_string(i)));
            const int side = scaled_side(i);
            soft::scale_bilinear(reinterpret_cast<std::uint32_t*>(l->ownPixels.data()), side, side,
                                 reinterpret_cast<const std::uint32_t*>(sources[static_cast<std::size_t>(i)].data()),
                                 kSide, kSide);
        }
        layer::mark_set_wholly_dirty(layer::find_layer("W0/"));
        layer::compose_window(0);
        layer::end_frame_reset();
        ++frames;
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    g_cpu_fps = static_cast<double>(frames) / s;
    state.counters["fps"] = g_cpu_fps;
}

void BM_FrameGpu(benchmark::State& state) {
    gpu::GpuRequest request;
    request.sprites = true;
    request.width = kW;
    request.height = kH;
    build(true);
    if (gpu::start_device(request) != 0 || !gpu::device_on()) {
        state.SkipWithError("no OpenGL ES 3 device");
        return;
    }
    for (int i = 0; i < kSprites; ++i)
        gpu::upload_layer(*layer::layer_of(layer::find_layer("W0/s" + std::to_string(i))), 0, 512, 256);
    gpu::set_whole_picture(true);
    const auto start = Clock::now();
    std::int64_t frames = 0;
    for (auto _ : state) {
        gpu::render_frame();
        ++frames;
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    const double fps = static_cast<double>(frames) / s;
    state.counters["fps"] = fps;
    if (g_cpu_fps > 0) state.counters["of_cpu"] = fps / g_cpu_fps;
    gpu::stop_device();
}

BENCHMARK(BM_FrameCpu)->Name("Frame/cpu")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FrameGpu)->Name("Frame/gpu")->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
