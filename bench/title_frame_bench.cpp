// A whole visual-novel frame at 1920 x 1080, through the engine's own frame path.
//
// The benchmark writes a title (its pictures, a script compiled by dazoz, title.cfg) and runs
// it with engine_main, headless with the virtual clock, as `kavrin --headless --virtual-clock`
// would. The title shows a background, two sprites moving with per-pixel alpha, a translucent
// message window whose two lines of text are cleared and drawn again every third frame, and a
// second background wiping in over the first through a soft-edged rule (a masked draw over the
// whole screen, in progress in every measured frame). It has no sound.
//
// Around the engine's own hooks (installed after the last initialisation step) it times each
// frame from the start of one frame step to the start of the next, and within it:
//   script       - the interpreter pass (the tasks, without the text drawing below)
//   text         - LAYER_IMAGE_OP: clearing the text layer and drawing the two lines
//   composition  - composing window 0's picture (the pixel pool as the engine starts it)
//   scaling      - the picture scaled to the display size: none here, it is shown 1:1
//   presentation - handing the picture to the headless window (a copy of it)
// The figures are medians over the measured frames of a run.
//
// In the same run it measures the parts' bounds: a plain d += s byte pass over the pixels of
// every layer drawn (two streams read, one written: the memory shape of a blend) on the same
// number of workers, and a memcpy of the picture (the presentation's copy). frame_ms is the
// median frame; of_bound = bound / frame. Goal: at most 4 ms per frame on 2 cores.
// TitleFrame/1 runs with one pixel worker (the frame thread alone), TitleFrame/0 with the pool
// the engine configures on this machine.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/engine_state.h"
#include "core/process.h"
#include "graphics/commands/image_ops.h"
#include "graphics/image/image.h"
#include "graphics/pixel/pixel_ops.h"
#include "graphics/pixel/workers.h"
#include "script/command_names.h"
#include "script/commands.h"
#include "script/kbn_writer.h"
#include "shell/spine.h"
#include "tools/dazoz/compiler.h"
#include "tools/dazoz/settings.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using u8 = std::uint8_t;

constexpr int kW = 1920, kH = 1080;
constexpr int kSpriteW = 360, kSpriteH = 540;
constexpr int kBoxW = 1800, kBoxH = 280;
constexpr int kWarmFrames = 20, kMeasuredFrames = 150;

// ---- the title --------------------------------------------------------------------------

void write_png(const fs::path& path, int w, int h, bool alpha, std::uint32_t (*pixel)(int x, int y)) {
    kv::image::Picture p;
    p.allocate(w, h);
    p.set_has_alpha(alpha);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.set_pixel(x, y, pixel(x, y));
    std::vector<std::uint8_t> bytes;
    kv::image::encode(p, kv::image::SaveFormat::Png, 1, bytes);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t rgb(int r, int g, int b, int a = 255) {
    return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(r & 255) << 16 |
           static_cast<std::uint32_t>(g & 255) << 8 | static_cast<std::uint32_t>(b & 255);
}

const char* const kScript = R"(global int frame
global int x1
global int x2
SYSTEM_START:
    FONT_SET slot = 0, face = "ＭＳ Ｐゴシック", size = 36, line_size = 40, colour1 = 0xFFFFFF, colour2 = 0xB0D8FF, gradient = 1, overlay = 1
    LAYER_SET path = "W0/bg", priority = 1, image = "bg"
    LAYER_SET path = "W0/bg2", priority = 2, image = "bg2", mask = "W0/rule", mask_softness = 64, mask_progress = 0
    LAYER_SET path = "W0/rule", priority = 3, image = "rule", visible = 0
    LAYER_SET path = "W0/sprite", number = 1, priority = 10, image = "sprite"
    LAYER_SET path = "W0/sprite", number = 2, priority = 11, image = "sprite"
    LAYER_SET path = "W0/box", priority = 40, image = "box", x = 60, y = 780, alpha = 220
    LAYER_SET path = "W0/text", priority = 41, image = "clear", x = 60, y = 780
    loop
        frame += 1
        x1 = 100 + frame * 7 % 1200
        x2 = 1400 - frame * 5 % 1200
        LAYER_SET path = "W0/sprite", number = 1, x = x1, y = 200
        LAYER_SET path = "W0/sprite", number = 2, x = x2, y = 240
        LAYER_SET path = "W0/bg2", mask_progress = 40 + frame % 180
        if frame % 3 == 1
            LAYER_IMAGE_OP source = "W0/text", fill_value = 1, level = 0
            LAYER_IMAGE_OP source = "W0/text", font = 0, draw_text = 1, text = "ようこそ、カヴリンの世界へ！今日は何をしましょうか。", left = 40, top = 50
            LAYER_IMAGE_OP source = "W0/text", font = 0, draw_text = 1, text = "Text is drawn one line at a time, every third frame.", left = 40, top = 130
        end
        if frame >= FRAMES
            END_PROGRAM
        end
        wait 1
    end
)";

