#pragma once
// EngineState: the one global record of the engine. Every subsystem keeps the
// state it shares with others here; the record lives from before the entry
// point until process exit.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace kv {

// Where the embedded pack and the screensaver preview live inside the executable.
struct AppendedPayload {
    bool present = false;
    std::uint64_t build_length = 0;  // B: the length of the executable image itself
    std::uint32_t pack_offset = 0;   // relative to B
    std::uint32_t preview_length = 0;
};

struct EngineState {
    // ---- platform -----------------------------------------------------------
    platform::Platform* os = nullptr;  // not owned
    bool headless = false;

    // ---- process paths ------------------------------------------------------
    std::string exePath;             // native path of the title's notional executable (title folder + "kavrin")
    std::string exeFolder;           // native title folder, always ending in '/'
    std::string instanceName;        // lock name of the executable lock
    std::string folderInstanceName;  // lock name of the folder lock
    std::string appDataFolder;
    std::string documentsFolder;
    std::string workFolder;          // game root for file access; starts as exeFolder
    std::string programPath;         // the real engine binary (for relaunch)

    // arguments[0] is the program name, 1..8 the game arguments (missing ones are empty).
    std::array<std::string, 9> arguments{};
    int argumentCount = 1;           // including the program name, before padding
    std::string engineOptions[32];   // the engine's own --options, kept for a relaunch
    int engineOptionCount = 0;

    std::uint8_t osGeneration = 255;  // always "newest" on Linux
    std::uint8_t processorCount = 1;
    int desktopWidth = 0, desktopHeight = 0, desktopBitsPerPixel = 32, desktopRefreshRate = 60;
    int workerCount = 1;
    // User settings read by the pixel subsystem (defaults until the settings file provides them):
    bool singleWorker = false;  // run the pixel workers as a pool of one
    bool simdAllowed = true;    // SSE2/AVX2 pixel routines; off selects the scalar ones
    int maxWorkers = 4;               // 1 when the user settings ask for a single pixel worker

    // ---- compiled configuration (kvbin\kvcfg.kbn, read at start-up step 18) ----
    std::int32_t screenWidth = 640;   // logical screen size of window 0
    std::int32_t screenHeight = 480;
    bool showAfterFirstFrame = false; // window 0 appears once the first frame is drawn
    std::array<std::uint8_t, 8> imageOrder{1, 2, 3, 4, 5, 6, 0, 0};  // extension probing (first 7 used)
    std::array<std::uint8_t, 4> soundOrder{1, 2, 0, 0};              // (first 2 used)
    std::uint8_t soundSetting = 1;    // 0 no sound, 1 sound, 2 sound required
    bool resizable = false;           // window 0 has a sizing border
    bool framed = true;               // window 0 has a caption and frame
    bool looseFirst = false;          // loose files before packs when the scripts come from the compiler
    bool looseFirstPacked = false;    // the same when the scripts come from packs
    std::string windowTitle = "Kavrin";  // Shift-JIS
    int textureWidth = 0;             // GPU texture size derived from the screen size (0 = not yet)
    int textureHeight = 0;

    // ---- user settings (kvcfg.dat, start-up step 2) --------------------------
    std::uint8_t videoMethod = 1;     // 0 media control interface, 1 filter-graph player
    bool allowSse = true;
    bool allowSse2 = true;
    bool changeResolution = true;
    std::uint8_t scalingMode = 1;     // 0 none, 1 fit, 2 cover, 3 stretch
    std::uint8_t drawMethod = 0;
    std::uint8_t filtering = 1;       // 0 or 1
    bool direct3dAllowed = true;
    bool captionDoubleClickEvent = false;
    std::uint8_t userScriptSetting = 0;   // slot 10, read by scripts
    bool d3dSkipHardwareVertex = false;
    bool sixteenBitTextures = false;
    bool ditherSixteenBit = true;
    bool disableDesktopComposition = false;
    // Set whatever the file holds.
    int tileWidthLimit = 512;
    int tileHeightLimit = 256;
    int samplerMagFilter = 1;         // LINEAR
    int samplerMinFilter = 1;         // LINEAR
    int samplerMipFilter = 0;         // POINT
    bool textureMipmaps = false;
    // Fixed values: no file or command changes them.
    std::uint32_t transparentColour = 0x00808080u;
    bool compressVariableSaves = true;   // the fast compressor for variable data
    bool compressLayerSaves = false;
    bool compressMemorySavePack = false;

