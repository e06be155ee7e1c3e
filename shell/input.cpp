/*
 * Turns key, button, wheel, pointer and joystick events into per-frame key counters, and handles
 * the cursor, the inactivity pause and scripted headless input. Event handlers such as
 * input_key_event only record state in input_state. sampleInput then copies the keyboard table
 * into the raw table and samples every window's pointer, and processInput turns raw bits into
 * frame and press counts through apply_counter_rule, clears the one-frame wheel and movement,
 * steps cursor hiding and calls updatePause, so sampleInput must run first within a frame. For
 * headless runs, parse_input_script reads FRAME EVENT lines into TimedEvents, set_input_script
 * installs them and feed_input_script posts those that are due.
 */
#include "shell/input.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "base/sjis.h"
#include "core/engine_windows.h"
#include "core/input_state.h"
#include "graphics/layer/layer_tree.h"
#include "menu/menu.h"
#include "reading/reading_aid.h"
#include "replay/session.h"
#include "script/decode.h"
#include "script/runtime.h"
#include "script/system_ids.h"
#include "script/system_values.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "shell/frame_loop.h"
#include "shell/presentation.h"
#include "shell/windows.h"
#include "shell/spine.h"

namespace kv {

namespace {

// These are the key codes handled as mouse keys: buttons 1, 2 and 4, wheel up 5, wheel down 6 and
// pointer movement 7, as processInput sets them.
constexpr int kMouseKeys[] = {1, 2, 4, 5, 6, 7};
// The script is sorted by frame, and g_scriptNext indexes the first event not yet fed.
std::vector<TimedEvent> g_script;
std::size_t g_scriptNext = 0;

std::uint32_t clock_now() { return os().clock->now_ms(); }

// The 0x80 bit marks a key as down in both the raw and the keyboard tables.
bool down_bit(int key) { return (input_state().raw[static_cast<std::size_t>(key)] & 0x80) != 0; }
void set_raw(int key, bool down) {
    input_state().raw[static_cast<std::size_t>(key)] = down ? 0x80 : 0;
}

// Client position of the cursor in window w turned into logical coordinates.
void sample_mouse(EngineWindow& w, int index) {
    int cx = 0, cy = 0;
    // With no handle, or with the pointer outside the client area, the position reads 0,0 and
    // counts as both outside and far outside.
    if (!w.hasHandle || !os().windows->pointer_in_window(index, cx, cy)) {
        w.mouseX = 0;
        w.mouseY = 0;
        w.outside = 1;
        w.farOutside = 1;
        return;
    }
    std::int64_t x = 0, y = 0;
    client_to_logical(index, cx, cy, x, y);
    // Far outside is outside the picture itself. Counting the letterbox bars as a
    // margin would make every point of a full-screen display "near" the picture, and
    // clicks on the black bars would reach the game.
    const std::int64_t marginX = 0, marginY = 0;
    w.mouseX = x;
    w.mouseY = y;
    // For example, with a logical width of 640, x = 639 is inside and x = 640 is outside.
    w.outside = (x < 0 || y < 0 || x >= w.logicalWidth || y >= w.logicalHeight) ? 1 : 0;
    w.farOutside = (x < -marginX || y < -marginY || x >= w.logicalWidth + marginX ||
                    y >= w.logicalHeight + marginY)
                       ? 1
                       : 0;
}

// CURSOR_SET 10: the layer's image, at its own size, becomes the cursor of window 0
// with the hotspot of HotX and HotY (16 bit, kept inside the image). A layer
// without alpha is opaque, as it is drawn. A missing layer leaves the cursor alone.
void set_layer_cursor(std::string_view name) {
    const layer::Layer* l = layer::layer_of(layer::find_layer(name));
    if (l == nullptr || !l->ownPixels) return;
    const layer::PixelBuffer& px = l->ownPixels;
    const int w = px.width(), h = px.height();
    if (w <= 0 || h <= 0) return;
    // The pixels are copied, so forcing opaque alpha below does not change the layer.
    std::vector<std::uint32_t> image(px.words(), px.words() + static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    if (l->hasAlpha == 0)
        for (std::uint32_t& p : image) p |= 0xFF000000u;
    // Only the low 16 bits are kept, and the result is capped at size - 1. For example, HotX 70000
    // on a 32-wide image gives 4464 and then 31, and -1 gives 65535 and then 31.
    auto hotspot = [](int position, int size) {
        const int v = argument_given(position) ? static_cast<int>(argument_int(position) & 0xFFFF) : 0;
        return std::min(v, size - 1);
    };
    // A failure to set the cursor shows an error message.
    if (!os().windows->set_image_cursor(image.data(), w, h, hotspot(arg::CursorSet::HotX, w),
                                        hotspot(arg::CursorSet::HotY, h)))
        showMessage("", sj("CURSOR CreateIconIndirect エラー"));
}

// The request is consumed on every call: 1 shows the cursor and 2 hides it. The cursor changes
// only when its visibility differs, so repeated requests make no repeated calls.
void apply_cursor_request() {
    InputState& in = input_state();
    int request = in.cursorRequest;
    in.cursorRequest = 0;
    if (request == 1 && in.cursorVisible == 0) {
        os().windows->show_cursor(true);
        in.cursorVisible = 1;
    } else if (request == 2 && in.cursorVisible != 0) {
        os().windows->show_cursor(false);
        in.cursorVisible = 0;
    }
}

}  // namespace

void client_to_logical(int window, int cx, int cy, std::int64_t& x, std::int64_t& y) {
    Presentation& shown = presentation();
    // The & 3 keeps the index within 0-3. Windows other than 0 return their client coordinates
    // unchanged.
    const EngineWindow& w = engine_windows()[static_cast<std::size_t>(window & 3)];
    x = cx;
    y = cy;
    if (window != 0) return;
    x -= shown.letterboxX;
    y -= shown.letterboxY;
    if (shown.displayWidth > 0 && shown.displayHeight > 0) {
        // Floor division, so that a point just left of the picture is -1 and not 0.
        auto scale = [](std::int64_t v, std::int64_t num, std::int64_t den) {
            std::int64_t p = v * num;
            return p >= 0 ? p / den : -((-p + den - 1) / den);
        };
        // For example, with logical width 640 shown 1280 wide, x = 101 after the letterbox gives
        // 101 * 640 / 1280 = 50. x = -1 gives -(640 + 1279) / 1280 = -1.
        x = scale(x, w.logicalWidth, shown.displayWidth);
        // The menu strip above the picture is not scaled: its rows are y = -strip .. -1.
        const bool in_strip = y < 0 && y >= -menu_strip_height();
        // Strip rows keep their negative client values, so a script can tell the strip apart from
        // the picture.
        if (!in_strip) y = scale(y, w.logicalHeight, shown.displayHeight);
    }
}

// edge 0 means the key was up and 2 means it was down. frames counts the current state: held
// frames as positive, released frames as negative. For example, a key held three frames then let
// go reads 1, 2, 3, then -1, -2, and so on. presses grows once at each new press.
void apply_counter_rule(int key, bool down) {
    InputState& in = input_state();
    const auto k = static_cast<std::size_t>(key);
    if (in.edge[k] == 0) {
        if (down) {
            in.frames[k] = 1;
            in.edge[k] = 2;
            ++in.presses[k];
        } else {
            --in.frames[k];
        }
    } else {
        if (down) {
            ++in.frames[k];
        } else {
            in.frames[k] = -1;
            in.edge[k] = 0;
        }
    }
}

void sampleInput() {
    InputState& in = input_state();
    int active = -1;
    // The first active window, in index order, is the one whose input is read.
    for (int i = 0; i < platform::kMaxWindows; ++i) {
        if (engine_windows()[static_cast<std::size_t>(i)].active) {
            active = i;
            break;
        }
    }
    in.activeWindow = active;
    // With no window active every raw key reads up, so keys held at that moment turn into releases
    // in the counters.
    if (active < 0) {
        in.raw.fill(0);
        return;
    }
    // The keyboard table also holds mouse buttons 1, 2 and 4, which input_button_event stores
    // there.
    std::copy(in.keyboard.begin(), in.keyboard.end(), in.raw.begin());
    // Every window's pointer is sampled, not only the active window's.
    for (int i = 0; i < platform::kMaxWindows; ++i) sample_mouse(engine_windows()[static_cast<std::size_t>(i)], i);
}

void processInput() {
    InputState& in = input_state();
    const int active = static_cast<int>(in.activeWindow);
    // Mouse keys.
    if (in.mouseInput != 0 && active >= 0) {
        if (engine_windows()[static_cast<std::size_t>(active)].farOutside != 0) {
            // Presses outside the picture do not count; a button held since inside stays held.
            for (int k : kMouseKeys) set_raw(k, down_bit(k) && in.frames[static_cast<std::size_t>(k)] > 0);
        } else {
            // Inside the picture, the wheel direction and any movement become keys 5, 6 and 7 for
            // this frame only.
            set_raw(5, in.pendingWheel > 0);
            set_raw(6, in.pendingWheel < 0);
            set_raw(7, in.mouseMoved);
        }
        for (int k : kMouseKeys) apply_counter_rule(k, down_bit(k));
    }
    // The pointer's movement and the wheel count for one frame only.
    in.mouseMoved = false;
    in.pendingWheel = 0;
    // Keyboard keys, and key 0 for "any of them".
    if (in.keyboardInput != 0) {
        // Key 0 is down in any frame where one of these keys is down, and it is counted like any
        // other key.
        bool any = false;
        for (int i = 7; i < kInputKeyCount; ++i) {
            const int k = kInputKeys[i];
            any = any || down_bit(k);
            apply_counter_rule(k, down_bit(k));
        }
        apply_counter_rule(0, any);
    }
    // Joysticks.
    if (in.joystickPolling != 0) {
        for (int j = 0; j < in.joystickCount && j < kMaxJoysticks; ++j) {
            // 32767 is the rest value of an axis: below it counts as up or left, above it as down
            // or right. A joystick that does not answer reads centred with no buttons, which
            // releases its keys.
            int x = 32767, y = 32767;
            std::uint32_t buttons = 0;
            const bool answered = os().windows->joystick_state(j, x, y, buttons);
            in.joystickAnswering[static_cast<std::size_t>(j)] = answered ? 1 : 0;
            if (!answered) {
                x = 32767;
                y = 32767;
                buttons = 0;
            }
            // Each joystick owns kJoystickKeys keys starting at kFirstJoystickKey: four
            // directions, then 32 button bits.
            const int base = kFirstJoystickKey + kJoystickKeys * j;
            apply_counter_rule(base + 0, y < 32767);
            apply_counter_rule(base + 1, y > 32767);
            apply_counter_rule(base + 2, x < 32767);
            apply_counter_rule(base + 3, x > 32767);
            for (int b = 0; b < 32; ++b) apply_counter_rule(base + 4 + b, ((buttons >> b) & 1u) != 0);
        }
    }
    // Automatic hiding of the cursor of window 0.
    if (in.cursorAutoHide != 0 && !in.idleRunning) {
        // Idle timing starts on the first frame with auto-hide on, measured by the frame step's
        // clock.
        in.idleRunning = true;
        in.idleStart = frame_loop().frameTime;
    }
    if (in.idleRunning) {
        // The cursor hides once the idle time exceeds the delay, and a negative delay counts as 0.
        if (frame_loop().frameTime - in.idleStart > static_cast<std::uint32_t>(std::max<std::int64_t>(in.cursorHideDelay, 0)) &&
            in.cursorVisible != 0)
            in.cursorRequest = 2;
        if (in.cursorAutoHide != 0) {
            // Bits 0, 1 and 2 of cursorReappear let movement, a button or the wheel bring the
            // cursor back. Leaving the picture always does. Idle timing then restarts on the next
            // frame while auto-hide stays on.
            const bool moved = (in.cursorReappear & 1) != 0 && in.frames[7] > 0;
            const bool buttons = (in.cursorReappear & 2) != 0 && (in.frames[1] > 0 || in.frames[2] > 0 || in.frames[4] > 0);
            const bool wheel = (in.cursorReappear & 4) != 0 && (in.frames[5] > 0 || in.frames[6] > 0);
            if (engine_windows()[0].farOutside != 0 || moved || buttons || wheel) {
                in.idleRunning = false;
                in.cursorRequest = 1;
            }
        }
    }
    // The cursor shows or hides as requested above or by a command.
    apply_cursor_request();
    // A minimised window is not active.
    for (int i = 0; i < platform::kMaxWindows; ++i) {
        EngineWindow& w = engine_windows()[static_cast<std::size_t>(i)];
        // This runs before updatePause, so a minimized window 0 pauses the scripts in the same
        // frame.
        if (w.hasHandle && os().windows->state(i) == platform::WindowState::Minimized) w.active = false;
    }
    // The inactivity pause.
    updatePause();
    // Drags by the handle layer need no step here: the system asks the drag test
    // (windows.cpp) at the press and moves the window itself.
}

void showCursorNow() {
    // Any pending request and the idle timer are cancelled before the cursor is shown at once.
    InputState& in = input_state();
    in.cursorRequest = 0;
    in.idleRunning = false;
    if (in.cursorVisible == 0) {
        os().windows->show_cursor(true);
        in.cursorVisible = 1;
    }
}

void pause_step() {
    EngineState& e = engine();
    std::lock_guard lock(e.engineLock);
    // A second call while already paused keeps the first start time.
    if (script_runtime().paused) return;
    set_scripts_paused(true);
    input_state().pauseStart = clock_now();
}

void resume_step() {
    EngineState& e = engine();
    std::lock_guard lock(e.engineLock);
    if (!script_runtime().paused) return;
    set_scripts_paused(false);
    // The paused time is added to the engine timers so that they skip it. For example, paused at
    // 1000 ms and resumed at 4500 ms adds 3500.
    add_pause_to_engine_timers(clock_now() - input_state().pauseStart);
    input_state().pauseStart = 0;
}

void updatePause() {
    EngineState& e = engine();
    // With run-while-inactive on, scripts are kept unpaused under the engine lock whatever the
    // state of window 0.
    if (script_runtime().runWhileInactive) {
        std::lock_guard lock(e.engineLock);
        set_scripts_paused(false);
        return;
    }
    // Only the activity of window 0 decides the pause.
    if (!engine_windows()[0].active) pause_step();
    else resume_step();
}

void input_key_event(int vk, bool down) {
    // Codes outside 1-255 are ignored.
    if (vk <= 0 || vk > 255) return;
    // The reading aid's repeat key belongs to the player, not to the scripts.
    if (reading::take_key(vk, down)) return;
    auto& k = input_state().keyboard;
    k[static_cast<std::size_t>(vk)] = down ? 0x80 : 0;
    // The generic Shift, Ctrl and Alt keys are down while either of their sides is.
    k[16] = k[160] | k[161];
    k[17] = k[162] | k[163];
    k[18] = k[164] | k[165];
    if (down) input_state().lastKey = vk;
}

void input_button_event(int vk, bool down) {
    // Only buttons 1, 2 and 4 are kept, in the same table as the keys.
    if (vk != 1 && vk != 2 && vk != 4) return;
    input_state().keyboard[static_cast<std::size_t>(vk)] = down ? 0x80 : 0;
    if (down) input_state().lastClickButton = vk;
}

void input_mouse_moved() { input_state().mouseMoved = true; }

void input_wheel(int delta) {
    InputState& in = input_state();
    // pendingWheel is overwritten rather than summed and is cleared by processInput after one
    // frame. wheelDelta keeps the last delta.
    in.pendingWheel = delta;
    in.wheelDelta = delta;
}

void count_joysticks() {
    // The count is capped at kMaxJoysticks, and polling turns on only when at least one joystick
    // is present.
    input_state().joystickCount = std::min(os().windows->joystick_count(), kMaxJoysticks);
    input_state().joystickPolling = input_state().joystickCount > 0 ? 1 : 0;
}

int cmd_set_input_modes() {
    InputState& in = input_state();
    namespace pos = arg::SetInputModes;
    if (decode_arguments(Slot::SetInputModes) != 0) return -1;
    if (argument_given(pos::Keyboard)) in.keyboardInput = argument_int(pos::Keyboard);
    if (argument_given(pos::Joystick)) in.joystickPolling = argument_int(pos::Joystick);
    if (argument_given(pos::Mouse)) {
        const std::int64_t v = argument_int(pos::Mouse);
        // Turning the mouse off requests a hidden cursor and turning it on requests a shown one,
        // and processInput applies the request. Other values leave the cursor as it is.
        if (in.mouseInput == 1 && v == 0) in.cursorRequest = 2;
        if (in.mouseInput == 0 && v == 1) in.cursorRequest = 1;
        in.mouseInput = v;
    }
    return 0;
}

int cmd_cursor_set() {
    Presentation& shown = presentation();
    namespace pos = arg::CursorSet;
    if (decode_arguments(Slot::CursorSet) != 0) return -1;
    InputState& in = input_state();
    if (argument_given(pos::Mode)) {
        // Mode 0 hides the cursor at once and stops auto-hide. Mode 1 shows it and starts
        // auto-hide. Mode 2 shows it with auto-hide off. Any other mode changes nothing.
        switch (argument_int(pos::Mode)) {
            case 0:
                in.cursorAutoHide = 0;
                in.idleRunning = false;
                in.cursorRequest = 0;
                if (in.cursorVisible != 0) {
                    os().windows->show_cursor(false);
                    in.cursorVisible = 0;
                }
                break;
            case 1:
                showCursorNow();
                in.cursorAutoHide = 1;
                break;
            case 2:
                showCursorNow();
                in.cursorAutoHide = 0;
                break;
            default: break;
        }
    }
    if (argument_given(pos::HideDelay)) in.cursorHideDelay = argument_int(pos::HideDelay);
    // ShowOnMove, ShowOnButton and ShowOnWheel: bits 0 to 2 of the reappear mask.
    for (int a = pos::ShowOnMove; a <= pos::ShowOnWheel; ++a) {
        if (!argument_given(a)) continue;
        const std::int64_t bit = std::int64_t{1} << (a - pos::ShowOnMove);
        // A nonzero value sets the bit and zero clears it. For example, ShowOnButton 0 clears bit
        // 1 and leaves the other bits.
        in.cursorReappear = argument_int(a) != 0 ? (in.cursorReappear | bit) : (in.cursorReappear & ~bit);
    }
    EngineWindow& w0 = engine_windows()[0];
    if ((argument_given(pos::X) || argument_given(pos::Y)) && w0.hasHandle && w0.logicalWidth > 0 &&
        w0.logicalHeight > 0) {
        // A coordinate that is not given keeps the current logical position.
        const std::int64_t lx = argument_given(pos::X) ? argument_int(pos::X) : w0.mouseX;
        const std::int64_t ly = argument_given(pos::Y) ? argument_int(pos::Y) : w0.mouseY;
        // Script values are untrusted: keep the arithmetic inside 32 bits of pixels.
        const std::int64_t cx = std::clamp<std::int64_t>(lx, -65536, 65536) * shown.displayWidth / w0.logicalWidth + shown.letterboxX;
        const std::int64_t cy = std::clamp<std::int64_t>(ly, -65536, 65536) * shown.displayHeight / w0.logicalHeight + shown.letterboxY;
        // This is the inverse of client_to_logical. For example, logical 640 shown 1280 wide with
        // letterbox 80 makes lx 100 warp to 100 * 1280 / 640 + 80 = 280.
        os().windows->warp_pointer(0, static_cast<int>(cx), static_cast<int>(cy));
        // The stored position is the script's value as given, before clamping.
        w0.mouseX = lx;
        w0.mouseY = ly;
    }
    if (argument_given(pos::Shape)) {
        const std::int64_t shape = argument_int(pos::Shape);
        // Shapes 1-13 pass through, and any other value gives the arrow.
        os().windows->set_system_cursor(shape >= 1 && shape <= 13 ? static_cast<platform::CursorShape>(shape)
                                                                   : platform::CursorShape::Arrow);
    }
    // The layer name is passed with its explicit length.
    if (argument_given(pos::Layer)) set_layer_cursor({argument_text(pos::Layer), argument_text_length(pos::Layer)});
    return 0;
}

// ---- headless input ------------------------------------------------------------

bool parse_input_script(std::string_view text, std::vector<TimedEvent>& out, std::string& error) {
    // Each line reads FRAME EVENT and its arguments. Any bad line stops the parse with an error
    // naming that line, and out then holds only the lines before it.
    out.clear();
    int line_no = 0;
    // All ones means that no drop line has been seen, so the first drop always starts a new drop.
    std::uint64_t last_drop_frame = ~std::uint64_t{0};
    while (!text.empty()) {
        ++line_no;
        std::size_t nl = text.find('\n');
        std::string line(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // A trailing CR is dropped, so CRLF files parse like LF files.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t start = line.find_first_not_of(" \t");
        // Blank lines and # lines are skipped but still counted, so error line numbers match the
        // file.
        if (start == std::string::npos || line[start] == '#') continue;
        // Words separated by blanks; the path of "drop", the text of "text" and "compose" and
        // the caption of "menu choose" are the rest of the line after the one blank that
        // follows their word, so that they may start or end with blanks (a typed space).
        std::vector<std::string> words;
        std::size_t pos = start;
        std::string rest;
        while (pos < line.size()) {
            std::size_t end = line.find_first_of(" \t", pos);
            if (end == std::string::npos) end = line.size();
            words.push_back(line.substr(pos, end - pos));
            if ((words.size() == 2 && (words[1] == "drop" || words[1] == "text" || words[1] == "compose")) ||
                (words.size() == 3 && words[1] == "menu" && words[2] == "choose")) {
                // For example, "12 text  hi" gives the rest " hi": only the one blank after the
                // word is dropped.
                if (end < line.size()) rest = line.substr(end + 1);
                break;
            }
            pos = line.find_first_not_of(" \t", end);
            if (pos == std::string::npos) break;
        }
        auto fail = [&](const std::string& why) {
            error = "input line " + std::to_string(line_no) + ": " + why;
            return false;
        };
        auto number = [](const std::string& w, long long lo, long long hi, long long& v) {
            if (w.empty()) return false;
            char* end = nullptr;
            v = std::strtoll(w.c_str(), &end, 10);
            // The whole word must be a decimal number within the range. For example, "5x" and ""
            // are both rejected.
            return *end == '\0' && v >= lo && v <= hi;
        };
        long long frame = 0;
        // Frames run from 1 to 2^40.
        if (words.size() < 2 || !number(words[0], 1, 1LL << 40, frame)) return fail("expected FRAME EVENT ...");
        TimedEvent te;
        te.frame = static_cast<std::uint64_t>(frame);
        platform::Event& ev = te.event;
        const std::string& kind = words[1];
        long long a = 0, b = 0, w = 0;
        auto up_down = [&](const std::string& s, platform::EventKind down, platform::EventKind up) {
            if (s == "down") ev.kind = down;
            else if (s == "up") ev.kind = up;
            else return false;
            return true;
        };
        // The optional window, 0-3, must be the last word. When it is absent, the event keeps its
        // default window.
        auto window_arg = [&](std::size_t i) {
            if (words.size() <= i) return true;
            if (!number(words[i], 0, 3, w)) return false;
            ev.window = static_cast<int>(w);
            return words.size() == i + 1;
        };
        if (kind == "key") {
            if (words.size() != 4 || !number(words[2], 1, 255, a) ||
                !up_down(words[3], platform::EventKind::KeyDown, platform::EventKind::KeyUp))
                return fail("key VK down|up (VK 1-255)");
            ev.code = static_cast<int>(a);
        } else if (kind == "button") {
            // Button 3 is rejected inside the 1-4 range.
            if (words.size() != 4 || !number(words[2], 1, 4, a) || a == 3 ||
                !up_down(words[3], platform::EventKind::MouseButtonDown, platform::EventKind::MouseButtonUp))
                return fail("button 1|2|4 down|up");
            ev.code = static_cast<int>(a);
        } else if (kind == "mouse") {
            if (words.size() < 4 || !number(words[2], -100000, 100000, a) || !number(words[3], -100000, 100000, b) ||
                !window_arg(4))
                return fail("mouse X Y [WINDOW]");
            ev.kind = platform::EventKind::MouseMove;
            ev.x = static_cast<int>(a);
            ev.y = static_cast<int>(b);
        } else if (kind == "wheel") {
            if (words.size() != 3 || !number(words[2], -1000000, 1000000, a)) return fail("wheel DELTA");
            ev.kind = platform::EventKind::MouseWheel;
            ev.y = static_cast<int>(a);
        } else if (kind == "focus") {
            if (words.size() != 3) return fail("focus WINDOW|none");
            if (words[2] == "none") {
                ev.kind = platform::EventKind::FocusLost;
                ev.window = -1;
            } else if (number(words[2], 0, 3, w)) {
                ev.kind = platform::EventKind::FocusGained;
                ev.window = static_cast<int>(w);
            } else {
                return fail("focus WINDOW|none");
            }
        } else if (kind == "close" || kind == "minimize" || kind == "restore") {
            if (!window_arg(2)) return fail(kind + " [WINDOW]");
            ev.kind = kind == "close"      ? platform::EventKind::CloseRequested
                      : kind == "minimize" ? platform::EventKind::Minimized
                                           : platform::EventKind::Restored;
        } else if (kind == "drop") {
            if (rest.empty()) return fail("drop PATH");
            ev.kind = platform::EventKind::DropFile;
            ev.text = rest;
            // The drop lines of one frame form one drop.
            ev.code = te.frame != last_drop_frame ? 1 : 0;
            last_drop_frame = te.frame;
        } else if (kind == "text" || kind == "compose") {
            // Typed text (an input method's result) or its composition, for window 0.
            if (kind == "text" && rest.empty()) return fail("text TEXT");
            ev.kind = kind == "text" ? platform::EventKind::TextInput : platform::EventKind::TextEditing;
            ev.text = rest;
        } else if (kind == "menu") {
            static const char* const kKeys[] = {"up", "down", "left", "right", "enter", "escape"};
            const std::string what = words.size() > 2 ? words[2] : std::string();
            if (what == "bar" && words.size() == 3) {
                te.menu = MenuAction::Bar;
            } else if (what == "close" && words.size() == 3) {
                te.menu = MenuAction::Close;
            } else if (what == "choose" && !rest.empty()) {
                te.menu = MenuAction::Choose;
                ev.text = rest;
            } else if (what == "command" && words.size() == 4 && number(words[3], 0, 65535, a)) {
                te.menu = MenuAction::Command;
                ev.code = static_cast<int>(a);
            } else if (what == "key" && words.size() == 4) {
                // The key name's index, 0-5, becomes the MenuKey code. An unknown name leaves the
                // menu action at None and fails below.
                for (int k = 0; k < 6; ++k)
                    if (words[3] == kKeys[k]) {
                        te.menu = MenuAction::Key;
                        ev.code = k;
                    }
            }
            if (te.menu == MenuAction::None)
                return fail("menu bar|close|choose CAPTION|command N|key up|down|left|right|enter|escape");
        } else {
            return fail("unknown event '" + kind + "'");
        }
        out.push_back(std::move(te));
    }
    // A stable sort keeps the file order of lines within the same frame.
    std::stable_sort(out.begin(), out.end(), [](const TimedEvent& x, const TimedEvent& y) { return x.frame < y.frame; });
    return true;
}

void set_input_script(std::vector<TimedEvent> events) {
    g_script = std::move(events);
    g_scriptNext = 0;
}

// Menu actions are written back in the script's own syntax, and every other event goes to
// replay::input_line. A key code outside 0-5 gives an empty line.
std::string format_input_event(std::uint64_t frame, const TimedEvent& te) {
    static const char* const kKeys[] = {"up", "down", "left", "right", "enter", "escape"};
    const std::string n = std::to_string(frame) + " menu ";
    const platform::Event& ev = te.event;
    switch (te.menu) {
        case MenuAction::None: return replay::input_line(frame, ev);
        case MenuAction::Bar: return n + "bar";
        case MenuAction::Close: return n + "close";
        case MenuAction::Choose: return n + "choose " + ev.text;
        case MenuAction::Command: return n + "command " + std::to_string(ev.code);
        case MenuAction::Key: return ev.code >= 0 && ev.code < 6 ? n + "key " + kKeys[ev.code] : std::string();
    }
    return {};
}

void feed_input_script(std::uint64_t frame) {
    // Every event due at or before this frame is fed, so starting late delivers the earlier events
    // at once.
    while (g_scriptNext < g_script.size() && g_script[g_scriptNext].frame <= frame) {
        const TimedEvent& te = g_script[g_scriptNext++];
        const platform::Event& ev = te.event;
        // A recording keeps the line, in the frame step it is delivered before.
        if (replay::recording()) replay::note_input_line(format_input_event(frame, te));
        switch (te.menu) {
            case MenuAction::None: break;
            // Menu actions go straight to the menu instead of being posted as events.
            case MenuAction::Bar: menu::open_menu_bar(); continue;
            case MenuAction::Close: menu::close_menu(true); continue;
            case MenuAction::Choose: menu::choose_by_caption(ev.text); continue;
            case MenuAction::Command: menu::choose_by_command(ev.code); continue;
            case MenuAction::Key: menu::menu_key(static_cast<menu::MenuKey>(ev.code)); continue;
        }
        if (ev.kind == platform::EventKind::FocusLost && ev.window < 0) {
            // "focus none": every window loses the focus.
            for (int i = 0; i < platform::kMaxWindows; ++i)
                os().windows->post_event({platform::EventKind::FocusLost, i, 0, 0, 0, {}});
            continue;
        }
        // Every other window is told it lost the focus before the gain itself is posted.
        if (ev.kind == platform::EventKind::FocusGained) {
            for (int i = 0; i < platform::kMaxWindows; ++i)
                if (i != ev.window) os().windows->post_event({platform::EventKind::FocusLost, i, 0, 0, 0, {}});
        }
        os().windows->post_event(ev);
    }
}

}  // namespace kv
