/*
 * Builds the platform from the options: the headless backend when asked for it, otherwise SDL,
 * which can fail.
 */
#include "platform/platform.h"

#include "platform/platform_impl.h"

namespace kv::platform {

std::unique_ptr<Platform> create(const Options& options, std::string& error) {
    if (options.backend == Backend::Headless) return create_headless(options);
    return create_sdl(options, error);
}

}  // namespace kv::platform
