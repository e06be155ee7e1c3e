// One empty frame step on the headless backend with the virtual clock: measures
// the spine's own cost per frame (interpreter pass, composition and
// presentation hooks, pacing arithmetic) without any sleeping.
#include <benchmark/benchmark.h>

#include "graphics/layer/compose.h"
#include "graphics/layer/layer_tree.h"
#include "platform/platform.h"
#include "core/engine_state.h"
#include "shell/spine.h"

namespace {

void BM_EmptyFrameStep(benchmark::State& state) {
    kv::reset_engine_state();
    kv::platform::Options o;
    o.backend = kv::platform::Backend::Headless;
    o.virtual_clock = true;
    std::string err;
    auto plat = kv::platform::create(o, err);
    kv::engine().os = plat.get();
    plat->windows->open(0, {"bench", 640, 480, true, false});
    kv::layer::create_root_layers(640, 480);
    kv::SpineHooks& hooks = kv::spine_hooks();
    hooks.compose_window = kv::layer::compose_window;
    hooks.present_window = kv::layer::hand_over_picture;
    hooks.reset_dirty = kv::layer::end_frame_reset;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv::runFrame());
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    hooks = kv::SpineHooks{};
    kv::layer::free_layer_tree();
    kv::engine().os = nullptr;
}
BENCHMARK(BM_EmptyFrameStep);

}  // namespace

BENCHMARK_MAIN();
