#include "shell/present.h"

#include <vector>

#include "core/engine_windows.h"
#include "graphics/layer/compose.h"
#include "graphics/pixel/workers.h"
#include "graphics/soft/scale.h"
#include "core/engine_state.h"
#include "shell/presentation.h"
#include "shell/user_settings.h"

namespace kv {

namespace {

std::vector<std::uint32_t> g_scaled;  // window 0's scaling buffer, of the display size
std::vector<std::uint32_t> g_black;

pixel::WorkerPool* pool() { return pixel::workers().running() ? &pixel::workers() : nullptr; }

// A blank window: black over the client area, (w - w mod 4) + 4 wide and h high.
void present_blank(int window, const EngineWindow& w) {
    const int bw = w.logicalWidth - w.logicalWidth % 4 + 4;
    const int bh = w.logicalHeight > 0 ? w.logicalHeight : 1;
    const std::size_t n = static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh);
    if (g_black.size() < n) g_black.assign(n, 0xFF000000u);
    os().windows->present(window, g_black.data(), bw, bh, 0, 0);
}

}  // namespace

void present_engine_window(int window, const std::uint32_t* canvas, int width, int height, bool changed) {
    Presentation& shown = presentation();
    EngineState& e = engine();
    EngineWindow& w = engine_windows()[static_cast<std::size_t>(window & 3)];
    if (!w.hasHandle || e.quitRequested != 0) return;
    // A hidden window, or one without a picture, is blank in every frame.
    if (!w.visible || canvas == nullptr || w.rootLayer.empty()) {
        w.repaintPending = false;
        present_blank(window, w);
        return;
    }
    // Otherwise only a changed picture or a pending repaint is presented.
    if (!changed && !w.repaintPending) return;
    w.repaintPending = false;
    if (width <= 0 || height <= 0) return;
    if (window != 0) {
        os().windows->present(window, canvas, width, height, 0, 0);
        return;
    }
    const int W = shown.displayWidth, H = shown.displayHeight;
    if (W <= 0 || H <= 0) return;
    const int x = shown.fullScreen != 0 || shown.maximized != 0 ? shown.letterboxX : 0;
    const int y = shown.fullScreen != 0 || shown.maximized != 0 ? shown.letterboxY : 0;
    if (W == width && H == height) {
        os().windows->present(0, canvas, width, height, x, y);
        return;
    }
    g_scaled.resize(static_cast<std::size_t>(W) * static_cast<std::size_t>(H));
    if (user_settings().filtering != 0) soft::scale_bilinear(g_scaled.data(), W, H, canvas, width, height, pool());
    else soft::scale_nearest(g_scaled.data(), W, H, canvas, width, height, pool());
    os().windows->present(0, g_scaled.data(), W, H, x, y);
}

void present_window_layers(int window) {
    const layer::WindowPicture p = layer::window_picture(window);
    present_engine_window(window, p.visible ? p.pixels : nullptr, p.width, p.height, p.changed);
}

}  // namespace kv
