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

// One of the four engine windows (0 = the game window, 1-3 sub windows).
struct EngineWindow {
    int number = 0;
    int state = -1;                   // -1 closed, 1 open
    int x = 0, y = 0;                 // position (sub windows)
    int logicalWidth = 128, logicalHeight = 128;  // size of the shown layer set
    std::int64_t opacity = 255;       // stored, no visible effect
    bool visible = true;
    int closeMode = 1;                // 0 report, 1 ask, 2 quit at once, 3 close without quitting
    bool maximizeAllowed = true;
    bool minimizeAllowed = true;
    std::string title = " ";          // Shift-JIS, at most 260 bytes, never empty
    bool classRegistered = false;
    bool hasHandle = false;           // the platform window exists
    bool active = false;
    std::int64_t mouseX = 0, mouseY = 0;
    std::int64_t outside = 1, farOutside = 1;
    std::string rootLayer;            // layer set shown ("W0" for window 0)
    std::string menuPath;
    bool repaintPending = false;
};

// The key space of the input state: 0-255 virtual keys (1, 2, 4 mouse buttons,
// 5/6 wheel up/down, 7 mouse moved), 384 + 36 j + k joystick j control k.
constexpr int kInputKeySpace = 1024;
constexpr int kFirstJoystickKey = 384;
constexpr int kMaxJoysticks = 16;
constexpr int kJoystickKeys = 36;

struct InputState {
    std::array<std::uint8_t, kInputKeySpace> raw{};     // bit 7: down
    std::array<std::uint8_t, kInputKeySpace> edge{};    // 0 released, 2 held
    std::array<std::int64_t, kInputKeySpace> frames{};  // > 0 frames held, < 0 frames since release
    std::array<std::int64_t, kInputKeySpace> presses{};
    std::array<std::uint8_t, 256> keyboard{};           // the system keyboard state (bit 7 down), fed by events
    int pendingWheel = 0;                                // wheel delta since the last input step
    bool mouseMoved = false;
    std::int64_t wheelDelta = 0;                         // of the last wheel message (system value)
    std::array<std::int64_t, kMaxJoysticks> joystickAnswering{};
    int cursorRequest = 0;                               // 0 none, 1 show, 2 hide
    bool idleRunning = false;
    std::uint32_t idleStart = 0;
    std::uint32_t pauseStart = 0;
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

    // ---- compiled configuration (kvbin\kvcfg.kbn, step_compiled_configuration) ----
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

    // ---- user settings (kvcfg.dat, step_user_settings) -----------------------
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

    // ---- save folder (kvsfs.dat, step_save_folder) -----------------------------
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
    // The run ends on purpose (END_PROGRAM, --frames, a closed window): only such an
    // end gives the exit status 0.
    bool normalEnd = false;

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

    // ---- windows and screen state ------------------------------------------------
    std::array<EngineWindow, 4> windows{};
    int displayWidth = 0, displayHeight = 0;  // size window 0's picture is shown at (8192 wide at most)
    int letterboxX = 0, letterboxY = 0;        // offset of that picture in the client area
    int fullScreen = 0;
    int maximized = 0;
    int savedDisplayWidth = 0, savedDisplayHeight = 0;
    int monitorNumber = 0;
    int monitorLeft = 0, monitorTop = 0, monitorWidth = 0, monitorHeight = 0;
    int minimizeRequested = 0;                 // window number + 1, or 0
    int maximizeRequested = 0;
    int captionDoubleClicked = 0;
    int closeRequested = 0;
    std::string dragHandleLayer;               // absolute layer path (":/..."), empty for none
    bool direct3dWholePicture = false;         // SYSTEM_FUNCTION 80 / 81 (software presentation ignores it)

    // ---- input state and the settings scripts read as system values ----------
    InputState input;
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
