#pragma once
// What the pieces of the engine's spine share: the entry and shutdown (spine.cpp), the
// initialisation sequence (startup.cpp), the frame step and pacing (frame_step.cpp), the
// message loop with threaded frames (message_loop.cpp) and the screenshots (screenshots.cpp).
// Only those files include it.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "shell/spine.h"

namespace kv::spine {

// Everything the spine creates and shutdown must release; each member is checked
// before it is released, so shutdown works after a failure at any step.
struct SpineRuntime {
    std::unique_ptr<platform::Lock> startupLock;
    std::unique_ptr<platform::Lock> exeLock;
    std::unique_ptr<platform::Lock> folderLock;
    std::thread frameThread;
    bool frameThreadStarted = false;
    bool soundThreadStarted = false;
    bool windowsOpened = false;
    bool tablesBuilt = false;  // step_tables runs once, early when the compiler link runs it
    bool quietFailure = false;  // the start ended on purpose (/kvcfg, /info, another instance)
};
SpineRuntime& rt();

// Records a lifecycle event for the test probe, when one is set.
void note(const std::string& what);
LifecycleProbe* lifecycle_probe();

std::uint32_t now_ms();
void sleep_ms(std::uint32_t ms);

// ---- threaded frames (message_loop.cpp) ----
// The frame thread holds the frame lock while it runs a frame and lets it go only while
// pacing waits; the main thread takes it to handle window events and to sample input.
void frame_thread_main();
// The frame thread waits until the initialisation lets it run (or the run is ending).
void hold_frames();
void let_frames_run();
bool on_frame_thread();
void release_frame_lock();
void retake_frame_lock();

// On the frame thread: lets the main thread in for `wait` (which runs unlocked).
template <typename Wait>
void release_frame_lock_while(Wait wait) {
    if (!on_frame_thread()) {
        wait();
        return;
    }
    release_frame_lock();
    wait();
    std::this_thread::yield();  // a waiting main thread gets its turn even without a sleep
    retake_frame_lock();
}

// ---- the runaway-frame watch (frame_step.cpp) ----
// Limit 0 starts nothing.
void start_frame_watch(std::uint32_t limit_ms);
void stop_frame_watch();

// ---- run figures (figures.cpp) ----
// --figures: after the first frame is presented, the time since the process started;
// when the run ends, the peak resident memory; each as one line on stdout.
void set_run_figures(bool on);
void note_frame_presented();
void print_peak_memory();

// ---- screenshots (screenshots.cpp) ----
// Headless screenshots (--screenshot, --screenshot-every): absolute paths, taken before
// the engine changes into the title folder.
struct ScreenshotSettings {
    std::string path;        // the picture written at the end of the run
    std::uint64_t every = 0;  // one picture every this many frames into `folder`
    std::string folder;
};
ScreenshotSettings& screenshots();
// Writes window 0's composed picture as PNG. Failures are shown by save_image.
bool write_window_picture(const std::string& path);
// The picture of frame `frame` when --screenshot-every asks for it.
void frame_screenshot(std::uint64_t frame);

// The engine's tables and command handlers with the font list, as step_tables builds them
// (startup.cpp); the title checker builds them without starting the engine.
bool build_engine_tables();

}  // namespace kv::spine

namespace kv {
// The title folder and the paths derived from it (spine.cpp).
bool fill_process_paths(const std::string& title_dir, const std::string& program_path, std::string& problem);
}  // namespace kv
