#pragma once
// EngineState: what the whole engine shares about the run itself (the platform, the
// run and quit flags, the engine lock) and the few sound and save settings whose
// subsystems have not taken them yet. Everything else lives in records owned by
// their subsystems, each reached through its own accessor (docs/ARCHITECTURE.md,
// "Engine state"):
//   core      process() (core/process.h), title_config() (core/title_config.h),
//             frame_clock() (core/frame_clock.h), engine_windows() (core/engine_windows.h),
//             input_state() (core/input_state.h), error_state() (core/errors.h)
//   archive   file_sources() (archive/file_service.h)
//   script    script_runtime() (script/runtime.h)
//   shell     user_settings(), presentation(), frame_loop(), launch_state()
// Every record is an EngineRecord: reset_engine_state() replaces them all with fresh
// ones (tests run several engines in one process).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace kv {

struct EngineState {
    // ---- written by the shell's start-up ------------------------------------
    platform::Platform* os = nullptr;  // not owned
    bool headless = false;

    // ---- the run: the shell's frame loop owns it; the flags below are requests -----
    std::atomic<bool> running{false};  // the frame loop runs (a failed message pump stops it)
    // Raised by any library (an error report with quit, END_PROGRAM, a closed window);
    // the frame loop ends the run at the next check.
    std::atomic<std::uint8_t> quitRequested{0};
    // Raised with every quit request, and by the script runtime whenever the task that runs
    // must be looked at again between two commands (it jumped, moved to another body or ended;
    // the pause changed). The script dispatch loop tests only this flag after a command that
    // asked to go on, and lowers it when it looks. Raise it with the helpers below, never alone.
    std::atomic<std::uint8_t> dispatchAttention{0};
    // The run ends on purpose (END_PROGRAM, --frames, a closed window): only such an
    // end gives the exit status 0.
    bool normalEnd = false;
    bool relaunchOnExit = false;       // END_PROGRAM asked for a new run
    std::mutex engineLock;             // frames against window events and the debug log

    // Written only by the sound engine (audio/) when its output opens or closes; read by the
    // script runtime as a system value.
    bool soundAvailable = false;
};

EngineState& engine();

// The two requests that end a run; the frame loop acts on them at its next check, and
// nothing but the spine lowers them again.
// Any library asks for the end (a failure, a stop, the engine's own shutdown).
inline void request_quit() {
    EngineState& e = engine();
    e.quitRequested = 1;
    e.dispatchAttention.store(1, std::memory_order_release);
}
// The run ends on purpose (END_PROGRAM, --frames, a window the player closed): the exit
// status will be 0 unless a failure reports an error code.
inline void request_normal_end() {
    EngineState& e = engine();
    e.normalEnd = true;
    e.quitRequested = 1;
    e.dispatchAttention.store(1, std::memory_order_release);
}
// Something the running script task depends on changed (see dispatchAttention).
inline void raise_dispatch_attention() { engine().dispatchAttention.store(1, std::memory_order_release); }

// Replaces the global record and every EngineRecord with fresh ones.
void reset_engine_state();

inline platform::Platform& os() { return *engine().os; }

// Runs `reset` from reset_engine_state(), after the global record is replaced.
void on_engine_reset(std::function<void()> reset);

// A record owned by one subsystem, made on first use and replaced by a fresh one
// whenever reset_engine_state() runs. Kept in a function-local static of the
// subsystem's accessor:
//     FrameClock& frame_clock() { static EngineRecord<FrameClock> r; return *r; }
template <class Record>
class EngineRecord {
public:
    EngineRecord() : record_(std::make_unique<Record>()) {
        on_engine_reset([this] { record_ = std::make_unique<Record>(); });
    }
    EngineRecord(const EngineRecord&) = delete;
    EngineRecord& operator=(const EngineRecord&) = delete;
    Record& operator*() { return *record_; }

private:
    std::unique_ptr<Record> record_;
};

}  // namespace kv
