#pragma once
// The title's compiled configuration (kvbin\kvcfg.kbn): read once by the shell's
// start-up, then only read.
#include <cstdint>
#include <string>


namespace kv {

struct TitleConfig {
    std::int32_t screenWidth = 640;   // logical screen size of window 0
    std::int32_t screenHeight = 480;
    bool showAfterFirstFrame = false; // window 0 appears once the first frame is drawn
    bool resizable = false;           // window 0 has a sizing border
    bool framed = true;               // window 0 has a caption and frame
    std::string windowTitle = "Kavrin";  // Shift-JIS
    bool threadedFrames = false;      // frames run on their own thread
    bool debugMode = false;           // the debug switch: debug log, dialogs offer the editor
    std::uint8_t soundSetting = 1;    // 0 no sound, 1 sound, 2 sound required (the sound engine decides what runs)
    int textureWidth = 0;             // GPU texture size derived from the screen size (0 = not yet)
    int textureHeight = 0;
};

TitleConfig& title_config();

}  // namespace kv