    // ---- save folder (kvsfs.dat, start-up step 3) ------------------------------
    std::uint8_t saveFolderMode = 0;  // 0 title folder, 1 app data, 2 documents, 3 documents/My Games
    std::string saveMakerName = "Kavrin";  // UTF-8 folder names; the title name defaults to the title folder's name
    std::string saveTitleName;
    std::string saveFolder;           // native, ends in '/'
    std::string titleDataFolder;      // native, ends in '/': the save folder's parent for modes 1-3, else exeFolder

    AppendedPayload payload;
    bool packaged = false;
    bool screensaver = false;
    bool scriptsFromPacks = false;
    bool readOnlyMedium = false;

    // ---- run flags ----------------------------------------------------------
    std::atomic<bool> running{false};
    std::atomic<std::uint8_t> quitRequested{0};
    bool modalPause = false;
    bool relaunchOnExit = false;
    std::atomic<std::uint64_t> rerunRequested{0};  // the two 32-bit words read as one value
    std::int64_t rerunKey = 0;
    bool skipNextDraw = false;
    bool firstFrameDone = false;
    bool forcedRedraw = false;
    int popupRequest = 0;
    int popupX = 0, popupY = 0;
    int exitCode = 0;
    bool errorReported = false;  // any error during the run makes the exit status 2

    // ---- counters -----------------------------------------------------------
    std::uint64_t frameCount = 0;
    std::uint64_t interpreterPasses = 0;
    std::uint64_t frameLimit = 0;  // --frames N: quit after N frame steps (0 = none)

    // ---- pacing -------------------------------------------------------------
    std::int32_t frameRate = 60;
    std::int32_t frameSkipEnabled = 1;
    std::uint32_t frameAccumulator = 0;
    std::uint32_t pacingReference = 0;
    std::uint32_t frameTime = 0;
    std::atomic<bool> insidePacing{false};
    std::atomic<bool> windowProcBusy{true};

    std::int64_t startTime = 0;         // local start time (seconds since the epoch)
    std::uint16_t startMilliseconds = 0;  // and its milliseconds
    // The four engine timers: elapsed = (running ? now : pause start) - base.
    std::uint32_t timerBase[4]{};       // base times of the four engine timers
    std::uint8_t timerRunning[4]{1, 1, 1, 1};
    std::uint32_t timerPauseStart[4]{};
    // The timer pause scripts start and end themselves (separate from the
    // inactivity pause; scripts keep running). Guarded by the engine lock.
    bool scriptTimerPause = false;
    std::uint32_t scriptTimerPauseStart = 0;
    // While set, dragging window 0 by its caption pauses the engine timers.
    bool dragPauseEnabled = false;

    // ---- threads --------------------------------------------------------------
    bool threadedFrames = false;
    std::int8_t soundThreadState = -1;
    std::int8_t frameThreadState = -1;
    std::mutex engineLock;

    // ---- settings and input state that scripts read as system values ----------
    // The input subsystem fills these; until it lands nothing changes them, so
    // every key reads released and the settings keep their defaults.
    std::int64_t mouseInput = 1;
    std::int64_t keyboardInput = 1;
    std::int64_t joystickPolling = 0;
    std::int64_t cursorAutoHide = 1;
    std::int64_t cursorHideDelay = 2500;
    std::int64_t cursorReappear = 7;   // bit 0 movement, bit 1 buttons, bit 2 wheel
    std::int64_t joystickCount = 0;
    std::int64_t lastKey = 0;
    std::int64_t lastClickButton = 0;
    std::int64_t activeWindow = 0;
    std::int64_t cursorVisible = 1;
    std::int64_t droppedFileCount = 0;
    // Key frame counters, mouse entries and key press counts, by system id - 147 (ids 147-414).
    std::array<std::int64_t, 268> inputEntries{};
    std::int64_t lastMenuCommand = 0;  // the last menu command identifier of the main window
    bool soundAvailable = false;       // set by the sound subsystem when output works

    // ---- interpreter --------------------------------------------------------
    bool paused = false;
    bool runWhileInactive = true;
    bool debugMode = false;
    std::uint32_t scriptKey = 0x6B76726E;

    // ---- errors ---------------------------------------------------------------
    std::string errorFile;
    int errorLine = 1;
    std::string errorText;
    bool errorDialogShown = false;
    std::string errorDialogCaption = "KAVRIN Debug Info.";

    // ---- debug log ------------------------------------------------------------
    bool debugLogStarted = false;      // the run header has been written
    std::uint64_t debugLogBytes = 0;   // what this run wrote to the log (budget 10 MiB)
};

EngineState& engine();
// Replaces the global record with a fresh one (tests run several engines in one process).
void reset_engine_state();

inline platform::Platform& os() { return *engine().os; }

}  // namespace kv
