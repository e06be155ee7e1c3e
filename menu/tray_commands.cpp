// TRAY_ICON: the notification-area icon with its tooltip, its picture from a 16 x 16
// layer and its menu (table 2), and the frame step that answers its events.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "base/sjis.h"
#include "core/engine_state.h"
#include "core/engine_windows.h"
#include "core/errors.h"
#include "core/input_state.h"
#include "graphics/layer/layer_tree.h"
#include "menu/menu.h"
#include "platform/platform.h"
#include "script/commands.h"
#include "script/decode.h"

namespace kv::menu {

namespace {

// The Tooltip argument is cut to this many characters by cut_characters before it is turned into
// UTF-8.
constexpr std::size_t kTooltipCharacters = 64;
constexpr int kIconSize = 16;
// Table 2 as an index into menu_system().tables, and the table number that build_popup_menu,
// clear_table and request_popup take.
constexpr int kTrayTable = static_cast<int>(Table::Tray);

// The command number of each item of the menu the icon shows, by the item's id - 1
// (separators and submenus have none: -1).
std::vector<int> g_trayCommands;

// Table 2's shown menu (entry 1) as the platform's item tree; ids count the items in order.
void convert(const MenuTable& t, int entry, std::vector<platform::TrayMenuItem>& out, int depth) {
    // Stops on a negative or out-of-range submenu index, since the root call may pass a first item
    // without a submenu. Also stops nesting deeper than kTableEntries levels, so a menu that leads
    // back to itself cannot recurse forever.
    if (entry < 0 || entry >= static_cast<int>(t.menus.size()) || depth > kTableEntries) return;
    for (const BuiltItem& b : t.menus[static_cast<std::size_t>(entry)].items) {
        platform::TrayMenuItem m;
        // The slot is pushed before any children are visited, so ids run depth-first in pre-order
        // and start at 1. Example: for A, a submenu S holding B and C, then D, the ids are A 1, S
        // 2 (-1), B 3, C 4, D 5.
        g_trayCommands.push_back(b.separator || b.submenu >= 0 ? -1 : b.command);
        m.id = static_cast<int>(g_trayCommands.size());
        // Separators keep an empty label, and the dbusmenu layout turns any empty label into a
        // separator.
        if (!b.separator) m.label = sjis::to_utf8(b.caption);
        m.enabled = b.enabled;
        m.checked = b.checked;
        // Children are written into m before m is moved into out, so a submenu's items hang under
        // their submenu item.
        if (b.submenu >= 0) convert(t, b.submenu, m.children, depth + 1);
        out.push_back(std::move(m));
    }
}

// The icon's picture from a 16 x 16 layer; false (shown) for another size.
bool icon_from_layer(std::string_view path, platform::TrayIcon& icon) {
    const layer::Layer* l = layer::layer_of(layer::find_layer(path));
    if (l == nullptr) return true;  // no such layer: the engine's icon
    // Only a layer of exactly 16 x 16 with pixels of its own can be read. Anything else shows a
    // message and returns false.
    if (l->imageWidth != kIconSize || l->imageHeight != kIconSize || !l->ownPixels) {
        showMessagef("TRAY_ICON", "ICON ERR.\r\n%s",
                     sjis::from_utf8("レイヤサイズが " + std::to_string(kIconSize) + "x" + std::to_string(kIconSize) +
                                     " ではありません。")
                         .c_str());
        return false;
    }
    icon.width = icon.height = kIconSize;
    icon.argb.resize(kIconSize * kIconSize);
    for (int y = 0; y < kIconSize; ++y) {
        const std::uint8_t* row = l->ownPixels.row(y);
        for (int x = 0; x < kIconSize; ++x) {
            // Bytes come as B, G, R, A and are packed into one ARGB word: 10 20 30 80 becomes
            // 0x80302010. Without alpha the top byte is 0xFF, giving 0xFF302010.
            const std::uint8_t* p = row + x * 4;  // BGRA
            const std::uint32_t a = l->hasAlpha ? p[3] : 0xFF;
            icon.argb[static_cast<std::size_t>(y * kIconSize + x)] =
                a << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
        }
    }
    return true;
}

int cmd_tray_icon() {
    namespace pos = arg::TrayIcon;
    // Returns -1 only when the arguments do not decode. Every other outcome returns 0, even when
    // nothing ends up shown.
    if (decode_arguments(Slot::TrayIcon) != 0) return -1;
    platform::Tray* tray = os().tray.get();
    // Any Show value but 1 hides the icon and forgets the item-to-command table, so later MenuItem
    // events map to no command.
    if (argument_int(pos::Show) != 1) {
        if (tray != nullptr) tray->hide();
        g_trayCommands.clear();
        return 0;
    }
    platform::TrayIcon icon;
    const std::string_view tip(argument_text(pos::Tooltip), argument_text_length(pos::Tooltip));
    icon.tooltip = sjis::to_utf8(cut_characters(tip, kTooltipCharacters));
    // An empty or absent Layer argument leaves icon.argb empty, which the backend answers with its
    // fallback icon name. A rejected layer returns before the command table is cleared, so the
    // previous icon and menu stay in effect.
    if (argument_given(pos::Layer) && argument_text_length(pos::Layer) > 0 &&
        !icon_from_layer(std::string_view(argument_text(pos::Layer), argument_text_length(pos::Layer)), icon))
        return 0;
    // Cleared only once the icon is accepted. Without a Menu argument the icon has no menu and no
    // item id maps to a command.
    g_trayCommands.clear();
    if (argument_given(pos::Menu)) {
        const std::string path(argument_text(pos::Menu), argument_text_length(pos::Menu));
        if (NamedNode* node = find_menu_node(path)) {
            // build_popup_menu fills table 2, whose first menu's first item leads to the submenu
            // the icon shows. That submenu becomes the platform tree, with ids matching
            // g_trayCommands.
            build_popup_menu(kTrayTable, node);
            const MenuTable& t = menu_system().tables[kTrayTable];
            if (!t.menus.empty() && !t.menus[0].items.empty()) convert(t, t.menus[0].items[0].submenu, icon.menu, 0);
        } else {
            // An unknown menu path empties table 2, so a later ContextMenu popup shows nothing
            // stale.
            clear_table(kTrayTable);
        }
    }
    // Table 2 and the command table are already built at this point, even when there is no tray
    // backend.
    if (tray == nullptr) {
        trace("TRAY_ICON", "this run has no notification area: the icon is not shown");
        return 0;
    }
    std::string reason;
    // A failed show only traces its reason. A shown icon without a watcher is traced too, as no
    // host displays it until one appears.
    if (!tray->show(icon, reason)) trace("TRAY_ICON", "the icon is not shown: %s", reason.c_str());
    else if (!tray->watched())
        trace("TRAY_ICON", "no StatusNotifierWatcher on the session bus: no host shows the icon");
    return 0;
}

}  // namespace

// Drains every queued tray event. The backend's poll also does its bus I/O, so calling this each
// frame is what keeps the icon answering hosts.
void tray_step() {
    platform::Tray* tray = os().tray.get();
    if (tray == nullptr) return;
    platform::TrayEvent e;
    while (tray->poll(e)) {
        EngineWindow& w0 = engine_windows()[0];
        switch (e.kind) {
            case platform::TrayEventKind::Activate:
                // Raises window 0 only if it is open, but always asks for a repaint.
                if (os().windows->is_open(0)) os().windows->raise(0);
                w0.repaintPending = true;
                break;
            case platform::TrayEventKind::ContextMenu:
                // A host without menus of its own: the engine shows table 2 at the pointer.
                w0.repaintPending = true;
                // Opens at window 0's last pointer position, not at the coordinates the host sent
                // with the event.
                request_popup(kTrayTable, static_cast<int>(w0.mouseX), static_cast<int>(w0.mouseY));
                break;
            case platform::TrayEventKind::MenuItem:
                // Ids outside 1..size, and ids of separators and submenus (-1), are dropped. With
                // the table [5, -1, 7], id 3 sets command 7 and id 2 sets nothing.
                if (e.id >= 1 && e.id <= static_cast<int>(g_trayCommands.size()) &&
                    g_trayCommands[static_cast<std::size_t>(e.id - 1)] >= 0)
                    input_state().lastMenuCommand = g_trayCommands[static_cast<std::size_t>(e.id - 1)];
                break;
        }
    }
}

// Checks engine().os before calling os(). Clearing the table afterwards keeps stale ids from
// mapping to commands.
void reset_tray() {
    if (engine().os != nullptr && os().tray) os().tray->hide();
    g_trayCommands.clear();
}

void add_tray_commands() {
    // Binds the TRAY_ICON slot to cmd_tray_icon. The count is taken from the array, so entries
    // added to it are registered as well.
    static const CommandBinding kTrayCommands[] = {{Slot::TrayIcon, cmd_tray_icon}};
    add_command_bindings(kTrayCommands, static_cast<int>(std::size(kTrayCommands)));
}

}  // namespace kv::menu
