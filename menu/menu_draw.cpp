// Layout and drawing of the open menu.
#include "menu/menu_draw.h"

#include <algorithm>
#include <vector>

#include "menu/menu.h"
#include "menu/menu_internal.h"
#include "text/text.h"

namespace kv::menu {

namespace {

// One look for every menu, the bar and the popups alike.
const MenuLook kLook;

using Rect = MenuRect;

// One menu of the chain: its frame and its item rectangles.
struct PlacedMenu {
    Rect frame;
    std::vector<Rect> items;
    bool horizontal = false;  // the menu bar
};

// Valid only while a menu is open: the open table is indexed without a check.
const BuiltMenu& menu_at(int entry) {
    const OpenMenu& o = menu_system().open;
    return menu_system().tables[o.table].menus[static_cast<std::size_t>(entry)];
}

// Sums each character's advance at the menu font size. A zero length from first_character ends the
// loop, so it cannot spin.
int width_of(std::string_view sjis) {
    int w = 0;
    std::string_view rest = sjis;
    while (!rest.empty()) {
        std::size_t len = 0;
        const text::CharCode c = text::first_character(rest, len);
        if (len == 0) break;
        w += text::measure_character(7, c, kLook.fontSize, kLook.fontSize, 0, true).advance;
        rest.remove_prefix(len);
    }
    return w;
}

// The index in `parent` of the item that opens `entry`, or -1.
int opener(const BuiltMenu& parent, int entry) {
    for (std::size_t i = 0; i < parent.items.size(); ++i)
        if (parent.items[i].submenu == entry) return static_cast<int>(i);
    return -1;
}

// The menu bar: its items side by side in a row `width` wide at height y.
PlacedMenu place_bar(const BuiltMenu& m, int width, int y) {
    // An item's width is its caption plus padding on each side; a separator takes separatorHeight
    // as its width. Items past `width` are not clipped.
    PlacedMenu p;
    p.horizontal = true;
    p.frame = {0, y, width, kLook.barHeight};
    int x = 0;
    for (const BuiltItem& it : m.items) {
        const int w = it.separator ? kLook.separatorHeight : width_of(it.caption) + 2 * kLook.barPadding;
        p.items.push_back({x, y, w, kLook.barHeight});
        x += w;
    }
    return p;
}

// The open menus placed inside `area`: the picture's logical pixels, or with popup
// windows the display's desktop rectangle.
std::vector<PlacedMenu> layout(Rect area) {
    std::vector<PlacedMenu> out;
    const OpenMenu& o = menu_system().open;
    if (o.table < 0) return out;
    const bool bar = o.table == static_cast<int>(Table::Bar);
    // One PlacedMenu is pushed per chain level, in chain order, so out[level - 1] is always the
    // parent.
    for (std::size_t level = 0; level < o.chain.size(); ++level) {
        const BuiltMenu& m = menu_at(o.chain[level]);
        PlacedMenu p;
        if (bar && level == 0) {
            // In the strip above the picture, or over the picture's top rows.
            out.push_back(place_bar(m, area.w, menu_system().barAbove ? -kLook.barHeight : 0));
            continue;
        }
        // Width is the widest caption plus the check and arrow columns, at least minWidth, plus a
        // 1-pixel border each side. Height starts at 2, so two items and a separator give 2 + 2 *
        // itemHeight + separatorHeight.
        int w = kLook.minWidth, h = 2;
        for (const BuiltItem& it : m.items) {
            if (!it.separator) w = std::max(w, width_of(it.caption) + kLook.checkWidth + kLook.arrowWidth);
            h += it.separator ? kLook.separatorHeight : kLook.itemHeight;
        }
        w += 2;
        if (level == 0) {
            p.frame = keep_inside(area, o.x, o.y, w, h);
        } else {
            const PlacedMenu& parent = out[level - 1];
            const int at = opener(menu_at(o.chain[level - 1]), o.chain[level]);
            // A menu opened from the bar hangs below its opener, and one opened from a vertical
            // menu goes beside it. Without an opener the parent's frame stands in.
            const Rect r = at >= 0 ? parent.items[static_cast<std::size_t>(at)] : parent.frame;
            p.frame = parent.horizontal ? keep_inside(area, r.x, r.y + r.h, w, h)
                                        : place_submenu(area, parent.frame, r, w, h);
        }
        // Items sit one pixel inside the frame's border and fill its inner width.
        int iy = p.frame.y + 1;
        for (const BuiltItem& it : m.items) {
            const int ih = it.separator ? kLook.separatorHeight : kLook.itemHeight;
            p.items.push_back({p.frame.x + 1, iy, w - 2, ih});
            iy += ih;
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<PlacedMenu> layout(int width, int height) { return layout(Rect{0, 0, width, height}); }

std::vector<PlacedMenu> windowed_layout() {
    const OpenMenu& o = menu_system().open;
    return layout(Rect{o.areaX, o.areaY, o.areaW, o.areaH});
}

// Clipped to the buffer. The colour 0xRRGGBB is written as blue, green, red bytes with alpha 255,
// so 0x336699 becomes 99 66 33 FF.
void fill(layer::PixelBuffer& px, Rect r, std::uint32_t rgb) {
    const int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
    const int x1 = std::min(px.width(), r.x + r.w), y1 = std::min(px.height(), r.y + r.h);
    for (int y = y0; y < y1; ++y) {
        std::uint8_t* row = px.row(y);
        for (int x = x0; x < x1; ++x) {
            row[x * 4 + 0] = static_cast<std::uint8_t>(rgb & 0xFF);
            row[x * 4 + 1] = static_cast<std::uint8_t>((rgb >> 8) & 0xFF);
            row[x * 4 + 2] = static_cast<std::uint8_t>((rgb >> 16) & 0xFF);
            row[x * 4 + 3] = 0xFF;
        }
    }
}

// Four 1-pixel lines along the rectangle's edges; they share the corner pixels.
void frame(layer::PixelBuffer& px, Rect r, std::uint32_t rgb) {
    fill(px, {r.x, r.y, r.w, 1}, rgb);
    fill(px, {r.x, r.y + r.h - 1, r.w, 1}, rgb);
    fill(px, {r.x, r.y, 1, r.h}, rgb);
    fill(px, {r.x + r.w - 1, r.y, 1, r.h}, rgb);
}

// A check mark: two strokes, drawn as small squares.
void check_mark(layer::PixelBuffer& px, int x, int y, std::uint32_t rgb) {
    for (int k = 0; k < 3; ++k) fill(px, {x + k, y + 4 + k, 2, 2}, rgb);
    for (int k = 0; k < 6; ++k) fill(px, {x + 3 + k, y + 6 - k, 2, 2}, rgb);
}

// The submenu arrow: a small triangle pointing right.
void arrow(layer::PixelBuffer& px, int x, int y, std::uint32_t rgb) {
    // Columns of height 9, 7, 5 and 3, each one pixel lower, make a right-pointing triangle.
    for (int k = 0; k < 4; ++k) fill(px, {x + k, y + k, 1, 9 - 2 * k}, rgb);
}

// The slot's colours are changed and left so; callers restore the whole slot after drawing.
void draw_caption(layer::PixelBuffer& px, int slot, std::string_view caption, int x, int y, std::uint32_t rgb) {
    text::FontSlot& s = text::font_slot(slot);
    s.colour1 = s.colour2 = static_cast<int>(rgb);
    text::draw_string(px, slot, caption, x, y, 0);
}

}  // namespace

const MenuLook& menu_look() { return kLook; }

// Example: an area 640 wide at x 0, with x 600 and w 100, gives min(600, 540) = 540.
MenuRect keep_inside(MenuRect area, int x, int y, int w, int h) {
    // The left and top edges win when the menu is larger than the area.
    x = std::max(area.x, std::min(x, area.x + area.w - w));
    y = std::max(area.y, std::min(y, area.y + area.h - h));
    return {x, y, w, h};
}

MenuRect place_submenu(MenuRect area, MenuRect parent, MenuRect opener_item, int w, int h) {
    // The submenu overlaps its parent by 2 pixels. Its top sits one pixel above the opener, so its
    // first item, inside the border, lines up with the opener.
    int x = parent.x + parent.w - 2;
    if (x + w > area.x + area.w) x = parent.x - w + 2;  // no room on the right: open to the left
    return keep_inside(area, x, opener_item.y - 1, w, h);
}

void paint_rect(layer::PixelBuffer& px, int x, int y, int w, int h, std::uint32_t rgb) { fill(px, {x, y, w, h}, rgb); }
void paint_frame(layer::PixelBuffer& px, int x, int y, int w, int h, std::uint32_t rgb) { frame(px, {x, y, w, h}, rgb); }
void paint_text(layer::PixelBuffer& px, int slot, std::string_view sjis, int x, int y, std::uint32_t rgb) {
    draw_caption(px, slot, sjis, x, y, rgb);
}
int text_width(std::string_view sjis) { return width_of(sjis); }

// Returns the slot as it was, so the caller can restore it after drawing with the menu font.
text::FontSlot prepare_text_slot(int slot) {
    text::FontSlot& s = text::font_slot(slot);
    const text::FontSlot kept = s;
    s.size = s.lineSize = kLook.fontSize;
    s.bold = 0;
    s.gradient = 0;
    s.rotation = 0;
    s.antialias = 1;
    s.overlay = 1;
    return kept;
}

// One placed menu with item `lit` highlighted (-1: none).
void draw_placed(layer::PixelBuffer& px, int slot, const PlacedMenu& p, const BuiltMenu& m, int lit) {
    // Centres the text vertically in a vertical menu's item.
    const int text_dy = (kLook.itemHeight - kLook.fontSize) / 2;
    fill(px, p.frame, p.horizontal ? kLook.bar : kLook.background);
    if (!p.horizontal) frame(px, p.frame, kLook.border);
    for (std::size_t i = 0; i < m.items.size(); ++i) {
        const BuiltItem& it = m.items[i];
        const Rect r = p.items[i];
        if (it.separator) {
            if (p.horizontal) fill(px, {r.x + r.w / 2, r.y + 3, 1, r.h - 6}, kLook.separator);
            else fill(px, {r.x + 4, r.y + r.h / 2, r.w - 8, 1}, kLook.separator);
            continue;
        }
        // A disabled item is never highlighted, even when it is the hover.
        const bool hovered = static_cast<int>(i) == lit && it.enabled;
        if (hovered) fill(px, r, kLook.hover);
        const std::uint32_t ink = !it.enabled ? kLook.grayed : hovered ? kLook.hoverText : kLook.text;
        const int tx = p.horizontal ? r.x + kLook.barPadding : r.x + kLook.checkWidth;
        const int ty = r.y + (p.horizontal ? (kLook.barHeight - kLook.fontSize) / 2 : text_dy);
        draw_caption(px, slot, it.caption, tx, ty, ink);
        // Check marks and arrows appear only in vertical menus, never on the bar.
        if (it.checked && !p.horizontal) check_mark(px, r.x + 6, r.y + 5, ink);
        if (it.submenu >= 0 && !p.horizontal) arrow(px, r.x + r.w - 12, r.y + 6, ink);
    }
}

void draw_open_menu(layer::PixelBuffer& px, int slot) {
    const OpenMenu& o = menu_system().open;
    // Menus in their own windows are drawn by draw_open_level instead.
    if (o.table < 0 || o.chain.empty() || o.windowed) return;
    const std::vector<PlacedMenu> placed = layout(px.width(), px.height());
    const text::FontSlot kept = prepare_text_slot(slot);
    const bool bar_above = o.table == static_cast<int>(Table::Bar) && menu_system().barAbove;
    // With the bar above the picture, its top menu lies at negative y and draw_menu_strip draws
    // it, so level 0 is skipped.
    for (std::size_t level = bar_above ? 1 : 0; level < placed.size(); ++level) {
        const BuiltMenu& m = menu_at(o.chain[level]);
        // The highlighted item: the hover of the last menu, the opener of the next one elsewhere.
        const int lit = level + 1 == placed.size() ? o.hover : opener(m, o.chain[level + 1]);
        draw_placed(px, slot, placed[level], m, lit);
    }
    text::font_slot(slot) = kept;
}

void draw_menu_strip(layer::PixelBuffer& strip, int slot) {
    const MenuTable& t = menu_system().tables[static_cast<int>(Table::Bar)];
    // The strip is filled even when there is no bar. The item lit is the hover while only the bar
    // is open, and otherwise the opener of the open submenu.
    fill(strip, {0, 0, strip.width(), strip.height()}, kLook.bar);
    if (t.menus.empty()) return;
    const BuiltMenu& m = t.menus[0];
    const OpenMenu& o = menu_system().open;
    int lit = -1;
    if (o.table == static_cast<int>(Table::Bar) && !o.chain.empty())
        lit = o.chain.size() == 1 ? o.hover : opener(m, o.chain[1]);
    const text::FontSlot kept = prepare_text_slot(slot);
    draw_placed(strip, slot, place_bar(m, strip.width(), 0), m, lit);
    text::font_slot(slot) = kept;
}

namespace {

bool item_at(const std::vector<PlacedMenu>& placed, int x, int y, int& level, int& index) {
    // Levels are tried from the last opened, which lies on top. A point inside a frame but on no
    // item, such as the border or the bar beyond its items, gives false without looking at menus
    // beneath.
    for (int l = static_cast<int>(placed.size()) - 1; l >= 0; --l) {
        const PlacedMenu& p = placed[static_cast<std::size_t>(l)];
        if (!p.frame.contains(x, y)) continue;
        for (std::size_t i = 0; i < p.items.size(); ++i)
            if (p.items[i].contains(x, y)) {
                level = l;
                index = static_cast<int>(i);
                return true;
            }
        return false;
    }
    return false;
}

bool on_menu(const std::vector<PlacedMenu>& placed, int x, int y) {
    for (const PlacedMenu& p : placed)
        if (p.frame.contains(x, y)) return true;
    return false;
}

void pointer(const std::vector<PlacedMenu>& placed, int x, int y, bool pressed) {
    OpenMenu& o = menu_system().open;
    if (o.table < 0) return;
    int level = 0, index = 0;
    if (!item_at(placed, x, y, level, index)) {
        // A press outside every menu closes it with command 0. A point inside a frame but on no
        // item changes nothing.
        if (pressed && !on_menu(placed, x, y)) close_menu(true);
        return;
    }
    // Pointing into an outer menu drops the menus opened below it.
    o.chain.resize(static_cast<std::size_t>(level) + 1);
    o.hover = index;
    const BuiltItem& it = menu_at(o.chain.back()).items[static_cast<std::size_t>(index)];
    // An enabled submenu opens on hover alone. A press on any other item goes through Enter, so
    // activate ignores separators and disabled items.
    if (it.submenu >= 0 && it.enabled) {
        o.chain.push_back(it.submenu);
        o.hover = -1;
    } else if (pressed) {
        menu_key(MenuKey::Enter);
    }
}

}  // namespace

bool open_menu_item_at(int width, int height, int x, int y, int& level, int& index) {
    // Each call lays the menus out afresh from the current open state.
    return item_at(layout(width, height), x, y, level, index);
}

bool point_on_open_menu(int width, int height, int x, int y) { return on_menu(layout(width, height), x, y); }

void menu_pointer(int width, int height, int x, int y, bool pressed) {
    // Windowed menus take pointer input in desktop coordinates, through menu_pointer_on_desktop.
    if (menu_system().open.windowed) return;
    pointer(layout(width, height), x, y, pressed);
}

void show_in_windows(int x, int y, MenuRect display) {
    OpenMenu& o = menu_system().open;
    // Only popup tables move into windows, and only once per open menu; the bar stays in the
    // picture.
    if (o.table < 0 || o.table == static_cast<int>(Table::Bar) || o.windowed) return;
    o.windowed = true;
    o.x = x;
    o.y = y;
    o.areaX = display.x;
    o.areaY = display.y;
    o.areaW = display.w;
    o.areaH = display.h;
}

std::vector<MenuRect> open_menu_frames() {
    std::vector<MenuRect> out;
    // Empty unless windowed. Otherwise there is one frame per chain level, outermost first, in
    // desktop coordinates.
    if (!menu_system().open.windowed) return out;
    for (const PlacedMenu& p : windowed_layout()) out.push_back(p.frame);
    return out;
}

void draw_open_level(layer::PixelBuffer& px, int slot, int level) {
    const OpenMenu& o = menu_system().open;
    if (!o.windowed || level < 0 || static_cast<std::size_t>(level) >= o.chain.size()) return;
    // The whole chain is laid out again, so this level sits where its parent places it.
    std::vector<PlacedMenu> placed = windowed_layout();
    PlacedMenu& p = placed[static_cast<std::size_t>(level)];
    // Into the window's own pixels: the frame's corner is (0, 0).
    const int dx = p.frame.x, dy = p.frame.y;
    p.frame.x -= dx;
    p.frame.y -= dy;
    for (Rect& r : p.items) {
        r.x -= dx;
        r.y -= dy;
    }
    const BuiltMenu& m = menu_at(o.chain[static_cast<std::size_t>(level)]);
    const int lit = static_cast<std::size_t>(level) + 1 == placed.size()
                        ? o.hover
                        : opener(m, o.chain[static_cast<std::size_t>(level) + 1]);
    const text::FontSlot kept = prepare_text_slot(slot);
    draw_placed(px, slot, p, m, lit);
    text::font_slot(slot) = kept;
}

void menu_pointer_on_desktop(int x, int y, bool pressed) {
    if (!menu_system().open.windowed) return;
    // Does nothing unless the open menu is windowed; x and y are desktop coordinates.
    pointer(windowed_layout(), x, y, pressed);
}

}  // namespace kv::menu
