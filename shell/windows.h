#pragma once
// The engine windows: the four EngineWindow records, window 0 made from the
// configuration, the window procedure that turns platform events into engine
// state, closing, display size and screen modes, dropped files, and the
// commands WINDOW_SET (105), WINDOW_HIDE (106) and WINDOW_QUERY (107).
#include <cstdint>
#include <string>

#include "core/engine_windows.h"
#include "platform/platform.h"

namespace kv {

constexpr std::int32_t kErrorWindowArgument = 101310;   // an argument not allowed for this window
constexpr std::int32_t kErrorSubWindowTitle = 101320;   // opening a sub window needs a title
constexpr std::int32_t kErrorHideMainWindow = 101330;
constexpr std::int32_t kErrorScreenModeChange = 105210;

// Start-up: the records (step_window_records), window 0's sizes (step_output_buffer)
// and window (step_create_window).
void init_window_records();
bool init_display_size();
bool create_main_window();

// The window procedure: false when the quit message arrived.
bool window_procedure(const platform::Event& ev);

// Display size of a logical w x h screen in a W x H area by scaling mode (0 none,
// 1 fit, 2 cover, 3 stretch).
void fit_display(int mode, int w, int h, int area_w, int area_h, int& out_w, int& out_h);
// Window 0's display size and letterbox from its client area again.
void refit_display();
// The menu strip: with a display, window 0's menu bar (WINDOW_SET 22) is drawn in a strip
// above the picture in windowed mode, and the client area is that much taller (a desktop
// window's menu bar). Its height in client pixels, 0 when there is none (full screen,
// headless runs, no bar). The frame step's sync_menu_strip() follows the bar: it grows or
// shrinks the windowed client area when the bar comes or goes.
int menu_strip_height();
void sync_menu_strip();
// 1 switches window 0 to full screen, other values to windowed; true when the mode changed.
bool setScreenMode(int mode);

// The text of the close question.
std::string close_question();

// True when (x, y), logical coordinates of window 0, lies on a coloured pixel (red,
// green and blue not all 0) of the drag-handle layer (WINDOW_SET 24), placed where the
// layer tree puts it: a left press there drags the window.
bool drag_handle_at(std::int64_t x, std::int64_t y);

// The frame step's part of WINDOW_SET 19 and 20: the brief flashes that are due.
void flash_windows();

int cmd_window_set();
int cmd_window_hide();
int cmd_window_query();

}  // namespace kv
