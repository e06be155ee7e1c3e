#include "graphics/image/character_bridge.h"

namespace kv::image::bridge {

bool active() { return false; }

Status load_character(Bytes data, Picture& out) {
    (void)data;
    // Inactive: the layer gets a 2 x 2 transparent picture that a player would draw into.
    Status s = out.allocate(2, 2);
    if (!s.ok()) return s;
    out.set_has_alpha(true);
    return {};
}

}  // namespace kv::image::bridge