// Writes the title into `dir` (pictures, compiled scripts and settings). False on a compile error.
bool write_title(const fs::path& dir) {
    fs::create_directories(dir);
    write_png(dir / "bg.png", kW, kH, false, [](int x, int y) { return rgb(x / 8, y / 5, 128); });
    write_png(dir / "bg2.png", kW, kH, false, [](int x, int y) { return rgb(200 - y / 6, x / 9, 60); });
    // The rule: a diagonal ramp in the blue byte.
    write_png(dir / "rule.png", kW, kH, false, [](int x, int y) { return rgb(0, 0, (x + y) * 255 / (kW + kH)); });
    // A sprite: an ellipse with a soft edge on a transparent ground.
    write_png(dir / "sprite.png", kSpriteW, kSpriteH, true, [](int x, int y) {
        const double dx = (x - kSpriteW / 2.0) / (kSpriteW / 2.0), dy = (y - kSpriteH / 2.0) / (kSpriteH / 2.0);
        const double r = std::sqrt(dx * dx + dy * dy);
        const int a = r >= 1.0 ? 0 : (r < 0.9 ? 255 : static_cast<int>((1.0 - r) * 2550));
        return rgb(240, 180 + y / 8, 120, a);
    });
    write_png(dir / "box.png", kBoxW, kBoxH, true, [](int x, int y) { return rgb(20, 30 + y / 10, 60 + x / 40, 170); });
    write_png(dir / "clear.png", kBoxW, kBoxH, true, [](int, int) { return rgb(0, 0, 0, 0); });

    std::string script = kScript;
    script.replace(script.find("FRAMES"), 6, std::to_string(kWarmFrames + kMeasuredFrames));
    kv::dazoz::Result r = kv::dazoz::compile({{"main.kvs", script}});
    const kv::dazoz::SourceFile cfg{"title.cfg", "width = 1920\nheight = 1080\nsound = 0\n"};
    kv::dazoz::read_title_settings(cfg, r.set.config, r.diagnostics);
    if (!r.ok()) {
        std::fprintf(stderr, "%s\n", kv::dazoz::format_diagnostic(r.diagnostics[0]).c_str());
        return false;
    }
    return kv::kbn::write_script_set_to(r.set, dir.string());
}

// ---- the stage clocks ---------------------------------------------------------------------

enum Stage { kScriptStage, kText, kComposition, kScaling, kPresentation, kStages };
const char* const kStageNames[kStages] = {"script", "text", "composition", "scaling", "presentation"};

struct FrameTimes {
    double frame = 0;
    double stage[kStages]{};
};

struct Recorder {
    kv::SpineHooks engine;  // the engine's own hooks, called from the timed ones
    Clock::time_point frameStart{};
    bool started = false;
    FrameTimes current;
    std::vector<FrameTimes> frames;
} g_rec;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

int timed_task_pass() {
    const Clock::time_point now = Clock::now();
    if (g_rec.started) {
        g_rec.current.frame = std::chrono::duration<double, std::milli>(now - g_rec.frameStart).count();
        g_rec.frames.push_back(g_rec.current);
    }
    g_rec.started = true;
    g_rec.frameStart = now;
    g_rec.current = FrameTimes{};
    const int quit = g_rec.engine.run_task_pass();
    g_rec.current.stage[kScriptStage] += ms_since(now);
    return quit;
}

int timed_image_op() {
    const Clock::time_point t = Clock::now();
    const int r = kv::layer::cmd_layer_image_op();
    const double ms = ms_since(t);
    g_rec.current.stage[kText] += ms;
    g_rec.current.stage[kScriptStage] -= ms;  // counted in the pass that called it
    return r;
}

bool timed_compose(int window) {
    const Clock::time_point t = Clock::now();
    const bool ok = g_rec.engine.compose_window(window);
    g_rec.current.stage[kComposition] += ms_since(t);
    return ok;
}

void timed_present(int window) {
    const Clock::time_point t = Clock::now();
    g_rec.engine.present_window(window);
    g_rec.current.stage[kPresentation] += ms_since(t);
}

// Run after the step that binds the engine's commands (the script set, loaded later, takes
// its handlers from the bindings): LAYER_IMAGE_OP goes through its clock.
bool bind_timed_image_op() {
    static const kv::CommandBinding kTimed[] = {{kv::Slot::LayerImageOp, timed_image_op}};
    kv::add_command_bindings(kTimed, 1);
    return true;
}

// The pool size of a run: the machine's (0) or the one the benchmark asks for.
int g_workers = 0;
bool set_workers() {
    if (g_workers > 0) kv::process().workerCount = g_workers;
    return true;
}

