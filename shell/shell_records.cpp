// The records the shell owns.
#include "core/engine_state.h"
#include "shell/frame_loop.h"
#include "shell/presentation.h"
#include "shell/user_settings.h"

namespace kv {

// Each accessor keeps its record in a function-local static EngineRecord, made on the first call,
// and returns its dereferenced contents by reference, so every caller shares one instance.
UserSettings& user_settings() {
    static EngineRecord<UserSettings> record;
    return *record;
}

Presentation& presentation() {
    static EngineRecord<Presentation> record;
    return *record;
}

FrameLoop& frame_loop() {
    static EngineRecord<FrameLoop> record;
    return *record;
}

LaunchState& launch_state() {
    static EngineRecord<LaunchState> record;
    return *record;
}

}  // namespace kv
