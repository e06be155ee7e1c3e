// reset_engine_state() gives every subsystem's record back its defaults, so that
// tests can run several engines in one process.
#include <gtest/gtest.h>

#include <functional>

#include "archive/file_service.h"
#include "core/engine_state.h"
#include "core/engine_windows.h"
#include "core/errors.h"
#include "core/frame_clock.h"
#include "core/input_state.h"
#include "core/process.h"
#include "core/title_config.h"
#include "script/runtime.h"
#include "shell/frame_loop.h"
#include "shell/presentation.h"
#include "shell/user_settings.h"

namespace kv {
namespace {

// Each case names a record, moves one field away from its default, and checks for the default it
// should return to. Those defaults are not all zero: screenWidth is 640, window state is -1 and
// maxWorkers is 4.
TEST(EngineState, ResetGivesEveryRecordItsDefaults) {
    struct Case {
        const char* record;
        std::function<void()> change;
        std::function<bool()> is_default;
    } cases[] = {
        {"EngineState", [] { engine().normalEnd = true; }, [] { return !engine().normalEnd; }},
        {"ProcessInfo", [] { process().exeFolder = "/t/"; }, [] { return process().exeFolder.empty(); }},
        {"TitleConfig", [] { title_config().screenWidth = 800; }, [] { return title_config().screenWidth == 640; }},
        {"FrameClock", [] { frame_clock().frameCount = 9; }, [] { return frame_clock().frameCount == 0; }},
        {"EngineWindow", [] { engine_windows()[2].state = 1; }, [] { return engine_windows()[2].state == -1; }},
        {"InputState", [] { input_state().raw[65] = 0x80; }, [] { return input_state().raw[65] == 0; }},
        {"ErrorState", [] { error_state().errorReported = true; }, [] { return !error_state().errorReported; }},
        {"FileSources", [] { file_sources().workFolder = "/w/"; }, [] { return file_sources().workFolder.empty(); }},
        {"ScriptRuntime", [] { script_runtime().rerunKey = 4; }, [] { return script_runtime().rerunKey == 0; }},
        {"UserSettings", [] { user_settings().maxWorkers = 1; }, [] { return user_settings().maxWorkers == 4; }},
        {"Presentation", [] { presentation().fullScreen = 1; }, [] { return presentation().fullScreen == 0; }},
        {"FrameLoop", [] { frame_loop().frameLimit = 3; }, [] { return frame_loop().frameLimit == 0; }},
        {"LaunchState", [] { launch_state().engineOptionCount = 2; }, [] { return launch_state().engineOptionCount == 0; }},
    };
    // Every record is changed before the single reset, so one call must restore all of them. A
    // reset that covered only some records fails for the rest.
    for (const Case& c : cases) c.change();
    reset_engine_state();
    // The record name in the failure message tells which accessor's record kept its changed value.
    for (const Case& c : cases) EXPECT_TRUE(c.is_default()) << c.record;
}

}  // namespace
}  // namespace kv
