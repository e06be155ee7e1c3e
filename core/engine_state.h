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
    // The run ends on purpose (END_PROGRAM, --frames, a closed window): only such an
    // end gives the exit status 0.
    bool normalEnd = false;
    bool relaunchOnExit = false;       // END_PROGRAM asked for a new run
    std::mutex engineLock;             // frames against window events and the debug log

    // ---- sound: kept here until the sound subsystem takes them --------------------
    std::array<std::uint8_t, 4> soundOrder{1, 2, 0, 0};  // extension probing (first 2 used)
    std::uint8_t soundSetting = 1;     // 0 no sound, 1 sound, 2 sound required
    bool soundAvailable = false;       // set by the sound subsystem when output works
    std::int8_t soundThreadState = -1;

    // The save folder (kvsfs.dat, step_save_folder; written by shell/config.cpp).
    std::uint8_t saveFolderMode = 0;  // 0 title folder, 1 app data, 2 documents, 3 documents/My Games
    std::string saveMakerName = "Kavrin";  // UTF-8 folder names; the title name defaults to the title folder's name
    std::string saveTitleName;
    std::string saveFolder;           // native, ends in '/'
};

EngineState& engine();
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
