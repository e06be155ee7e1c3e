// `kavrin --doctor`: what SDL finds on this machine, for a player's bug report.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl_library.h"

namespace kv::platform {

namespace {

// Formats the three version numbers with dots: {2, 28, 5} gives "2.28.5".
std::string version_text(const SDL_version& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

// A null name and an empty one both print as "(none)", so no field of the report is left blank.
std::string or_none(const char* s) { return s != nullptr && *s != '\0' ? std::string(s) : std::string("(none)"); }

}  // namespace

// Builds the report in a fixed order: SDL's version, then video drivers, the driver in use and
// each display, then audio drivers, the driver in use and the default sound device. Video and
// audio are each started only for their own section and quit at its end.
std::vector<std::string> describe_sdl() {
    std::vector<std::string> out;
    std::string problem;
    // Until open_sdl has succeeded no SDL function may be called, so the report is then one line
    // giving the reason.
    if (!open_sdl(problem)) {
        out.push_back("SDL: none (" + problem + ")");
        return out;
    }
    // `linked` comes from the library loaded at run time and `built` from the SDL headers at
    // compile time, so a mismatch between the two shows on the same line.
    SDL_version linked;
    SDL_GetVersion(&linked);
    SDL_version built;
    SDL_VERSION(&built);
    out.push_back("SDL: " + version_text(linked) + " (built with " + version_text(built) + ")");

    std::string drivers;
    // Joins the names with ", " before every name but the first, giving for example "x11, wayland,
    // dummy".
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) drivers += (i ? ", " : "") + or_none(SDL_GetVideoDriver(i));
    out.push_back("video drivers: " + drivers);
    // SDL_InitSubSystem returns nonzero on failure, and SDL_GetError then holds the reason.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        out.push_back("video driver in use: none (" + std::string(SDL_GetError()) + ")");
    } else {
        out.push_back("video driver in use: " + or_none(SDL_GetCurrentVideoDriver()));
        const int displays = SDL_GetNumVideoDisplays();
        for (int d = 0; d < displays; ++d) {
            SDL_DisplayMode mode{};
            std::string line = "display " + std::to_string(d) + ": " + or_none(SDL_GetDisplayName(d));
            // A refresh rate of 0 means SDL does not know it, so " at N Hz" is left out rather
            // than printing 0 Hz.
            if (SDL_GetDesktopDisplayMode(d, &mode) == 0)
                line += ", " + std::to_string(mode.w) + " x " + std::to_string(mode.h) +
                        (mode.refresh_rate > 0 ? " at " + std::to_string(mode.refresh_rate) + " Hz" : std::string());
            float ddpi = 0, hdpi = 0, vdpi = 0;
            // Only the horizontal DPI is reported, as a scale against 96 dpi rounded to the
            // nearest percent: 144 dpi gives 144 / 96 * 100 + 0.5 = 150.5, shown as 150%.
            if (SDL_GetDisplayDPI(d, &ddpi, &hdpi, &vdpi) == 0)
                line += ", scale " + std::to_string(static_cast<int>(hdpi / 96.0f * 100.0f + 0.5f)) + "% (" +
                        std::to_string(static_cast<int>(hdpi + 0.5f)) + " dpi)";
            out.push_back(line);
        }
        // A count of 0, or a negative one on error, skips the loop above, so this line says why
        // there are no displays.
        if (displays < 1) out.push_back("displays: none (" + std::string(SDL_GetError()) + ")");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // The same string is reused for the audio driver list, so it must be emptied first.
    drivers.clear();
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) drivers += (i ? ", " : "") + or_none(SDL_GetAudioDriver(i));
    out.push_back("audio drivers: " + drivers);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        out.push_back("audio driver in use: none (" + std::string(SDL_GetError()) + ")");
    } else {
        out.push_back("audio driver in use: " + or_none(SDL_GetCurrentAudioDriver()));
        SDL_AudioSpec device_format{};
        char* name = nullptr;
        // The final 0 asks for the output device rather than a capture device; on success SDL
        // allocates `name`, which is released with SDL_free.
        if (SDL_GetDefaultAudioInfo(&name, &device_format, 0) == 0) {
            out.push_back("sound device: " + or_none(name) + ", " + std::to_string(device_format.freq) + " Hz, " +
                          std::to_string(device_format.channels) + " channels");
            SDL_free(name);
        } else {
            // The driver does not describe its default device: open it as the engine does and
            // see what it gives.
            SDL_AudioSpec want{};
            want.freq = 48000;
            want.format = AUDIO_S16SYS;
            want.channels = 2;
            want.samples = 1024;
            SDL_AudioSpec have{};
            // Only the frequency may differ from `want`, so `have.freq` shows what the device
            // really runs at.
            const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
            if (dev != 0) {
                out.push_back("sound device: default, " + std::to_string(have.freq) + " Hz, " +
                              std::to_string(have.channels) + " channels");
                // The device is only probed, so it is closed straight away.
                SDL_CloseAudioDevice(dev);
            } else {
                out.push_back("sound device: none can be opened (" + std::string(SDL_GetError()) + ")");
            }
        }
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    return out;
}

}  // namespace kv::platform
