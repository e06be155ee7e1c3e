// DISPLAY_RESET (slot 93): the logical screen size, the screensaver and run-while-inactive
// settings, the engine timers, and a reset of the GPU device for the new size.
#include "shell/display_reset.h"

#include <iterator>

#include "core/engine_state.h"
#include "core/engine_windows.h"
#include "core/title_config.h"
#include "graphics/gpu/gpu.h"
#include "script/command_names.h"
#include "script/commands.h"
#include "script/decode.h"
#include "script/runtime.h"
#include "script/system_values.h"
#include "shell/presentation.h"
#include "shell/windows.h"

namespace kv {

namespace {

// Keeps only the low eight bits of an integer argument, so 257 becomes 1 and 256 becomes 0.
std::uint8_t low_byte(int position) { return static_cast<std::uint8_t>(argument_int(position) & 0xFF); }

}  // namespace

int cmd_display_reset() {
    namespace pos = arg::DisplayReset;
    // A decoding failure returns -1 before any setting changes.
    if (decode_arguments(Slot::DisplayReset) != 0) return -1;
    EngineWindow& w0 = engine_windows()[0];
    if (argument_given(pos::BlockScreensaver)) presentation().blockScreenSaver = low_byte(pos::BlockScreensaver);
    // Run-while-inactive changes only while window 0 is active. Otherwise the argument is ignored.
    if (argument_given(pos::RunInactive) && w0.active) set_run_while_inactive(low_byte(pos::RunInactive) != 0);
    // The size changes only when both sides are given and each lies in 1-8192. A single side, or 0
    // or 9000, leaves every size as it was.
    if (argument_given(pos::Width) && argument_given(pos::Height) && argument_int(pos::Width) > 0 &&
        argument_int(pos::Height) > 0 && argument_int(pos::Width) <= 8192 && argument_int(pos::Height) <= 8192) {
        const int width = static_cast<int>(argument_int(pos::Width));
        const int height = static_cast<int>(argument_int(pos::Height));
        title_config().screenWidth = width;
        title_config().screenHeight = height;
        w0.logicalWidth = width;
        w0.logicalHeight = height;
        // Only a windowed, non-maximized window 0 that has a handle is resized. Its client area is
        // made taller by the menu strip, so the picture itself keeps the logical height.
        if (presentation().fullScreen == 0 && presentation().maximized == 0 && w0.hasHandle)
            os().windows->set_client_size(0, width, height + menu_strip_height());
        refit_display();
        // The layer sets keep their sizes; the GPU device takes the new one.
        gpu::resize_device(width, height);
    }
    // The loop index runs 0-3, while control_engine_timer numbers the timers 1-4, hence k + 1.
    static constexpr int kTimers[] = {pos::Timer1, pos::Timer2, pos::Timer3, pos::Timer4};
    for (int k = 0; k < 4; ++k)
        if (argument_given(kTimers[k])) control_engine_timer(k + 1, low_byte(kTimers[k]));
    return 0;
}

void add_display_reset_command() {
    static const CommandBinding kCommands[] = {{Slot::DisplayReset, cmd_display_reset}};
    add_command_bindings(kCommands, static_cast<int>(std::size(kCommands)));
}

}  // namespace kv
