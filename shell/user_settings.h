#pragma once
// The player's settings (kvcfg.dat), as step_user_settings reads them (shell/config.h).
// The start-up and the window code read them; only apply_user_settings writes them.
#include <cstdint>

namespace kv {

struct UserSettings {
    std::uint8_t videoMethod = 1;     // 0 media control interface, 1 filter-graph player
    bool allowSse = true;             // SIMD pixel routines (both must be on)
    bool allowSse2 = true;
    int maxWorkers = 4;               // 1 when the player asks for a single pixel worker
    bool changeResolution = true;     // full screen may change the display mode
    std::uint8_t scalingMode = 1;     // 0 none, 1 fit, 2 cover, 3 stretch
    std::uint8_t drawMethod = 0;
    std::uint8_t filtering = 1;       // 0 or 1
    bool direct3dAllowed = true;
    std::uint8_t userScriptSetting = 0;   // slot 10, read by scripts
    bool sixteenBitTextures = false;
    bool ditherSixteenBit = true;
    bool disableDesktopComposition = false;
    int tileWidthLimit = 512;         // fixed whatever the file holds
    bool gpuSprites = false;          // slot 23: GPU sprite layers on the OpenGL device
};

UserSettings& user_settings();

}  // namespace kv
