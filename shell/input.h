#pragma once
// The input state scripts read: per key number a frame counter and a press
// count, refreshed once per frame, the mouse position in each window's logical
// coordinates, the cursor (automatic hiding, shapes, moving it) and the
// inactivity pause. The window procedure (shell/windows.cpp) feeds it.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kv {

// A client position of window `window` in pixels turned into its logical coordinates
// (window 0: without the letterbox offset, scaled from the display size).
void client_to_logical(int window, int cx, int cy, std::int64_t& x, std::int64_t& y);

// Frame counter rule for one key; `down` is the raw state of this frame.
void apply_counter_rule(int key, bool down);

// Sampling (main thread, before each frame step) and processing (the frame step's
// postprocess_input hook, before the interpreter passes).
void sampleInput();
void processInput();
// Requests the cursor visible and restarts automatic hiding.
void showCursorNow();
// The inactivity pause rule; also run by the pause-aware dispatch.
void updatePause();
// Caption-drag pause steps.
void pause_step();
void resume_step();

// Window procedure feeds.
void input_key_event(int vk, bool down);
void input_button_event(int vk, bool down);
void input_mouse_moved();
void input_wheel(int delta);

// Joysticks: counted once at start-up (step_joysticks).
void count_joysticks();

// Commands SET_INPUT_MODES (slot 49) and CURSOR_SET (slot 69).
int cmd_set_input_modes();
int cmd_cursor_set();

// ---- headless input --------------------------------------------------------
// A file of timed events, one per line:
//   FRAME key VK down|up        FRAME button 1|2|4 down|up   FRAME mouse X Y [WINDOW]
//   FRAME wheel DELTA           FRAME focus WINDOW|none      FRAME close [WINDOW]
//   FRAME drop PATH             FRAME minimize|restore [WINDOW]
//   FRAME menu bar              FRAME menu choose CAPTION    FRAME menu command N
//   FRAME menu key up|down|left|right|enter|escape          FRAME menu close
// Blank lines and lines starting with '#' are ignored. Events of frame N are
// delivered right before frame step N (the first step is 1).
enum class MenuAction : std::uint8_t { None, Bar, Choose, Command, Key, Close };
struct TimedEvent {
    std::uint64_t frame = 0;
    platform::Event event;
    // A menu event acts on the engine's menus directly (they are drawn by the engine).
    MenuAction menu = MenuAction::None;
};
// Parses the text; on a bad line fills `error` (with its line number) and returns false.
bool parse_input_script(std::string_view text, std::vector<TimedEvent>& out, std::string& error);
void set_input_script(std::vector<TimedEvent> events);
// The line of an event as an input file has it, delivered before frame step `frame`.
std::string format_input_event(std::uint64_t frame, const TimedEvent& te);
// Posts the events due before frame step `frame`.
void feed_input_script(std::uint64_t frame);

}  // namespace kv
