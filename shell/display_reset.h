#pragma once
// DISPLAY_RESET (slot 93): the logical screen size of the engine and window 0, the
// screensaver and run-while-inactive settings, the four engine timers; with the GPU device
// on, the device is reset for the new size. No layer set is resized.
namespace kv {

int cmd_display_reset();
void add_display_reset_command();

}  // namespace kv
