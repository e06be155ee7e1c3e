// The frame step: one frame of scripts, composition and presentation, and its pacing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/engine_state.h"
#include "core/engine_windows.h"
#include "core/frame_clock.h"
#include "core/title_config.h"
#include "menu/menu.h"
#include "script/runtime.h"
#include "script/tasks.h"
#include "shell/frame_loop.h"
#include "shell/spine_internal.h"
#include "shell/windows.h"

namespace kv {
namespace spine {

namespace {

// Watches the scripts of each frame from a thread of its own: when the task passes of
// one frame run longer than the limit, the dispatch loop is interrupted and reports it.
// Real time, so that a virtual clock, which a loop without a wait never advances,
// does not hide the overrun.
class FrameWatch {
public:
    void start(std::uint32_t limit_ms) {
        stop();
        limit_.store(limit_ms);
        if (limit_ms == 0) return;
        busySince_.store(0);
        quit_ = false;
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
        limit_.store(0);
    }
    void enter() {
        if (limit_.load(std::memory_order_relaxed) != 0) busySince_.store(steady_ms());
    }
    void leave() { busySince_.store(0); }

private:
    // Never 0, which means "not inside the scripts".
    static std::int64_t steady_ms() {
        auto t = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::milliseconds>(t).count() + 1;
    }
    void run() {
        const std::uint32_t limit = limit_.load();
        const auto step = std::chrono::milliseconds(std::clamp<std::uint32_t>(limit / 8, 1, 100));
        std::unique_lock lock(mutex_);
        while (!quit_) {
            wake_.wait_for(lock, step);
            std::int64_t since = busySince_.load();
            if (since == 0 || steady_ms() - since <= limit) continue;
            // Only the pass that was watched is interrupted, not one that began since.
            if (busySince_.compare_exchange_strong(since, 0)) interrupt_runaway_frame(limit);
        }
    }
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    std::atomic<std::uint32_t> limit_{0};
    std::atomic<std::int64_t> busySince_{0};
};

FrameWatch g_frame_watch;

}  // namespace

void start_frame_watch(std::uint32_t limit_ms) { g_frame_watch.start(limit_ms); }
void stop_frame_watch() { g_frame_watch.stop(); }

}  // namespace spine

void requestQuit() {
    EngineState& e = engine();
    e.quitRequested = 1;
    engine_windows()[0].closeMode = 2;  // closed by the engine: no question
    os().windows->post_event({platform::EventKind::CloseRequested, 0, 0, 0, 0, {}});
}

void restartPacing() { frame_loop().pacingReference = spine::now_ms(); }

void frame_rate_set(bool has_rate, std::int64_t rate, bool has_skip, std::int64_t skip) {
    if (has_rate && rate >= 1 && rate <= 100000) frame_clock().frameRate = static_cast<std::int32_t>(rate);
    if (has_skip) frame_clock().frameSkipEnabled = static_cast<std::int32_t>(skip);
}

bool paceFrame() {
    FrameLoop& loop = frame_loop();
    EngineState& e = engine();
    std::int32_t rate = frame_clock().frameRate >= 1 ? frame_clock().frameRate : 60;
    std::uint32_t step = static_cast<std::uint32_t>(1000u * 65536u / static_cast<std::uint32_t>(rate));
    std::uint32_t now = spine::now_ms();
    loop.frameTime = now;
    loop.frameAccumulator = (loop.frameAccumulator & 0xFFFFu) + step;
    std::uint32_t period = loop.frameAccumulator >> 16;
    std::uint32_t elapsed = now - loop.pacingReference;
    // The animated-character time advance belongs here: character subsystem.
    bool result = false;
    std::uint32_t sleep_for = 0;
    if (elapsed < period) {
        sleep_for = period - elapsed;
        loop.pacingReference += period;
    } else {
        std::uint32_t late = elapsed - period;
        if (late >= 250) late = 0;  // long stalls are forgiven, not caught up
        result = late >= 3 * period && (frame_clock().frameSkipEnabled & 1) != 0;
        loop.frameTime = loop.frameTime + late;
        loop.pacingReference = loop.frameTime;
    }
    // Threaded frames: window events are handled while pacing waits, and the first
    // frame waits until the window procedure has handled its first message.
    spine::release_frame_lock_while([&] {
        if (sleep_for != 0) spine::sleep_ms(sleep_for);
        if (title_config().threadedFrames) {
            while (loop.windowProcBusy && !e.quitRequested) std::this_thread::yield();
        }
    });
    if (sleep_for != 0) loop.frameTime = spine::now_ms();
    return result;
}

bool runFrame() {
    const SpineHooks& hooks = spine_hooks();
    FrameLoop& loop = frame_loop();
    FrameClock& clock = frame_clock();
    EngineState& e = engine();
    ++clock.frameCount;
    if (loop.modalPause) return false;
    if (e.quitRequested) return true;
    if (hooks.video_step != nullptr) hooks.video_step();
    if (hooks.postprocess_input != nullptr) hooks.postprocess_input();
    // Interpreter passes until no command asks for another one in this frame.
    spine::g_frame_watch.enter();
    do {
        script_runtime().rerunRequested = 0;
        ++script_runtime().interpreterPasses;
        int quit = hooks.run_task_pass != nullptr ? hooks.run_task_pass() : 0;
        if (quit != 0) e.quitRequested = 1;
    } while (!e.quitRequested && script_runtime().rerunRequested != 0);
    spine::g_frame_watch.leave();
    report_pending_overrun();
    if (e.quitRequested) return true;

    auto drawing_allowed = [&] {
        if (loop.skipNextDraw) return false;
        if (loop.forcedRedraw) return true;
        return hooks.video_blocks_drawing == nullptr || !hooks.video_blocks_drawing();
    };
    if (drawing_allowed()) {
        for (int w = 0; w < platform::kMaxWindows; ++w) {
            bool ok = hooks.compose_window == nullptr || hooks.compose_window(w);
            if (!ok || e.quitRequested) return true;
        }
    }
    if (!loop.firstFrameDone) {
        loop.firstFrameDone = true;
        if (title_config().showAfterFirstFrame && os().windows->is_open(0) && engine_windows()[0].visible)
            os().windows->set_visible(0, true);
    }
    bool skip = paceFrame();
    if (drawing_allowed()) {
        for (int w = 0; w < platform::kMaxWindows; ++w) {
            if (hooks.present_window != nullptr) hooks.present_window(w);
            if (e.quitRequested) return true;
        }
        if (hooks.reset_dirty != nullptr) hooks.reset_dirty();
    }
    // A popup asked for by a script (or the notification icon) opens now.
    menu::show_requested_popup();
    loop.skipNextDraw = skip;
    spine::frame_screenshot(clock.frameCount);
    if (loop.frameLimit != 0 && clock.frameCount >= loop.frameLimit) {
        e.normalEnd = true;
        e.quitRequested = 1;
    }
    return e.quitRequested != 0;
}

}  // namespace kv
