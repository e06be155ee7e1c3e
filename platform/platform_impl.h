#pragma once
// Backend constructors, private to the platform folder.
#include "platform/platform.h"

namespace kv::platform {

std::unique_ptr<Platform> create_headless(const Options& options);
std::unique_ptr<Platform> create_sdl(const Options& options, std::string& error);

}  // namespace kv::platform
