#include "core/engine_state.h"

namespace kv {

namespace {
std::unique_ptr<EngineState> g_state = std::make_unique<EngineState>();
}

EngineState& engine() { return *g_state; }

void reset_engine_state() { g_state = std::make_unique<EngineState>(); }

}  // namespace kv
