#include <gtest/gtest.h>

#include "platform/platform.h"

// SDL and the display drivers it loads keep allocations until the process ends;
// leak checking is for our own code, which the other test programs cover.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace kv::platform {
namespace {

// A real SDL window (offscreen driver in ctest, X11 under xvfb-run in CI).
TEST(Sdl, SdlWindowOpensPresentsBlackAndCloses) {
    Options o;
    o.backend = Backend::Sdl;
    std::string err;
    auto p = create(o, err);
    ASSERT_TRUE(p) << err;
    ASSERT_TRUE(p->windows->open(0, {"Kavrin test", 64, 48, true, false}));
    std::vector<std::uint32_t> black(64 * 48, 0xFF000000u);
    p->windows->present(0, black.data(), 64, 48);
    Event e;
    while (p->windows->next_event(e)) {
    }
    p->windows->close(0);
    EXPECT_FALSE(p->windows->is_open(0));
}

}  // namespace
}  // namespace kv::platform
