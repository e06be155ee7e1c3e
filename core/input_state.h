#pragma once
// The input state: keys, buttons, wheel and joysticks as the shell's input step
// samples them, and the input settings scripts read and write as system values.
#include <array>
#include <cstdint>


namespace kv {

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

    // The settings and results scripts see as system values.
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
};

InputState& input_state();

}  // namespace kv
