#include "platform/sdl_library.h"

#include "platform/library_table.h"

namespace kv::platform {

#define KV_SDL_DEFINE(name) decltype(&::name) name = nullptr;
KV_SDL_FUNCTIONS(KV_SDL_DEFINE)
#undef KV_SDL_DEFINE

bool open_sdl(std::string& problem) {
    static const std::string failure = [] {
        LibraryOpener sdl("libSDL2-2.0.so.0", "SDL2");
#define KV_SDL_TAKE(name) sdl.take(#name, name);
        KV_SDL_FUNCTIONS(KV_SDL_TAKE)
#undef KV_SDL_TAKE
        return sdl.problem();
    }();
    problem = failure;
    return failure.empty();
}

}  // namespace kv::platform
