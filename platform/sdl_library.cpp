/*
 * Defines SDL's function pointers and opens libSDL2-2.0.so.0 once to fill them.
 */
#include "platform/sdl_library.h"

#include "platform/library_table.h"

namespace kv::platform {

KV_LIBRARY_DEFINE(KV_SDL_FUNCTIONS)

bool open_sdl(std::string& problem) { KV_OPEN_LIBRARY_ONCE("libSDL2-2.0.so.0", "SDL2", KV_SDL_FUNCTIONS, problem); }

}  // namespace kv::platform
