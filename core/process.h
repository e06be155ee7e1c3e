#pragma once
// What the start-up learns about the process and the machine before any game file
// is read: where the title lives, the game arguments, the desktop, the appended
// pack. Written by the shell's start-up only; read by every library.
#include <array>
#include <cstdint>
#include <string>


namespace kv {

// Where the embedded pack and the screensaver preview live inside the executable.
struct AppendedPayload {
    bool present = false;
    std::uint64_t build_length = 0;  // B: the length of the executable image itself
    std::uint32_t pack_offset = 0;   // relative to B
    std::uint32_t preview_length = 0;
};

struct ProcessInfo {
    std::string exePath;             // native path of the title's notional executable (title folder + "kavrin")
    std::string exeFolder;           // native title folder, always ending in '/'
    std::string programPath;         // the real engine binary (for relaunch and the appended pack)
    std::string appDataFolder;
    std::string documentsFolder;

    // arguments[0] is the program name, 1..8 the game arguments (missing ones are empty).
    std::array<std::string, 9> arguments{};
    int argumentCount = 1;           // including the program name, before padding

    std::uint8_t osGeneration = 255;  // always "newest" on Linux
    std::uint8_t processorCount = 1;
    int desktopWidth = 0, desktopHeight = 0, desktopBitsPerPixel = 32, desktopRefreshRate = 60;
    int workerCount = 1;              // pixel workers

    AppendedPayload payload;
    bool packaged = false;            // the game files come from the appended pack
    bool screensaver = false;
    bool readOnlyMedium = false;
};

ProcessInfo& process();

}  // namespace kv
