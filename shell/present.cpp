#include "shell/present.h"

#include <algorithm>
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
#include "menu/text_field.h"
#include "shell/input.h"
#include "core/engine_state.h"
#include "shell/presentation.h"
#include "shell/user_settings.h"
#include "shell/windows.h"
#include "video/video.h"

namespace kv {

namespace {

std::vector<std::uint32_t> g_scaled;  // window 0's scaling buffer, of the display size
std::vector<std::uint32_t> g_black;
layer::PixelBuffer g_withMenu;  // window 0's picture with a movie or the open menu drawn over it
layer::PixelBuffer g_strip;     // the menu strip at the picture's width
std::vector<std::uint32_t> g_withStrip;  // what window 0 shows: the strip over the picture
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

// Full screen: window 0's menu bar shows as a strip at the top of the picture while the
// pointer is within the bar's height from the top (the letterbox above counts); when the
// pointer leaves it while no menu of the bar is open, the strip goes without a command.
bool g_stripShown = false;

void full_screen_strip_step() {
    const menu::OpenMenu& open = menu::menu_system().open;
    const bool bar_only = open.table == static_cast<int>(menu::Table::Bar) && open.chain.size() == 1;
    if (presentation().fullScreen == 0 || (g_stripShown && !bar_only)) {
        // Out of full screen, or a menu of the bar was opened from the strip: it is an open menu now.
        if (g_stripShown && bar_only) menu::close_menu(false);
        g_stripShown = false;
        return;
    }
    const bool at_top = engine_windows()[0].mouseY < menu::menu_look().barHeight;
    if (!g_stripShown && at_top && !menu::menu_is_open()) g_stripShown = menu::open_menu_bar();
    else if (g_stripShown && !at_top) {
        menu::close_menu(false);
        g_stripShown = false;
    }
}

// With a display, the open popup menu (a script's or the notification icon's) and each
// of its open submenus are windows of their own at the pointer, kept on its display.
// What the popup windows show now, to present them again only when it changes (a caption
// or flag changed by the scripts while the menu is open included):
struct PopupsShown {
    std::vector<menu::MenuRect> frames;
    std::vector<int> chain;
    int hover = -1;
    int table = -1;
    std::vector<std::vector<menu::BuiltItem>> items;  // of each open menu, outermost first
};

PopupsShown g_popups;
layer::PixelBuffer g_popupPixels;

// The items of open menu `level` (none when its entry is not in the table).
const std::vector<menu::BuiltItem>& open_items(const menu::OpenMenu& open, std::size_t level) {
    static const std::vector<menu::BuiltItem> none;
    if (open.table < 0 || open.table >= menu::kTableCount) return none;
    const menu::MenuTable& t = menu::menu_system().tables[open.table];
    const int entry = open.chain[level];
    return entry >= 0 && static_cast<std::size_t>(entry) < t.menus.size() ? t.menus[static_cast<std::size_t>(entry)].items
                                                                            : none;
}

// Whether the open menus hold the items last shown (compared in place: this runs every frame
// while a popup is open, and the items are copied only when they changed).
bool items_as_shown(const menu::OpenMenu& open) {
    if (open.chain.size() != g_popups.items.size()) return false;
    for (std::size_t level = 0; level < open.chain.size(); ++level)
        if (open_items(open, level) != g_popups.items[level]) return false;
    return true;
}

void close_menu_popups() {
    if (g_popups.frames.empty()) return;
    os().windows->close_popups(0);
    g_popups = PopupsShown{};
}

// The display holding desktop point (x, y); the first display, or the desktop, when none does.
menu::MenuRect display_at(int x, int y) {
    const std::vector<platform::Rect> displays = os().windows->displays();
    for (const platform::Rect& d : displays)
        if (x >= d.x && y >= d.y && x < d.x + d.width && y < d.y + d.height) return {d.x, d.y, d.width, d.height};
    if (!displays.empty()) return {displays[0].x, displays[0].y, displays[0].width, displays[0].height};
    const platform::DesktopInfo desk = os().windows->desktop();
    return {0, 0, desk.width, desk.height};
}

void present_menu_popups() {
    platform::Windows& windows = *os().windows;
    menu::OpenMenu& open = menu::menu_system().open;
    const bool popup_table = open.table > 0 && !open.chain.empty();
    if (popup_table && !open.windowed && windows.has_popups()) {
        int x = 0, y = 0;
        windows.cursor_position(x, y);
        menu::show_in_windows(x, y, display_at(x, y));
    }
    if (!popup_table || !open.windowed) {
        close_menu_popups();
        return;
    }
    const std::vector<menu::MenuRect> frames = menu::open_menu_frames();
    if (frames == g_popups.frames && open.chain == g_popups.chain && open.hover == g_popups.hover &&
        open.table == g_popups.table && items_as_shown(open))
        return;
    if (frames.size() < g_popups.frames.size()) windows.close_popups(static_cast<int>(frames.size()));
    g_popups = PopupsShown{};
    for (std::size_t level = 0; level < frames.size(); ++level) {
        const menu::MenuRect& f = frames[level];
        const bool drawn = static_cast<int>(level) < platform::kMaxPopups &&
                           (g_popupPixels.width() == f.w && g_popupPixels.height() == f.h
                                ? true
                                : g_popupPixels.allocate(f.w, f.h));
        if (drawn) menu::draw_open_level(g_popupPixels, kMenuTextSlot, static_cast<int>(level));
        if (!drawn || !windows.show_popup(static_cast<int>(level), {f.x, f.y, f.w, f.h}, g_popupPixels.words())) {
            // No window for it: the menu closes as if nothing was chosen.
            windows.close_popups(0);
            menu::close_menu(true);
            return;
        }
    }
    g_popups.frames = frames;
    g_popups.chain = open.chain;
    g_popups.hover = open.hover;
    g_popups.table = open.table;
    for (std::size_t level = 0; level < open.chain.size(); ++level) g_popups.items.push_back(open_items(open, level));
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
    const int x = shown.letterboxX, y = shown.letterboxY;
    const int strip = menu_strip_height();
    const std::uint32_t* shown_pixels = canvas;
    if (W != width || H != height) {
        g_scaled.resize(static_cast<std::size_t>(W) * static_cast<std::size_t>(H));
        if (user_settings().filtering != 0) soft::scale_bilinear(g_scaled.data(), W, H, canvas, width, height, pool());
        else soft::scale_nearest(g_scaled.data(), W, H, canvas, width, height, pool());
        shown_pixels = g_scaled.data();
    }
    if (strip <= 0 || ((g_strip.width() != width || g_strip.height() != strip) && !g_strip.allocate(width, strip))) {
        os().windows->present(0, shown_pixels, W, H, x, y);
        return;
    }
    // The menu strip keeps its height; its width follows the picture's.
    menu::draw_menu_strip(g_strip, kMenuTextSlot);
    const std::size_t row = static_cast<std::size_t>(W);
    g_withStrip.resize(row * static_cast<std::size_t>(H + strip));
    for (int sy = 0; sy < strip; ++sy) {
        const std::uint32_t* from = g_strip.words() + static_cast<std::size_t>(sy) * static_cast<std::size_t>(width);
        std::uint32_t* to = g_withStrip.data() + static_cast<std::size_t>(sy) * row;
        for (int sx = 0; sx < W; ++sx)
            to[sx] = from[static_cast<std::size_t>(std::int64_t{sx} * width / W)];
    }
    std::memcpy(g_withStrip.data() + static_cast<std::size_t>(strip) * row, shown_pixels,
                row * static_cast<std::size_t>(H) * 4);
    os().windows->present(0, g_withStrip.data(), W, H + strip, x, y - strip);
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
    const bool open = menu::menu_is_open() || menu::edit_box_shown();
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
    if (open) {
        menu::draw_edit_box(g_withMenu, kMenuTextSlot);
        menu::draw_open_menu(g_withMenu, kMenuTextSlot);
    }
    g_menuShown = true;
    p.pixels = g_withMenu.words();
    p.changed = true;
    return p;
}

void menu_input_step() {
    InputState& in = input_state();
    auto pressed = [&](int vk) { return in.frames[static_cast<std::size_t>(vk)] == 1; };
    sync_menu_strip();
    full_screen_strip_step();
    const EngineWindow& w0 = engine_windows()[0];
    if (!menu::menu_is_open()) {
        if (pressed(kVkF10) || pressed(kVkAlt)) {
            menu::open_menu_bar();
            return;
        }
        // A left press on the menu strip opens the bar; the press then goes to it below.
        const int strip = menu_strip_height();
        const bool on_strip = strip > 0 && w0.mouseY < 0 && w0.mouseY >= -strip && w0.mouseX >= 0 &&
                              w0.mouseX < w0.logicalWidth;
        if (!on_strip || !pressed(kVkLeftButton) || !menu::open_menu_bar()) return;
    }
    // A press the open menu takes is the menu's: the scripts do not count it.
    for (int vk : {kVkLeftButton, kVkReturn, kVkEscape, kVkLeft, kVkUp, kVkRight, kVkDown})
        if (pressed(vk) && in.presses[static_cast<std::size_t>(vk)] > 0) --in.presses[static_cast<std::size_t>(vk)];
    // Menus in popup windows get their pointer events there: a press on window 0 is outside them.
    if (menu::menu_system().open.windowed && pressed(kVkLeftButton)) menu::close_menu(true);
    menu::menu_pointer(static_cast<int>(w0.logicalWidth), static_cast<int>(w0.logicalHeight),
                       static_cast<int>(w0.mouseX), static_cast<int>(w0.mouseY), pressed(kVkLeftButton));
    static constexpr std::pair<int, menu::MenuKey> kKeys[] = {
        {kVkUp, menu::MenuKey::Up},       {kVkDown, menu::MenuKey::Down},   {kVkLeft, menu::MenuKey::Left},
        {kVkRight, menu::MenuKey::Right}, {kVkReturn, menu::MenuKey::Enter}, {kVkEscape, menu::MenuKey::Escape}};
    for (const auto& [vk, key] : kKeys)
        if (pressed(vk)) menu::menu_key(key);
}

namespace {

// The engine's dialogs show window 0's picture with the dialog drawn over it.
void present_dialog(const std::uint32_t* bgra, int width, int height) {
    engine_windows()[0].repaintPending = true;
    present_engine_window(0, bgra, width, height, true);
}

void dialog_point_to_logical(int cx, int cy, int& x, int& y) {
    std::int64_t lx = 0, ly = 0;
    client_to_logical(0, cx, cy, lx, ly);
    x = static_cast<int>(std::clamp<std::int64_t>(lx, -65536, 65536));
    y = static_cast<int>(std::clamp<std::int64_t>(ly, -65536, 65536));
}

void dialog_point_to_client(int x, int y, int& cx, int& cy) {
    const Presentation& shown = presentation();
    const EngineWindow& w0 = engine_windows()[0];
    const std::int64_t lw = w0.logicalWidth > 0 ? w0.logicalWidth : 1, lh = w0.logicalHeight > 0 ? w0.logicalHeight : 1;
    cx = static_cast<int>(std::int64_t{x} * shown.displayWidth / lw + shown.letterboxX);
    cy = static_cast<int>(std::int64_t{y} * shown.displayHeight / lh + shown.letterboxY);
}

}  // namespace

void install_dialog_host() {
    menu::set_dialog_host({present_dialog, dialog_point_to_logical, dialog_point_to_client});
}

void present_window_layers(int window) {
    if (window == 0) present_menu_popups();
    const layer::WindowPicture p = shown_picture(window);
    present_engine_window(window, p.visible ? p.pixels : nullptr, p.width, p.height, p.changed);
}

}  // namespace kv
