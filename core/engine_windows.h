#pragma once
// The four engine windows as scripts and commands see them (0 = the game window,
// 1-3 sub windows). The shell's window code opens and closes them and feeds the
// mouse fields; window and layer commands read them.
#include <array>
#include <cstdint>
#include <string>


namespace kv {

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
    bool hasHandle = false;           // the platform window exists
    bool active = false;
    std::int64_t mouseX = 0, mouseY = 0;
    std::int64_t outside = 1, farOutside = 1;
    std::string rootLayer;            // layer set shown ("W0" for window 0)
    std::string menuPath;
    bool repaintPending = false;
};

std::array<EngineWindow, 4>& engine_windows();

}  // namespace kv
