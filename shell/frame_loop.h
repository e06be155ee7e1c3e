#pragma once
// The frame loop's own state (shell/spine.h): pacing, the frame thread, the timer
// pauses, how the run ends, and what the start-up keeps for a relaunch.
#include <atomic>
#include <cstdint>
#include <string>

namespace kv {

struct FrameLoop {
    std::uint64_t frameLimit = 0;      // --frames N: quit after N frame steps (0 = none)
    std::uint32_t frameAccumulator = 0;
    std::uint32_t pacingReference = 0;
    std::uint32_t frameTime = 0;       // the clock at the start of the frame step
    bool skipNextDraw = false;
    bool firstFrameDone = false;
    bool forcedRedraw = false;         // SYSTEM_FUNCTION asks for a whole redraw
    bool modalPause = false;           // a modal window loop runs: no frame steps
    std::atomic<bool> windowProcBusy{true};  // threaded frames: the window procedure handles a message
    std::int8_t frameThreadState = -1;
    int exitCode = 0;                  // the code of the quit message
    // The timer pause scripts start and end themselves (separate from the
    // inactivity pause; scripts keep running). Guarded by the engine lock.
    bool scriptTimerPause = false;
    std::uint32_t scriptTimerPauseStart = 0;
    // While set, dragging window 0 by its caption pauses the engine timers.
    bool dragPauseEnabled = false;
};

FrameLoop& frame_loop();

// What the start-up keeps for the instance locks and a relaunch.
struct LaunchState {
    std::string instanceName;        // lock name of the executable lock
    std::string folderInstanceName;  // lock name of the folder lock
    std::string engineOptions[32];   // the engine's own --options, kept for a relaunch
    int engineOptionCount = 0;
};

LaunchState& launch_state();

}  // namespace kv
