// The records core keeps for the libraries above it.
#include "core/engine_state.h"
#include "core/engine_windows.h"
#include "core/errors.h"
#include "core/frame_clock.h"
#include "core/input_state.h"
#include "core/process.h"
#include "core/title_config.h"

namespace kv {

// Each record is made on its accessor's first call, and that is when it registers its reset hook;
// a record never asked for does not exist and so is not replaced.
ProcessInfo& process() {
    static EngineRecord<ProcessInfo> record;
    return *record;
}

TitleConfig& title_config() {
    static EngineRecord<TitleConfig> record;
    return *record;
}

FrameClock& frame_clock() {
    static EngineRecord<FrameClock> record;
    return *record;
}

// All four windows share one record, so a reset returns every window to its default fields
// together.
std::array<EngineWindow, 4>& engine_windows() {
    static EngineRecord<std::array<EngineWindow, 4>> record;
    return *record;
}

InputState& input_state() {
    static EngineRecord<InputState> record;
    return *record;
}

ErrorState& error_state() {
    static EngineRecord<ErrorState> record;
    return *record;
}

}  // namespace kv
