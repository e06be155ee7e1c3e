#pragma once// EngineState: the one global record of the engine. Every subsystem keeps the
// state it shares with others here; the record lives from before the entry
// point until process exit.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/engine_windows.h"
#include "core/errors.h"
#include "core/frame_clock.h"
#include "core/input_state.h"
#include "core/process.h"
#include "core/title_config.h"
#include "platform/platform.h"

namespace kv {

struct EngineState {
    // ---- platform -----------------------------------------------------------
    platform::Platform* os = nullptr;  // not owned
    bool headless = false;

    // ---- process paths ------------------------------------------------------
    std::string instanceName;        // lock name of the executable lock
    std::string folderInstanceName;  // lock name of the folder lock

    std::string engineOptions[32];   // the engine's own --options, kept for a relaunch
    int engineOptionCount = 0;

    // User settings read by the pixel subsystem
    int maxWorkers = 4;               // 1 when the user settings ask for a single pixel worker

    // ---- compiled configuration (kvbin\kvcfg.kbn, step_compiled_configuration) ----
    std::array<std::uint8_t, 4> soundOrder{1, 2, 0, 0};              // (first 2 used)
    std::uint8_t soundSetting = 1;    // 0 no sound, 1 sound, 2 sound required

    // ---- user settings (kvcfg.dat, step_user_settings) -----------------------
    std::uint8_t videoMethod = 1;     // 0 media control interface, 1 filter-graph player
    bool allowSse = true;
    bool allowSse2 = true;
    bool changeResolution = true;
    std::uint8_t scalingMode = 1;     // 0 none, 1 fit, 2 cover, 3 stretch
    std::uint8_t drawMethod = 0;
    std::uint8_t filtering = 1;       // 0 or 1
    bool direct3dAllowed = true;
    std::uint8_t userScriptSetting = 0;   // slot 10, read by scripts
    bool sixteenBitTextures = false;
    bool ditherSixteenBit = true;
    bool disableDesktopComposition = false;
    // Set whatever the file holds.
    int tileWidthLimit = 512;
    // Fixed values: no file or command changes them.
    bool compressVariableSaves = true;   // the fast compressor for variable data
    bool compressLayerSaves = false;
    bool compressMemorySavePack = false;

    // ---- save folder (kvsfs.dat, step_save_folder) -----------------------------
    std::uint8_t saveFolderMode = 0;  // 0 title folder, 1 app data, 2 documents, 3 documents/My Games
    std::string saveMakerName = "Kavrin";  // UTF-8 folder names; the title name defaults to the title folder's name
    std::string saveTitleName;
    std::string saveFolder;           // native, ends in '/'


    // ---- run flags ----------------------------------------------------------
    std::atomic<bool> running{false};
    std::atomic<std::uint8_t> quitRequested{0};
    bool modalPause = false;
    bool relaunchOnExit = false;
    bool skipNextDraw = false;
    bool firstFrameDone = false;
    bool forcedRedraw = false;
    int exitCode = 0;
    // The run ends on purpose (END_PROGRAM, --frames, a closed window): only such an
    // end gives the exit status 0.
    bool normalEnd = false;

    // ---- counters -----------------------------------------------------------
    std::uint64_t frameLimit = 0;  // --frames N: quit after N frame steps (0 = none)

    // ---- pacing -------------------------------------------------------------
    std::uint32_t frameAccumulator = 0;
    std::uint32_t pacingReference = 0;
    std::uint32_t frameTime = 0;
    std::atomic<bool> windowProcBusy{true};

    // The timer pause scripts start and end themselves (separate from the
    // inactivity pause; scripts keep running). Guarded by the engine lock.
    bool scriptTimerPause = false;
    std::uint32_t scriptTimerPauseStart = 0;
    // While set, dragging window 0 by its caption pauses the engine timers.
    bool dragPauseEnabled = false;

    // ---- threads --------------------------------------------------------------
    std::int8_t soundThreadState = -1;
    std::int8_t frameThreadState = -1;
    std::mutex engineLock;

    // ---- windows and screen state ------------------------------------------------
    int displayWidth = 0, displayHeight = 0;  // size window 0's picture is shown at (8192 wide at most)
    int letterboxX = 0, letterboxY = 0;        // offset of that picture in the client area
    int fullScreen = 0;
    int maximized = 0;
    int savedDisplayWidth = 0, savedDisplayHeight = 0;
    int monitorNumber = 0;
    int monitorLeft = 0, monitorTop = 0, monitorWidth = 0, monitorHeight = 0;
    int minimizeRequested = 0;                 // window number + 1, or 0
    int maximizeRequested = 0;
    int closeRequested = 0;
    std::string dragHandleLayer;               // absolute layer path (":/..."), empty for none
    bool direct3dWholePicture = false;         // SYSTEM_FUNCTION 80 / 81 (software presentation ignores it)

    // ---- sound ---------------------------------------------------------------
    bool soundAvailable = false;       // set by the sound subsystem when output works

    // ---- interpreter --------------------------------------------------------


};

EngineState& engine();
// Replaces the global record and every EngineRecord with fresh ones (tests run
// several engines in one process).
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
