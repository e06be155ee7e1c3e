#include "shell/present.h"

#include <cstring>
#include <utility>
#include <vector>

#include "core/engine_windows.h"
#include "graphics/layer/compose.h"
#include "graphics/pixel/workers.h"
#include "graphics/soft/scale.h"
#include "core/input_state.h"
#include "menu/menu.h"
#include "menu/menu_draw.h"
#include "core/engine_state.h"
#include "shell/presentation.h"
#include "shell/user_settings.h"
#include "video/video.h"

namespace kv {

namespace {

std::vector<std::uint32_t> g_scaled;  // window 0's scaling buffer, of the display size
std::vector<std::uint32_t> g_black;
layer::PixelBuffer g_withMenu;  // window 0's picture with a movie or the open menu drawn over it
bool g_menuShown = false;       // the last picture had a menu or a movie over it

// The text slot the menus draw their captions with (its settings are put back after).
constexpr int kMenuTextSlot = 7;

// Virtual keys of the menu keyboard.
constexpr int kVkLeftButton = 1, kVkReturn = 0x0D, kVkAlt = 0x12, kVkEscape = 0x1B, kVkLeft = 0x25, kVkUp = 0x26,
              kVkRight = 0x27, kVkDown = 0x28, kVkF10 = 0x79;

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

video::MovieScreen movie_screen() {
    const Presentation& shown = presentation();
    const EngineWindow& w = engine_windows()[0];
    video::MovieScreen s;
    s.logicalWidth = w.logicalWidth;
    s.logicalHeight = w.logicalHeight;
    s.displayWidth = shown.displayWidth;
    s.displayHeight = shown.displayHeight;
    s.letterboxX = shown.letterboxX;
    s.letterboxY = shown.letterboxY;
    s.scalingMode = user_settings().scalingMode;
    int cw = 0, ch = 0;
    if (!w.hasHandle || !os().windows->client_size(0, cw, ch)) {
        cw = shown.displayWidth;
        ch = shown.displayHeight;
    }
    s.screenWidth = cw;
    s.screenHeight = ch;
    return s;
}

layer::WindowPicture shown_picture(int window) {
    layer::WindowPicture p = layer::window_picture(window);
    if (window != 0) return p;
    const bool open = menu::menu_is_open();
    const bool movie = video::movie_shown();
    if (!open && !movie) {
        if (g_menuShown) p.changed = true;  // the menu went away: show the picture without it
        g_menuShown = false;
        return p;
    }
    if (p.pixels == nullptr || p.width <= 0 || p.height <= 0) return p;
    if ((g_withMenu.width() != p.width || g_withMenu.height() != p.height) && !g_withMenu.allocate(p.width, p.height))
        return p;
    for (int y = 0; y < p.height; ++y)
        std::memcpy(g_withMenu.row(y), p.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width),
                    static_cast<std::size_t>(p.width) * 4);
    if (movie) video::draw_movie_over(reinterpret_cast<std::uint32_t*>(g_withMenu.row(0)), p.width, p.height);
    if (open) menu::draw_open_menu(g_withMenu, kMenuTextSlot);
    g_menuShown = true;
    p.pixels = g_withMenu.words();
    p.changed = true;
    return p;
}

void menu_input_step() {
    InputState& in = input_state();
    auto pressed = [&](int vk) { return in.frames[static_cast<std::size_t>(vk)] == 1; };
    if (!menu::menu_is_open()) {
        if (pressed(kVkF10) || pressed(kVkAlt)) menu::open_menu_bar();
        return;
    }
    // A press the open menu takes is the menu's: the scripts do not count it.
    for (int vk : {kVkLeftButton, kVkReturn, kVkEscape, kVkLeft, kVkUp, kVkRight, kVkDown})
        if (pressed(vk) && in.presses[static_cast<std::size_t>(vk)] > 0) --in.presses[static_cast<std::size_t>(vk)];
    const EngineWindow& w0 = engine_windows()[0];
    menu::menu_pointer(static_cast<int>(w0.logicalWidth), static_cast<int>(w0.logicalHeight),
                       static_cast<int>(w0.mouseX), static_cast<int>(w0.mouseY), pressed(kVkLeftButton));
    static constexpr std::pair<int, menu::MenuKey> kKeys[] = {
        {kVkUp, menu::MenuKey::Up},       {kVkDown, menu::MenuKey::Down},   {kVkLeft, menu::MenuKey::Left},
        {kVkRight, menu::MenuKey::Right}, {kVkReturn, menu::MenuKey::Enter}, {kVkEscape, menu::MenuKey::Escape}};
    for (const auto& [vk, key] : kKeys)
        if (pressed(vk)) menu::menu_key(key);
}

void present_window_layers(int window) {
    const layer::WindowPicture p = shown_picture(window);
    present_engine_window(window, p.visible ? p.pixels : nullptr, p.width, p.height, p.changed);
}

}  // namespace kv
