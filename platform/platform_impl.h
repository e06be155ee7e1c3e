#pragma once
// Backend constructors, private to the platform folder.
#include "platform/platform.h"

namespace kv::platform {

std::unique_ptr<Platform> create_headless(const Options& options);
std::unique_ptr<Platform> create_sdl(const Options& options, std::string& error);

// The Windows virtual-key code of an SDL scancode, 0 for keys without one (keymap.cpp).
int virtual_key_of_scancode(int scancode);

}  // namespace kv::platform
