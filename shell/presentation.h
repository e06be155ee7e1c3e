#pragma once
// How window 0's picture is shown: the size and offset of the picture in the client
// area, full screen and maximised, the monitor, the close request and the drag
// handle. The window code (shell/windows.h) writes it; presentation and input read it.
#include <cstdint>
#include <string>

namespace kv {

struct Presentation {
    int displayWidth = 0, displayHeight = 0;  // size window 0's picture is shown at (8192 wide at most)
    int letterboxX = 0, letterboxY = 0;        // offset of that picture in the client area
    int fullScreen = 0;
    int maximized = 0;
    int monitorNumber = 0;                     // the monitor that shows window 0, and its size
    int monitorWidth = 0, monitorHeight = 0;
    int closeRequested = 0;
    std::uint8_t blockScreenSaver = 0;         // DISPLAY_RESET BlockScreensaver
    std::string dragHandleLayer;               // absolute layer path (":/..."), empty for none
};

Presentation& presentation();

}  // namespace kv
