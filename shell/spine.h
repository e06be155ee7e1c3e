#pragma once
// The spine of the engine process: entry, initialisation order, the message
// loop, the frame step, frame pacing and shutdown.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kv {

// What the frame step calls in the other subsystems. Each subsystem installs its
// entries while it initialises; an empty entry is skipped.
struct SpineHooks {
    void (*sample_input)() = nullptr;        // main thread, every loop turn
    void (*postprocess_input)() = nullptr;   // input processing, after the video step
    void (*video_step)() = nullptr;          // first in the frame step, before input processing
    bool (*video_blocks_drawing)() = nullptr;
    int (*run_task_pass)() = nullptr;        // one interpreter pass over the root task list; returns quit
    bool (*compose_window)(int window) = nullptr;  // false = failure
    void (*present_window)(int window) = nullptr;
    void (*reset_dirty)() = nullptr;
    // Before composition: the GPU frame; true when it drew window 0's picture itself.
    bool (*gpu_frame)() = nullptr;
    void (*feed_time)(std::uint32_t now_ms) = nullptr;  // frame pacing: animated characters
};
SpineHooks& spine_hooks();

// Process entry: returns the process exit status.
int engine_main(int argc, const char* const* argv);
// Whether engine_main's headless windows keep a copy of each presented picture
// (platform::Options::keep_presented_pictures). Off by default: nothing in the engine reads
// the copy. Tests that look at what engine_main presented turn it on.
void set_keep_presented_pictures(bool keep);

bool runFrame();
bool paceFrame();
void requestQuit();
void restartPacing();

// FRAME_RATE_SET: a rate below 1 would divide by zero in pacing; it keeps the previous rate.
void frame_rate_set(bool has_rate, std::int64_t rate, bool has_skip, std::int64_t skip);

// The initialisation steps are named by their functions ("step_folder_lock", ...).
// An extra action run right after the named step; subsystems and tests use it to
// plug into the sequence. Returning false fails the sequence; nullptr removes the
// action. False when no step has that name.
using InitStepFn = bool (*)();
bool set_init_step_override(std::string_view step, InitStepFn action);
// The step names in the order the steps run.
std::vector<std::string_view> init_step_names();

// Pieces of the entry, exposed for tests.
bool run_initialisation();
void run_shutdown();
void pump_messages();
void run_message_loop();

// Test probe: records the initialisation steps and releases as they happen and
// can make a chosen initialisation step fail.
struct LifecycleProbe {
    std::vector<std::string> log;  // "init:<step name>", "acquire:...", "release:..."
    std::string fail_at_step;      // the step that fails instead of running
};
void set_lifecycle_probe(LifecycleProbe* probe);

// Fills the process paths from the title folder (native path). False with a message when unusable.
bool fill_process_paths(const std::string& title_dir, const std::string& program_path, std::string& problem);

}  // namespace kv
