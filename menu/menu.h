#pragma once
// Menus: the menu tree (named nodes whose payload is a MenuItem), the three menu
// tables built from it (the window's menu bar, the popup at the cursor, the
// notification icon's menu), and the menu that is open now. A chosen item's
// command number becomes the script value menu_command.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/node_tree.h"

namespace kv::menu {

// The payload of a menu node.
struct MenuItem {
    std::string caption;  // empty: a separator
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    std::int64_t command = 0;  // the low 16 bits are the item's command number
};

// One entry of a built menu.
struct BuiltItem {
    bool separator = false;
    std::string caption;
    bool enabled = true;
    bool checked = false;
    int command = 0;       // command number (low 16 bits of the node's command)
    int submenu = -1;      // table entry of the submenu, -1 for none
    bool operator==(const BuiltItem&) const = default;
};

struct BuiltMenu {
    std::vector<BuiltItem> items;
};

enum class Table : int { Bar = 0, Popup = 1, Tray = 2 };
constexpr int kTableCount = 3;
constexpr int kTableEntries = 128;  // entry 0 is the top menu; 127 submenus at most

struct MenuTable {
    std::vector<BuiltMenu> menus;  // empty: nothing built
    std::string sourcePath;        // resolved path of the node it was built from
};

// The menu shown now: the table, and the chain of table entries opened from its
// first menu (the last one has the keyboard); hover is the highlighted item of
// the last one, -1 for none.
struct OpenMenu {
    int table = -1;          // -1: no menu is open
    std::vector<int> chain;  // table entries, outermost first
    int hover = -1;
    int x = 0, y = 0;        // logical position of the outermost menu
    // Shown in popup windows of their own (with a display): x, y and the menus' places
    // are desktop coordinates, kept inside the display's bounds (area*).
    bool windowed = false;
    int areaX = 0, areaY = 0, areaW = 0, areaH = 0;
};

struct MenuSystem {
    NamedNode* root = nullptr;
    MenuTable tables[kTableCount];
    OpenMenu open;
    int requestTable = 0;    // popup request: 0 none, 1 popup, 2 notification icon
    int requestX = 0, requestY = 0;
    // The menu bar is drawn in a strip above the picture (a window with a display, in
    // windowed mode): its items lie at negative y, the bar's menus open at y = 0. False:
    // the bar is drawn over the top of the picture while it is open.
    bool barAbove = false;
};

MenuSystem& menu_system();

// Frees the tree, the tables and the open menu.
void reset_menus();

// The menu node at a path relative to the menu folder, or nullptr.
NamedNode* find_menu_node(const std::string& path);
MenuItem* item_of(NamedNode* node);

// Builds table `table` from the children of `node` (into entry 0). Stops with
// false when a 128th menu would be needed, leaving the table partly built.
bool build_menu(int table, NamedNode* node);
void clear_table(int table);
// Builds a popup table (1 or 2): a top menu of one item "MENUSET" (command 1) whose
// submenu, entry 1, is built from the children of `node`.
bool build_popup_menu(int table, NamedNode* node);

// The menu bar of window 0 (an empty path detaches it). A missing node is error
// 101250 (reported; false).
bool attach_window_menu(const std::string& path);

// Asks for table 1 or 2 to be shown at the logical position (the next frame step).
void request_popup(int table, int x, int y);
// The frame step: opens the requested popup.
void show_requested_popup();
// Opens the menu bar (its top menu), when the window has one.
bool open_menu_bar();
bool menu_is_open();

// Chooses an item of the open menu, searched depth first from its outermost
// menu: by caption, or (caption empty) by command number. A text item that is
// enabled ends the menu and stores its command into menu_command; an item with a
// submenu opens it; a separator or a disabled item changes nothing. True when
// such an item was found.
bool choose_by_caption(const std::string& caption);
bool choose_by_command(int command);
// Closes the open menu; `report` stores command 0 (nothing was chosen).
void close_menu(bool report);

// Keyboard navigation in the open menu.
enum class MenuKey { Up, Down, Left, Right, Enter, Escape };
void menu_key(MenuKey key);

// MENU_ITEM_SET, MENU_POPUP, MENU_DELETE, MENU_QUERY.
void add_menu_commands();
// MESSAGE_DIALOG.
void add_dialog_commands();
// TRAY_ICON.
void add_tray_commands();
// The frame step of the notification-area icon: a click raises window 0, a host that
// asks for a menu gets table 2 at the pointer, a chosen item's command goes into
// menu_command before the scripts run.
void tray_step();
// Takes the icon away and forgets its menu.
void reset_tray();
// The first `limit` characters of a Shift-JIS text (a two-byte character counts once and is
// never split).
std::string cut_characters(std::string_view sjis, std::size_t limit);

}  // namespace kv::menu
