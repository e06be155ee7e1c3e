// MENU_ITEM_SET, MENU_POPUP, MENU_DELETE and MENU_QUERY.
#include <iterator>
#include <string>

#include "core/engine_windows.h"
#include "core/errors.h"
#include "menu/menu.h"
#include "menu/menu_internal.h"
#include "script/commands.h"
#include "script/decode.h"
#include "script/system_values.h"

namespace kv::menu {

namespace {

constexpr ErrorCode kErrNoCaption = 100260;
constexpr ErrorCode kErrNoPriority = 100240;


// A path resolving to the error kind ends the command with -1; no error is reported here.
bool resolve(int position, ResolvedPath& out) {
    out = resolve_path(argument_string(position), tree_base_paths().menu, false);
    return out.kind != PathKind::Error;
}

// An empty resolved path names the root; with no tree yet, nothing is found.
NamedNode* find(const ResolvedPath& p) {
    if (menu_system().root == nullptr) return nullptr;
    if (p.path.empty()) return menu_system().root;
    return find_node(menu_system().root, p.path, p.kind);
}

int cmd_menu_item_set() {
    namespace pos = arg::MenuItemSet;
    if (decode_arguments(Slot::MenuItemSet) != 0) return -1;
    ResolvedPath path;
    if (!resolve(pos::Path, path)) return -1;
    NamedNode* node = find(path);
    if (node == nullptr) {
        // A new node needs both a caption and a priority. If either is missing, its error is
        // reported with the path and nothing changes.
        if (!argument_given(pos::Caption)) {
            reportScriptErrorf(kErrNoCaption, 1, {argument_string(pos::Path)});
            return -1;
        }
        if (!argument_given(pos::Priority)) {
            reportScriptErrorf(kErrNoPriority, 1, {argument_string(pos::Path)});
            return -1;
        }
        // For a new node the operator is applied to a base of 1; the result is raised to at least
        // 1.
        const std::int64_t priority = apply_operator(argument_operator(pos::Priority), 1, argument_int(pos::Priority));
        node = create_node(ensure_root(), path.path, path.kind == PathKind::Set, priority < 1 ? 1 : priority);
        if (node == nullptr) return -1;
        // The new item starts from the MenuItem defaults, and set_free makes freeing the node
        // delete it.
        node->payload = new MenuItem;
        set_free(node);
    } else if (argument_given(pos::Priority)) {
        // An existing node's operator works on its current priority. The root has no parent, so it
        // is never relinked.
        std::int64_t priority = apply_operator(argument_operator(pos::Priority), node->priority, argument_int(pos::Priority));
        if (priority < 1) priority = 1;  // a subtraction never goes below 1
        if (node->parent != nullptr) relink_node(node, priority);
    }
    MenuItem* item = item_of(node);
    if (item == nullptr) return 0;  // the root folder carries no item
    // Built tables hold copies of these fields, so a change shows only when the menu is built
    // again. Checked needs exactly 1; Visible and Enabled take any nonzero value as true.
    if (argument_given(pos::Caption)) item->caption = argument_string(pos::Caption);
    if (argument_given(pos::Visible)) item->visible = argument_int(pos::Visible) != 0;
    if (argument_given(pos::Enabled)) item->enabled = argument_int(pos::Enabled) != 0;
    if (argument_given(pos::Checked)) item->checked = argument_int(pos::Checked) == 1;
    if (argument_given(pos::Command)) item->command = argument_int(pos::Command);
    return 0;
}

int cmd_menu_popup() {
    namespace pos = arg::MenuPopup;
    if (decode_arguments(Slot::MenuPopup) != 0) return -1;
    // Any Show other than 1, or a path with no node, ends quietly with 0. Otherwise the popup
    // opens at window 0's pointer in the next frame step.
    if (argument_int(pos::Show) != 1) return 0;
    ResolvedPath path;
    if (!resolve(pos::Path, path)) return -1;
    NamedNode* node = find(path);
    if (node == nullptr) return 0;
    const int popup = static_cast<int>(Table::Popup);
    build_popup_menu(popup, node);
    const EngineWindow& w0 = engine_windows()[0];
    request_popup(popup, static_cast<int>(w0.mouseX), static_cast<int>(w0.mouseY));
    return 0;
}

int cmd_menu_delete() {
    namespace pos = arg::MenuDelete;
    if (decode_arguments(Slot::MenuDelete) != 0) return -1;
    ResolvedPath path;
    if (!resolve(pos::Path, path)) return -1;
    NamedNode* node = find(path);
    if (node == nullptr) return 0;
    // Tables built from, above or below the path are dropped first, then the nodes are freed. A
    // Set-kind path or the root loses only its children, and the bar is rebuilt from what remains.
    forget_node(path.path);
    if (path.kind == PathKind::Set || node == menu_system().root) free_children(node);
    else free_node(node);
    rebuild_bar_after_delete();
    return 0;
}

int cmd_menu_query() {
    namespace pos = arg::MenuQuery;
    if (decode_arguments(Slot::MenuQuery) != 0) return -1;
    const VariableTarget d = argument_target(pos::Result);
    ResolvedPath path;
    if (!resolve(pos::Path, path)) return -1;
    NamedNode* node = find(path);
    const MenuItem* item = item_of(node);
    // The first answer given, in the order the engine has always looked at them.
    static constexpr int kOrder[] = {pos::Exists, pos::Visible, pos::Enabled, pos::Priority,
                                     pos::Checked, pos::Command, pos::Caption};
    // Only the first given flag in kOrder is answered. Exists answers even for a missing node; the
    // other flags store zero for a missing node or the root. With no flag given, nothing is
    // stored.
    for (int p : kOrder) {
        if (!argument_given(p)) continue;
        if (p == pos::Exists) return store_result_number(d.id, d.element, node != nullptr ? 1 : 0) ? 0 : -1;
        if (item == nullptr) return store_result_zero(d.id, d.element) ? 0 : -1;
        switch (p) {
            case pos::Visible: return store_result_number(d.id, d.element, item->visible ? 1 : 0) ? 0 : -1;
            case pos::Enabled: return store_result_number(d.id, d.element, item->enabled ? 1 : 0) ? 0 : -1;
            case pos::Priority: return store_result_number(d.id, d.element, node->priority) ? 0 : -1;
            case pos::Checked: return store_result_number(d.id, d.element, item->checked ? 1 : 0) ? 0 : -1;
            case pos::Command: return store_result_number(d.id, d.element, item->command) ? 0 : -1;
            // The only flag left here is Caption.
            default:
                return store_result_text(d.id, d.element, item->caption.data(),
                                         static_cast<std::uint32_t>(item->caption.size()))
                           ? 0
                           : -1;
        }
    }
    return 0;
}

}  // namespace

void add_menu_commands() {
    static const CommandBinding kMenuCommands[] = {{Slot::MenuItemSet, cmd_menu_item_set},
                                                   {Slot::MenuPopup, cmd_menu_popup},
                                                   {Slot::MenuDelete, cmd_menu_delete},
                                                   {Slot::MenuQuery, cmd_menu_query}};
    add_command_bindings(kMenuCommands, static_cast<int>(std::size(kMenuCommands)));
}

}  // namespace kv::menu
