// The menu tree, the menu tables and the open menu.
#include "menu/menu.h"
#include "menu/text_field.h"

#include <functional>

#include "core/errors.h"
#include "core/input_state.h"
#include "script/system_values.h"

namespace kv::menu {

namespace {

// Reported by attach_window_menu when the path names no node.
constexpr ErrorCode kErrMissingMenu = 101250;

// The single menu state that every function here reads and changes; the other menu files reach it
// through menu_system().
MenuSystem g_menus;

// Installed as an item node's freePayload by set_free. The payload is nulled, so a second call
// deletes nothing.
void free_item(NamedNode* node) {
    delete static_cast<MenuItem*>(node->payload);
    node->payload = nullptr;
}

// Appends the menu built from `node`'s children as a new table entry; false when
// the table is full.
bool build_into(MenuTable& t, NamedNode* node, int& entry) {
    // Entries are appended depth first, so a submenu's entry number is always above its parent's.
    // Hidden items and nodes without a payload are skipped. An empty caption becomes a disabled
    // separator, and its children are ignored. On false the table keeps what was built so far.
    if (static_cast<int>(t.menus.size()) >= kTableEntries) return false;
    entry = static_cast<int>(t.menus.size());
    t.menus.emplace_back();
    for (NamedNode* c = node->firstChild; c != nullptr; c = c->next) {
        const MenuItem* item = item_of(c);
        if (item == nullptr || !item->visible) continue;
        BuiltItem b;
        if (item->caption.empty()) {
            b.separator = true;
            b.enabled = false;
        } else {
            b.caption = item->caption;
            b.enabled = item->enabled;
            b.checked = item->checked;
            // Only the low 16 bits count: a node command of 0x12345 builds as 0x2345.
            b.command = static_cast<int>(item->command & 0xFFFF);
        }
        // The item is reached through t.menus[at] each time, not through a held reference, because
        // the recursive call below appends to t.menus and may move its elements.
        const int at = entry;
        t.menus[static_cast<std::size_t>(at)].items.push_back(b);
        if (c->firstChild != nullptr && !b.separator) {
            int sub = -1;
            if (!build_into(t, c, sub)) return false;
            t.menus[static_cast<std::size_t>(at)].items.back().submenu = sub;
        }
    }
    return true;
}

// Joins the names from the node up to the root, root excluded, with '/': root, File, Open gives
// "File/Open". The root itself gives an empty path.
std::string path_of(const NamedNode* node) {
    std::string p;
    for (const NamedNode* n = node; n != nullptr && n->parent != nullptr; n = n->parent)
        p = n->name + (p.empty() ? "" : "/") + p;
    return p;
}

void store_command(int command) { input_state().lastMenuCommand = command; }

// The item found by `match`, depth first from the open menu's outermost entry:
// its menu entry and index.
bool find_open_item(const std::function<bool(const BuiltItem&)>& match, int& entry, int& index) {
    const OpenMenu& o = g_menus.open;
    // Searches every menu reachable from the outermost open one, not just the open chain. An item
    // is tested before its submenu, so a matching opener wins over the items inside it. The depth
    // cap bounds the recursion at kTableEntries levels.
    if (o.table < 0 || o.chain.empty()) return false;
    const MenuTable& t = g_menus.tables[o.table];
    std::function<bool(int, int)> walk = [&](int e, int depth) {
        if (e < 0 || e >= static_cast<int>(t.menus.size()) || depth > kTableEntries) return false;
        const auto& items = t.menus[static_cast<std::size_t>(e)].items;
        for (int i = 0; i < static_cast<int>(items.size()); ++i) {
            if (match(items[static_cast<std::size_t>(i)])) {
                entry = e;
                index = i;
                return true;
            }
            if (walk(items[static_cast<std::size_t>(i)].submenu, depth + 1)) return true;
        }
        return false;
    };
    return walk(o.chain.front(), 0);
}

// Acts on item `index` of menu `entry` of the open table.
void activate(int entry, int index) {
    // Separators and disabled items change nothing. A submenu opener replaces the chain with the
    // path from the outermost menu down to that submenu, and the chain stays unchanged if the
    // submenu is not reached. Any other item closes the menu, then stores its command.
    OpenMenu& o = g_menus.open;
    const BuiltItem& b = g_menus.tables[o.table].menus[static_cast<std::size_t>(entry)].items[static_cast<std::size_t>(index)];
    if (b.separator || !b.enabled) return;
    if (b.submenu >= 0) {
        // Open the chain down to this submenu.
        std::vector<int> chain;
        // Backtracking search: each entry is pushed on the way down and popped again when no
        // branch below it reaches the target.
        std::function<bool(int, int)> down = [&](int e, int depth) {
            chain.push_back(e);
            if (e == b.submenu) return true;
            if (depth <= kTableEntries)
                for (const BuiltItem& it : g_menus.tables[o.table].menus[static_cast<std::size_t>(e)].items)
                    if (it.submenu >= 0 && down(it.submenu, depth + 1)) return true;
            chain.pop_back();
            return false;
        };
        if (down(o.chain.front(), 0)) {
            o.chain = chain;
            o.hover = -1;
        }
        return;
    }
    const int command = b.command;
    o = OpenMenu{};
    store_command(command);
}

}  // namespace

MenuSystem& menu_system() { return g_menus; }

void reset_menus() {
    // The tree is freed before the state is replaced, because the reset drops the only root
    // pointer.
    if (g_menus.root != nullptr) free_node(g_menus.root);
    g_menus = MenuSystem{};
    reset_text_fields();
    reset_tray();
}

MenuItem* item_of(NamedNode* node) { return node == nullptr ? nullptr : static_cast<MenuItem*>(node->payload); }

NamedNode* find_menu_node(const std::string& path) {
    if (g_menus.root == nullptr) return nullptr;
    const ResolvedPath p = resolve_path(path, tree_base_paths().menu, true);
    if (p.kind == PathKind::Error) return nullptr;
    if (p.path.empty()) return g_menus.root;
    return find_node(g_menus.root, p.path, p.kind);
}

void clear_table(int table) {
    // An open menu showing this table is closed without a command, since its entries are about to
    // vanish.
    if (g_menus.open.table == table) g_menus.open = OpenMenu{};
    g_menus.tables[table] = MenuTable{};
}

bool build_menu(int table, NamedNode* node) {
    clear_table(table);
    MenuTable& t = g_menus.tables[table];
    // The recorded path lets forget_node and rebuild_bar_after_delete match this table to tree
    // paths later.
    t.sourcePath = path_of(node);
    int entry = 0;
    return build_into(t, node, entry);
}

bool build_popup_menu(int table, NamedNode* node) {
    clear_table(table);
    MenuTable& t = g_menus.tables[table];
    t.sourcePath = path_of(node);
    BuiltItem top;
    top.caption = "MENUSET";
    top.command = 1;
    t.menus.push_back(BuiltMenu{{top}});
    int entry = 0;
    const bool ok = build_into(t, node, entry);
    // The top menu is pushed first, so the built menu is entry 1. The link is set even when
    // building fails, leaving a partly built popup.
    t.menus[0].items[0].submenu = entry;
    return ok;
}

bool attach_window_menu(const std::string& path) {
    // Clearing first means a missing node or an empty path leaves the window without a bar. An
    // overflow reported by build_menu is not passed on.
    clear_table(static_cast<int>(Table::Bar));
    if (path.empty()) return true;
    NamedNode* node = find_menu_node(path);
    if (node == nullptr) {
        reportScriptErrorf(kErrMissingMenu, 1, {path});
        return false;
    }
    build_menu(static_cast<int>(Table::Bar), node);
    return true;
}

void request_popup(int table, int x, int y) {
    // A requestTable of 0 means no request, so only tables 1 and 2 can be requested.
    g_menus.requestTable = table;
    g_menus.requestX = x;
    g_menus.requestY = y;
}

void show_requested_popup() {
    const int table = g_menus.requestTable;
    if (table == 0) return;
    g_menus.requestTable = 0;
    const MenuTable& t = g_menus.tables[table];
    // The popup tables hold a top menu of one item whose submenu is the menu shown.
    if (t.menus.empty() || t.menus[0].items.empty() || t.menus[0].items[0].submenu < 0) {
        store_command(0);
        return;
    }
    g_menus.open = OpenMenu{};
    g_menus.open.table = table;
    g_menus.open.chain = {t.menus[0].items[0].submenu};
    g_menus.open.x = g_menus.requestX;
    g_menus.open.y = g_menus.requestY;
}

bool open_menu_bar() {
    const MenuTable& t = g_menus.tables[static_cast<int>(Table::Bar)];
    if (t.menus.empty()) return false;
    g_menus.open = OpenMenu{};
    g_menus.open.table = static_cast<int>(Table::Bar);
    g_menus.open.chain = {0};
    return true;
}

bool menu_is_open() { return g_menus.open.table >= 0; }

bool choose_by_caption(const std::string& caption) {
    int entry = 0, index = 0;
    if (!find_open_item([&](const BuiltItem& b) { return !b.separator && b.caption == caption; }, entry, index))
        return false;
    activate(entry, index);
    return true;
}

bool choose_by_command(int command) {
    int entry = 0, index = 0;
    // Submenu openers are skipped, since choosing them would open a submenu rather than store a
    // number.
    if (!find_open_item([&](const BuiltItem& b) { return !b.separator && b.submenu < 0 && b.command == command; },
                        entry, index))
        return false;
    activate(entry, index);
    return true;
}

void close_menu(bool report) {
    if (!menu_is_open()) return;
    g_menus.open = OpenMenu{};
    if (report) store_command(0);
}

void menu_key(MenuKey key) {
    OpenMenu& o = g_menus.open;
    if (o.table < 0 || o.chain.empty()) return;
    const auto& items = g_menus.tables[o.table].menus[static_cast<std::size_t>(o.chain.back())].items;
    const int n = static_cast<int>(items.size());
    auto selectable = [&](int i) { return !items[static_cast<std::size_t>(i)].separator; };
    switch (key) {
        case MenuKey::Up:
        case MenuKey::Down: {
            // Stepping by n - 1 modulo n moves up one: with 4 items and hover 0, Up lands on 3.
            // With no hover, Down starts at the first item and Up at the last. At most n items are
            // tried. If all are separators, the hover stays; a disabled item can become the hover.
            const int step = key == MenuKey::Down ? 1 : n - 1;
            int i = o.hover;
            for (int k = 0; k < n; ++k) {
                i = i < 0 ? (key == MenuKey::Down ? 0 : n - 1) : (i + step) % n;
                if (selectable(i)) break;
            }
            if (n > 0 && selectable(i)) o.hover = i;
            break;
        }
        case MenuKey::Right:
            // Only an enabled item with a submenu opens it; the new menu starts with nothing lit.
            if (o.hover >= 0 && items[static_cast<std::size_t>(o.hover)].submenu >= 0 &&
                items[static_cast<std::size_t>(o.hover)].enabled) {
                o.chain.push_back(items[static_cast<std::size_t>(o.hover)].submenu);
                o.hover = -1;
            }
            break;
        case MenuKey::Left:
            // The outermost menu is never popped here; Escape closes it instead, with command 0.
            if (o.chain.size() > 1) {
                o.chain.pop_back();
                o.hover = -1;
            }
            break;
        case MenuKey::Enter:
            if (o.hover >= 0) activate(o.chain.back(), o.hover);
            break;
        case MenuKey::Escape:
            if (o.chain.size() > 1) {
                o.chain.pop_back();
                o.hover = -1;
            } else {
                close_menu(true);
            }
            break;
    }
}

// Called by MENU_DELETE before a node goes: a table built from the node, from
// one of its ancestors or from one of its descendants no longer matches the
// tree. Its open menu closes without a command; the bar is rebuilt from what
// stays, the popups are dropped.
void forget_node(const std::string& deleted) {
    for (int t = 0; t < kTableCount; ++t) {
        MenuTable& table = g_menus.tables[t];
        if (table.menus.empty()) continue;
        const std::string& src = table.sourcePath;
        auto under = [](const std::string& a, const std::string& b) {  // a is b or below it
            // The prefix must end at a '/', so "File/Open" is under "File" but "Filex" is not. An
            // empty path, the root, contains everything.
            return b.empty() || a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/');
        };
        // A table goes when its source is the deleted path, lies under it, or lies above it. Its
        // sourcePath is kept so the bar can be rebuilt.
        if (!under(src, deleted) && !under(deleted, src)) continue;
        if (g_menus.open.table == t) g_menus.open = OpenMenu{};
        if (g_menus.requestTable == t) g_menus.requestTable = 0;
        table.menus.clear();
    }
}

void rebuild_bar_after_delete() {
    MenuTable& bar = g_menus.tables[static_cast<int>(Table::Bar)];
    // Only a bar that was emptied but still records a path is rebuilt. A Set-kind node is tried
    // before a plain one, and table 0 is Table::Bar.
    if (!bar.menus.empty() || bar.sourcePath.empty() || g_menus.root == nullptr) return;
    if (NamedNode* n = find_node(g_menus.root, bar.sourcePath, PathKind::Set)) build_menu(0, n);
    else if (NamedNode* m = find_node(g_menus.root, bar.sourcePath, PathKind::Plain)) build_menu(0, m);
}

NamedNode* ensure_root() {
    if (g_menus.root == nullptr) g_menus.root = create_root();
    return g_menus.root;
}

void set_free(NamedNode* node) { node->freePayload = free_item; }

}  // namespace kv::menu