// Run after the last initialisation step: every hook is in place.
bool install_clocks() {
    kv::SpineHooks& hooks = kv::spine_hooks();
    g_rec.engine = hooks;
    if (hooks.run_task_pass != nullptr) hooks.run_task_pass = timed_task_pass;
    if (hooks.compose_window != nullptr) hooks.compose_window = timed_compose;
    if (hooks.present_window != nullptr) hooks.present_window = timed_present;
    return true;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ---- the bounds ----------------------------------------------------------------------------

using kv::bench::add_bytes;

// One frame's bound: a d += s pass over every drawn layer's pixels (the canvas rows under
// it) on `pool`, and a copy of the picture.
double bound_ms(kv::pixel::WorkerPool& pool, std::vector<u8>& canvas, const std::vector<u8>& layer,
                std::vector<u8>& shown) {
    struct Area {
        int w, h;
    };
    const Area areas[] = {{kW, kH}, {kW, kH}, {kSpriteW, kSpriteH}, {kSpriteW, kSpriteH}, {kBoxW, kBoxH}, {kBoxW, kBoxH}};
    const Clock::time_point t = Clock::now();
    for (const Area& a : areas) {
        auto band = [&](int first, int end, int) {
            for (int y = first; y < end; ++y)
                add_bytes(canvas.data() + static_cast<std::size_t>(y) * kW * 4, layer.data() + static_cast<std::size_t>(y) * a.w * 4,
                          static_cast<std::size_t>(a.w) * 4);
        };
        pool.run_rows(a.h, band);
    }
    std::memcpy(shown.data(), canvas.data(), canvas.size());
    benchmark::DoNotOptimize(shown.data());
    return ms_since(t);
}

// ---- the benchmark ---------------------------------------------------------------------------

void BM_TitleFrame(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("kavrin-bench-frame-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "run");
    ::setenv("KAVRIN_RUNTIME_DIR", (dir / "run").c_str(), 1);
    if (!write_title(dir / "title")) {
        state.SkipWithError("the title does not compile");
        return;
    }
    const int machine = kv::pixel::worker_count_for(static_cast<int>(std::thread::hardware_concurrency()), false);
    const int workers = state.range(0) > 0 ? static_cast<int>(state.range(0)) : machine;
    g_workers = workers;
    kv::pixel::WorkerPool pool;
    pool.start(workers);
    std::vector<u8> canvas(static_cast<std::size_t>(kW) * kH * 4, 7), layer(canvas.size(), 3), shown(canvas.size());
    const std::string title = (dir / "title").string();
    const char* argv[] = {"kavrin", "--headless", "--virtual-clock", title.c_str()};

    std::vector<double> frame_ms, bounds, stage_ms[kStages];
    std::vector<std::string> names;
    for (std::string_view n : kv::init_step_names()) names.emplace_back(n);
    for (auto _ : state) {
        g_rec.frames.clear();
        g_rec.started = false;
        kv::reset_engine_state();
        kv::set_init_step_override(names.back(), install_clocks);
        kv::set_init_step_override("step_tables", bind_timed_image_op);
        kv::set_init_step_override("step_system_metrics", set_workers);
        const fs::path cwd = fs::current_path();
        const int status = kv::engine_main(4, argv);
        fs::current_path(cwd);
        kv::set_init_step_override(names.back(), nullptr);
        kv::set_init_step_override("step_tables", nullptr);
        kv::set_init_step_override("step_system_metrics", nullptr);
        if (status != 0 || g_rec.frames.size() < static_cast<std::size_t>(kMeasuredFrames)) {
            state.SkipWithError("the title did not run its frames");
            break;
        }
        std::vector<double> f, s[kStages];
        for (std::size_t i = kWarmFrames; i < g_rec.frames.size(); ++i) {
            f.push_back(g_rec.frames[i].frame);
            for (int k = 0; k < kStages; ++k) s[k].push_back(g_rec.frames[i].stage[k]);
        }
        const double frame = median(f);
        frame_ms.push_back(frame);
        state.SetIterationTime(frame / 1000.0);
        // The text is drawn in one frame of three: its share is its mean, not its median.
        for (int k = 0; k < kStages; ++k) {
            double sum = 0;
            for (double x : s[k]) sum += x;
            stage_ms[k].push_back(k == kText ? sum / static_cast<double>(s[k].size()) : median(s[k]));
        }
        double best = 1e30;
        for (int i = 0; i < 5; ++i) best = std::min(best, bound_ms(pool, canvas, layer, shown));
        bounds.push_back(best);
    }
    fs::remove_all(dir);
    if (frame_ms.empty()) return;
    const double frame = median(frame_ms), bound = median(bounds);
    state.counters["frame_ms"] = frame;
    state.counters["bound_ms"] = bound;
    state.counters["of_bound"] = bound / frame;
    double staged = 0;
    for (int k = 0; k < kStages; ++k) staged += median(stage_ms[k]);
    std::string shares;
    for (int k = 0; k < kStages; ++k) {
        const double ms = median(stage_ms[k]);
        state.counters[std::string(kStageNames[k]) + "_ms"] = ms;
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.2f ms (%.0f%%)", k == 0 ? "" : ", ", kStageNames[k], ms, 100 * ms / frame);
        shares += part;
    }
    std::printf("\n1920 x 1080 frame (%d workers): %.2f ms (goal: at most 4 ms), bound %.2f ms, %.0f%% of the bound\n", workers,
                frame, bound, 100 * bound / frame);
    std::printf("  %s; other %.2f ms\n\n", shares.c_str(), std::max(0.0, frame - staged));
}
// 0: the pool as the engine configures it on this machine (as many workers as processors, at most 4).
BENCHMARK(BM_TitleFrame)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
