#pragma once
// Backend constructors, private to the platform folder.
#include "platform/platform.h"

namespace kv::platform {

std::unique_ptr<Platform> create_headless(const Options& options);
std::unique_ptr<Platform> create_sdl(const Options& options, std::string& error);
std::unique_ptr<Audio> make_sdl_audio();

// A message box or the error dialog that cannot be shown (no display, or the system
// refused it): its caption and text go to stderr as one line, as in headless runs.
void write_unshown_message(std::string_view caption, std::string_view text);
void write_unshown_error(std::string_view caption, std::string_view text, int code);

// The Windows virtual-key code of an SDL scancode, 0 for keys without one (keymap.cpp).
int virtual_key_of_scancode(int scancode);

}  // namespace kv::platform
