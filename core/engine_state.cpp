/*
 * Holds the global EngineState and the list of reset hooks. reset_engine_state() swaps in a fresh
 * state first, then runs each hook in the order it was registered.
 */
#include "core/engine_state.h"

#include <vector>

namespace kv {

namespace {
std::unique_ptr<EngineState> g_state = std::make_unique<EngineState>();

std::vector<std::function<void()>>& reset_hooks() {
    static std::vector<std::function<void()>> hooks;
    return hooks;
}
}  // namespace

EngineState& engine() { return *g_state; }

void on_engine_reset(std::function<void()> reset) { reset_hooks().push_back(std::move(reset)); }

void reset_engine_state() {
    g_state = std::make_unique<EngineState>();
    for (const auto& reset : reset_hooks()) reset();
}

}  // namespace kv
