#pragma once
// Between the menu model and its commands.
#include <string>

#include "core/node_tree.h"

namespace kv::menu {

NamedNode* ensure_root();
void set_free(NamedNode* node);
// Before `deleted` (a resolved path) or its children go: closes and drops what was built from them.
void forget_node(const std::string& deleted);
// After a delete: the window's menu bar is built again from its node, when that is still there.
void rebuild_bar_after_delete();

}  // namespace kv::menu
