// The message loop of the main thread and, for titles that ask for it, the frame thread.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/engine_state.h"
#include "shell/frame_loop.h"
#include "shell/spine_internal.h"
#include "shell/windows.h"

namespace kv {
namespace spine {

namespace {
std::mutex g_frame_mutex;
thread_local bool t_frame_thread = false;   // this thread is the frame thread
thread_local bool t_frame_locked = false;   // this thread holds the frame lock

// The main thread's hold on the frame lock; nothing when frames are not threaded or
// this thread holds the lock already.
class FrameAccess {
public:
    FrameAccess() {
        if (!rt().frameThreadStarted || t_frame_locked) return;
        g_frame_mutex.lock();
        t_frame_locked = taken_ = true;
    }
    ~FrameAccess() {
        if (!taken_) return;
        t_frame_locked = false;
        g_frame_mutex.unlock();
    }
    FrameAccess(const FrameAccess&) = delete;
    FrameAccess& operator=(const FrameAccess&) = delete;

private:
    bool taken_ = false;
};

}  // namespace

namespace {
std::atomic<bool> g_frames_may_run{false};
}  // namespace

void hold_frames() { g_frames_may_run.store(false, std::memory_order_release); }
void let_frames_run() { g_frames_may_run.store(true, std::memory_order_release); }

void frame_thread_main() {
    EngineState& e = engine();
    // Frames begin once the initialisation has finished (its last steps come after this
    // thread starts and install what the frames use), or end at once when the start failed.
    while (!g_frames_may_run.load(std::memory_order_acquire) && !e.quitRequested)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard frame(g_frame_mutex);
    t_frame_thread = t_frame_locked = true;
    {
        std::lock_guard lock(e.engineLock);
        frame_loop().frameThreadState = 0;
    }
    while (!runFrame()) {
    }
    requestQuit();
    {
        std::lock_guard lock(e.engineLock);
        frame_loop().frameThreadState = 9;
    }
    t_frame_locked = false;
}

bool on_frame_thread() { return t_frame_thread; }

void release_frame_lock() {
    t_frame_locked = false;
    g_frame_mutex.unlock();
}

void retake_frame_lock() {
    g_frame_mutex.lock();
    t_frame_locked = true;
}

}  // namespace spine

using spine::FrameAccess;
using spine::rt;

void pump_messages() {
    EngineState& e = engine();
    if (spine::on_frame_thread()) {
        // A wait of the scripts on the frame thread (the pause): the main thread
        // handles the events meanwhile.
        spine::release_frame_lock_while([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        return;
    }
    FrameAccess frame;
    platform::Windows& w = *os().windows;
    for (;;) {
        if (!w.has_event()) break;
        platform::Event ev;
        if (!w.next_event(ev)) break;
        if (!window_procedure(ev)) {
            e.running = false;
            break;
        }
    }
}

void run_message_loop() {
    EngineState& e = engine();
    e.running = true;
    bool quit_posted = false;
    pump_messages();
    while (e.running) {
        if (e.quitRequested) {
            // Whatever raised the quit flag (an error during the start, a stop signal, a
            // frame that ended the run), the window is closed and the quit message comes.
            if (!quit_posted) {
                FrameAccess frame;
                requestQuit();
                quit_posted = true;
            }
            spine::sleep_ms(1);
        } else {
            if (spine_hooks().sample_input != nullptr) {
                FrameAccess frame;  // the frame thread reads the input state
                spine_hooks().sample_input();
            }
            if (rt().frameThreadStarted) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else if (runFrame()) {
                requestQuit();
                quit_posted = true;
            }
        }
        pump_messages();
    }
}

}  // namespace kv
