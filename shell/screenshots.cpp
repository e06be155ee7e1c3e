// Screenshots of window 0's picture for headless runs and tests.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "graphics/image/image.h"
#include "graphics/layer/compose.h"
#include "shell/present.h"
#include "shell/spine_internal.h"

namespace kv::spine {

// A function-local static, so every caller shares one settings record, built on first use;
// engine_main fills it in before the run starts.
ScreenshotSettings& screenshots() {
    static ScreenshotSettings s;
    return s;
}

bool write_window_picture(const std::string& path) {
    const layer::WindowPicture wp = shown_picture(0);
    image::Picture pic;
    // A missing or empty picture (no pixels, or a width or height of 0 or less) is still saved, as
    // the empty picture make_empty gives.
    if (wp.pixels == nullptr || wp.width <= 0 || wp.height <= 0) {
        image::make_empty(pic);
    } else {
        if (!pic.allocate(wp.width, wp.height).ok()) return false;
        for (int y = 0; y < wp.height; ++y) {
            // Source rows are packed 4 bytes a pixel, so row y starts y * width pixels in; each
            // copy fills one picture row.
            std::memcpy(pic.row(y), wp.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(wp.width),
                        static_cast<std::size_t>(wp.width) * 4);
            // The picture is what the window shows: opaque.
            std::uint8_t* row = pic.row(y);
            // Alpha is forced to 0xFF for each pixel.
            for (int x = 0; x < wp.width; ++x) row[x * 4 + 3] = 0xFF;
        }
    }
    pic.set_has_alpha(false);
    return image::save_image(path, pic, image::SaveFormat::Png, image::default_level(image::SaveFormat::Png));
}

void frame_screenshot(std::uint64_t frame) {
    const ScreenshotSettings& s = screenshots();
    // `every` 0 turns frame pictures off; with 5, frames 0, 5, 10 and so on are written.
    if (s.every == 0 || frame % s.every != 0) return;
    char name[40];
    // Frame 42 becomes "frame-000042.png"; even 20 digits fit the 40 bytes.
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(frame));
    write_window_picture((std::filesystem::path(s.folder) / name).string());
}

}  // namespace kv::spine
