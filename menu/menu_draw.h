#pragma once
// Drawing the open menu over window 0's picture, and finding the item under a
// point. Menus are drawn by the engine in the picture's logical pixels, so the
// screenshot of a headless run shows them too.
#include <cstdint>

#include <string_view>
#include <vector>

#include "graphics/layer/layer.h"
#include "text/text.h"

namespace kv::menu {

// Colours (0xRRGGBB) and metrics (logical pixels) of the menus: a light theme.
struct MenuLook {
    int fontSize = 12;
    int itemHeight = 20;
    int separatorHeight = 7;
    int barHeight = 20;
    int checkWidth = 20;    // left of the caption: the check mark
    int arrowWidth = 18;    // right of the caption: the submenu arrow
    int barPadding = 8;     // left and right of a caption in the bar
    int minWidth = 80;
    std::uint32_t background = 0xF6F5F4;
    std::uint32_t bar = 0xEBEAE9;
    std::uint32_t border = 0x9A9996;
    std::uint32_t text = 0x241F31;
    std::uint32_t grayed = 0xA8A6A3;
    std::uint32_t hover = 0x3584E4;
    std::uint32_t hoverText = 0xFFFFFF;
    std::uint32_t separator = 0xD6D3D0;
    // Text fields and dialogs.
    std::uint32_t field = 0xFFFFFF;
    std::uint32_t fieldBorder = 0x8F8F8F;
    std::uint32_t focusBorder = 0x3584E4;
    std::uint32_t composition = 0x1C71D8;  // the underline of an input method's text
    std::uint32_t button = 0xE8E6E3;
    int fieldPadding = 3;
    int buttonWidth = 72;
    int buttonHeight = 24;
    int dialogWidth = 360;
    int titleHeight = 22;
};
const MenuLook& menu_look();

// Painting helpers the menus and the text fields share (colours 0xRRGGBB; the
// text uses slot `slot` with its size and colours as they are).
void paint_rect(layer::PixelBuffer& pixels, int x, int y, int w, int h, std::uint32_t rgb);
void paint_frame(layer::PixelBuffer& pixels, int x, int y, int w, int h, std::uint32_t rgb);
void paint_text(layer::PixelBuffer& pixels, int slot, std::string_view sjis, int x, int y, std::uint32_t rgb);
int text_width(std::string_view sjis);
// Sets slot `slot` up for the menus' text (size, no bold, no gradient, antialiased);
// returns its settings before, to be put back.
text::FontSlot prepare_text_slot(int slot);

// Draws the open menu (nothing when none is open) into `pixels` (BGRA, the
// picture's size). The captions use text slot `slot`, whose settings are kept.
void draw_open_menu(layer::PixelBuffer& pixels, int slot);

// Draws window 0's menu bar into the strip above the picture (`strip`: the picture's
// width, the bar's height), the item whose menu is open highlighted.
void draw_menu_strip(layer::PixelBuffer& strip, int slot);

// The item of the open menu at logical point (x, y): its place in the chain and
// its index. False when the point is on no menu.
bool open_menu_item_at(int width, int height, int x, int y, int& level, int& index);
// True when (x, y) lies on one of the open menus (an item or its frame).
bool point_on_open_menu(int width, int height, int x, int y);

// A pointer move and a left press over window 0's picture: hover, choose,
// close on a press outside.
void menu_pointer(int width, int height, int x, int y, bool pressed);

struct MenuRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
    bool operator==(const MenuRect&) const = default;
};

// Placing a menu w x h inside `area` (the picture, or the display with popup windows):
// the outermost one at (x, y), pushed back inside where it would stick out.
MenuRect keep_inside(MenuRect area, int x, int y, int w, int h);
// A submenu beside the item `opener` of its menu `parent`: to the right, overlapping
// the frame, or to the left when the right has no room; kept inside `area`.
MenuRect place_submenu(MenuRect area, MenuRect parent, MenuRect opener, int w, int h);

// Popup windows: the open popup menu (not the bar) moves to desktop point (x, y),
// kept inside `display`; its menus are then drawn into windows of their own.
void show_in_windows(int x, int y, MenuRect display);
// The desktop rectangles of the open menus, outermost first (windowed menus only).
std::vector<MenuRect> open_menu_frames();
// Draws menu `level` of the windowed chain into `pixels` (its frame's size).
void draw_open_level(layer::PixelBuffer& pixels, int slot, int level);
// The pointer at desktop point (x, y) over the windowed menus: hover, choose; a
// press outside them closes the menu.
void menu_pointer_on_desktop(int x, int y, bool pressed);

}  // namespace kv::menu
