/*
 * Keeps the engine's window records and the main window's on-screen picture in step with the
 * platform windows, and runs the WINDOW_SET, WINDOW_HIDE and WINDOW_QUERY script commands.
 * Platform events enter through window_procedure, which updates the records, the shared
 * presentation state (display size, letterbox, full screen, maximised) and the input state, while
 * the frame step calls flash_windows and sync_menu_strip. The records come from engine_windows(),
 * indexed by the low two bits of a window number, and the menu strip heights g_menuStrip and
 * g_stripInClient are shared by every size computation here. Start-up must call
 * init_window_records, then init_display_size (which sets the logical size), then
 * create_main_window (which opens a window of that size).
 */
#include "shell/windows.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/sjis.h"
#include "core/engine_windows.h"
#include "menu/menu.h"
#include "menu/menu_draw.h"
#include "menu/text_field.h"
#include "core/input_state.h"
#include "core/process.h"
#include "core/title_config.h"
#include "graphics/layer/compose.h"
#include "graphics/layer/layer_tree.h"
#include "script/decode.h"
#include "script/system_values.h"
#include "script/variables.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "shell/frame_loop.h"
#include "shell/input.h"
#include "shell/presentation.h"
#include "shell/spine.h"
#include "shell/system_function.h"
#include "shell/user_settings.h"

namespace kv {

namespace {

// Upper bound for the display width, also used to clamp logical sizes and as the fallback limit
// when the desktop size is unknown.
constexpr int kMaxDisplayWidth = 8192;
constexpr std::size_t kMaxTitle = 260;
// Limits of the dropped-file list: once it holds kMaxDropped names, further ones are ignored, and
// a name longer than kMaxDroppedName bytes is skipped.
constexpr std::size_t kMaxDropped = 65536;
constexpr std::size_t kMaxDroppedName = 520;
constexpr int kMaxShapeRects = 1999;
constexpr std::int32_t kErrorMissingSet = 100230;
constexpr std::int32_t kErrorMissingLayer = 101230;
// The flash interval when a script gives 0: the usual blink time of the text caret.
constexpr std::uint32_t kDefaultFlashInterval = 530;

// Masks the number with 3, so any int selects a record: 5 selects record 1.
EngineWindow& record(int n) { return engine_windows()[static_cast<std::size_t>(n & 3)]; }

// Brief flashes still to come per window, started by WINDOW_SET 19 and 20.
struct FlashSchedule {
    // Flashes still due after the first one.
    int remaining = 0;
    // Milliseconds between flashes, never 0 once a schedule starts.
    std::uint32_t interval = 0;
    // Due time on the wrapping millisecond clock of os().clock.
    std::uint32_t next = 0;
};
// One schedule per window, indexed like the records.
FlashSchedule g_flash[platform::kMaxWindows];

std::string_view text_arg(int position) { return {argument_text(position), argument_text_length(position)}; }

// A layer named by a window command, resolved against the current layer folder. A
// malformed name is reported by the resolver (kind Error). `as_set`: the name names a
// set with or without its closing "/", as window records name theirs ("W0").
NamedNode* command_layer(std::string_view name, bool as_set, ResolvedPath& path) {
    path = resolve_path(name, layer::layer_directory(), false);
    // A missing node returns null with path.kind kept, so callers can tell an error the resolver
    // already reported (Error) from a layer that does not exist.
    if (path.kind == PathKind::Error || path.path.empty()) return nullptr;
    if (as_set) path.kind = PathKind::Set;
    return find_node(layer::layer_root(), path.path, path.kind);
}

// The shape of window 0 from an image: a pixel belongs to the window when its colour
// (red, green, blue; alpha is not looked at) is not black. Every run of such pixels in
// a row is one rectangle of the shape; an image that needs more than kMaxShapeRects
// rectangles is refused (false). The mask has the window's logical size; every row and
// column of the image counts, the last ones included, and what lies outside the image
// is cut away.
bool shape_mask(const layer::PixelBuffer& image, int width, int height, std::vector<std::uint8_t>& mask) {
    auto coloured = [&](int x, int y) {
        const std::uint8_t* p = image.row(y) + static_cast<std::size_t>(x) * 4;
        return (p[0] | p[1] | p[2]) != 0;
    };
    // The first pass counts runs over the whole image, not only the part inside the window, so a
    // large image can be refused even when its visible part is simple; the row "on off on" counts
    // 2 runs.
    int runs = 0;
    for (int y = 0; y < image.height(); ++y) {
        bool inside = false;
        for (int x = 0; x < image.width(); ++x) {
            const bool on = coloured(x, y);
            if (on && !inside && ++runs > kMaxShapeRects) return false;
            inside = on;
        }
    }
    // Zero-filled first, so any part of the window that the image does not cover is outside the
    // shape.
    mask.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    // Clips to both sizes: for a 640 x 480 window and an 800 x 400 image, rows 400 to 479 stay 0
    // and columns 640 to 799 are dropped.
    const int w = std::min(width, image.width()), h = std::min(height, image.height());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                coloured(x, y) ? 1 : 0;
    return true;
}

// WINDOW_SET 23. A shape the window cannot take (too many rectangles, no shaped
// windows on this system) leaves it as it is.
bool set_window_shape(std::string_view name) {
    ResolvedPath path;
    const layer::Layer* l = layer::layer_of(command_layer(name, false, path));
    // An Error was reported by the resolver already; false makes cmd_window_set return -1.
    if (path.kind == PathKind::Error) return false;
    if (l == nullptr) {
        reportScriptErrorf(kErrorMissingLayer, 1, {name});
        return false;
    }
    EngineWindow& w0 = record(0);
    std::vector<std::uint8_t> mask;
    // With no window, no own pixels or no logical size, the command succeeds without doing
    // anything.
    if (!w0.hasHandle || !l->ownPixels || w0.logicalWidth <= 0 || w0.logicalHeight <= 0) return true;
    if (!shape_mask(l->ownPixels, w0.logicalWidth, w0.logicalHeight, mask)) return true;
    // A repaint is requested only when the platform took the shape.
    if (os().windows->set_shape(0, mask.data(), w0.logicalWidth, w0.logicalHeight)) w0.repaintPending = true;
    return true;
}

// WINDOW_SET 21: the window shows the named set; an empty name shows none.
bool show_window_set(int n, std::string_view name) {
    EngineWindow& w = record(n);
    // An empty name detaches the set from the window and clears the recorded root layer.
    if (name.empty()) {
        layer::show_layer_set(n, nullptr);
        w.rootLayer.clear();
        return true;
    }
    ResolvedPath path;
    NamedNode* set = command_layer(name, true, path);
    if (path.kind == PathKind::Error) return false;
    if (set == nullptr) {
        reportScriptErrorf(kErrorMissingSet, 1, {name});
        return false;
    }
    if (!layer::show_layer_set(n, set)) return false;  // a 0 x 0 set: told, and the run ends
    // The name is stored as the script gave it, not the resolved path.
    w.rootLayer = std::string(name);
    w.repaintPending = true;
    return true;
}

// The drag test of window 0 as the system asks it: a client point in pixels.
bool window_drag_test(int window, int cx, int cy) {
    if (window != 0) return false;
    std::int64_t x = 0, y = 0;
    // Maps the client pixel to logical screen coordinates before testing the handle layer.
    client_to_logical(0, cx, cy, x, y);
    const EngineWindow& w = record(0);
    if (x < 0 || y < 0 || x >= w.logicalWidth || y >= w.logicalHeight) return false;
    return drag_handle_at(x, y);
}

// WINDOW_SET 24: the handle layer is kept by its absolute path, so a later change of
// the current layer folder does not change which layer it is.
bool set_drag_handle(std::string_view name) {
    // Cleared first, so an empty name, or a name that fails to resolve, leaves no handle.
    presentation().dragHandleLayer.clear();
    if (!name.empty()) {
        const ResolvedPath path = resolve_path(name, layer::layer_directory(), false);
        if (path.kind == PathKind::Error) return false;
        // If the resolver gives the path "ui/btn", a layer is kept as ":/ui/btn" and a set as
        // ":/ui/btn/"; an empty resolved path leaves no handle.
        if (!path.path.empty()) presentation().dragHandleLayer = ":/" + path.path + (path.kind == PathKind::Set ? "/" : "");
    }
    // The system callback is installed only while window 0 exists, and removed when no handle
    // layer is kept.
    if (record(0).hasHandle)
        os().windows->set_drag_test(0, presentation().dragHandleLayer.empty() ? nullptr : window_drag_test);
    return true;
}

// WINDOW_SET 19 and 20: the first flash at once, the others from the frame step.
void start_flash(int n, std::int64_t count, std::int64_t interval) {
    FlashSchedule& f = g_flash[n & 3];
    // A count of 0 or less drops the schedule and stops any flashing.
    if (count <= 0) {
        f = FlashSchedule{};
        os().windows->flash(n, platform::FlashMode::Cancel);
        return;
    }
    // The first flash happens here, so count 3 with interval 0 flashes now, then at now + 530 and
    // now + 1060 ms from flash_windows.
    f.remaining = static_cast<int>(count) - 1;
    f.interval = interval > 0 ? static_cast<std::uint32_t>(interval) : kDefaultFlashInterval;
    f.next = os().clock->now_ms() + f.interval;
    os().windows->flash(n, platform::FlashMode::Briefly);
}

std::string stored_title(std::string_view t) {
    // An empty title is stored as a single space.
    if (t.empty()) return " ";
    return std::string(t.substr(0, kMaxTitle));
}

// The layer set a window shows follows the window's logical size.
void resize_canvas(int n) {
    const EngineWindow& w = record(n);
    NamedNode* set = layer::shown_layer_set(n);
    if (set == nullptr) return;
    const layer::WindowPicture p = layer::window_picture(n);
    // No resize when the picture already has the logical size.
    if (p.width == w.logicalWidth && p.height == w.logicalHeight) return;
    layer::resize_layer_set(set, w.logicalWidth, w.logicalHeight);
}

void set_display(int w, int h) {
    Presentation& shown = presentation();
    // Too wide: a message is shown, error 100010 reported, and the size is scaled down keeping the
    // ratio; 10000 x 5000 becomes 8192 x 4096 (integer division truncates).
    if (w > kMaxDisplayWidth) {
        showMessage("", format_message(sj("ＣＧサイズが大きすぎます。X=%d, Y=%d"), {w, h}));
        reportError(100010, 0);
        h = static_cast<int>(std::int64_t{h} * kMaxDisplayWidth / w);
        w = kMaxDisplayWidth;
    }
    // Compared before negative values are clamped to 0.
    if (w != shown.displayWidth || h != shown.displayHeight) record(0).repaintPending = true;
    shown.displayWidth = std::max(w, 0);
    shown.displayHeight = std::max(h, 0);
}

// The menu strip's height in use (client pixels), and the part of the windowed client
// height that is the strip's: the windowed client area is picture + strip.
int g_menuStrip = 0;
int g_stripInClient = 0;
std::string g_stripShows;  // the bar's items as the strip last showed them (bar_contents)

// The strip's height window 0 should have now.
int wanted_menu_strip() {
    // No strip when headless, in full screen or before window 0 exists.
    if (engine().headless || presentation().fullScreen != 0 || !record(0).hasHandle) return 0;
    const menu::MenuTable& bar = menu::menu_system().tables[static_cast<int>(menu::Table::Bar)];
    // Only the bar's first menu decides: with no items there, no strip is shown.
    if (bar.menus.empty() || bar.menus[0].items.empty()) return 0;
    return menu::menu_look().barHeight;
}

// Display size and letterbox of window 0 from its client area.
void update_display_size() {
    Presentation& shown = presentation();
    EngineWindow& w = record(0);
    int cw = 0, ch = 0;
    if (!w.hasHandle || !os().windows->client_size(0, cw, ch)) return;
    // Refreshed on every call, so g_menuStrip always reflects the bar and screen mode at the last
    // size update.
    g_menuStrip = wanted_menu_strip();
    menu::menu_system().barAbove = g_menuStrip > 0;
    // The strip never takes the whole client height: with a client height of 20 and a strip of 24,
    // the strip counts as 19.
    const int strip = std::min(g_menuStrip, std::max(ch - 1, 0));
    if (shown.fullScreen != 0 || shown.maximized != 0) {
        int dw = 0, dh = 0;
        // Full screen scales by the player's scaling mode; a maximised window always fits (mode
        // 1).
        fit_display(shown.fullScreen != 0 ? user_settings().scalingMode : 1, w.logicalWidth, w.logicalHeight, cw,
                    ch - strip, dw, dh);
        set_display(dw, dh);
        // Centred in the area below the strip: a 1920 x 1080 client with no strip and a 640 x 480
        // screen fits to 1440 x 1080, letterboxX 240, letterboxY 0.
        shown.letterboxX = (cw - shown.displayWidth) / 2;
        shown.letterboxY = strip + (ch - strip - shown.displayHeight) / 2;
    } else {
        // Windowed, the picture fills the client area below the strip at its client size.
        set_display(cw, ch - strip);
        shown.letterboxX = 0;
        shown.letterboxY = strip;
    }
}

void update_monitor() {
    const std::vector<platform::Rect> ds = os().windows->displays();
    const int d = os().windows->display_of(0);
    // A display index outside the list leaves the previous monitor values unchanged.
    if (d >= 0 && static_cast<std::size_t>(d) < ds.size()) {
        const platform::Rect& r = ds[static_cast<std::size_t>(d)];
        presentation().monitorNumber = d;
        presentation().monitorWidth = r.width;
        presentation().monitorHeight = r.height;
    }
}

// The windowed client area keeps the aspect ratio of the logical screen: the
// height follows the width, rounded to the nearest pixel.
void keep_aspect(int cw, int ch) {
    const EngineWindow& w = record(0);
    if (presentation().fullScreen != 0 || presentation().maximized != 0 || w.logicalWidth <= 0 || w.logicalHeight <= 0 || cw <= 0) return;
    // Rounds to nearest by adding half the divisor: width 1001 on a 640 x 480 screen gives (1001 *
    // 960 + 640) / 1280 = 751, the nearest to 750.75.
    const int want = static_cast<int>((std::int64_t{cw} * w.logicalHeight * 2 + w.logicalWidth) / (2 * w.logicalWidth));
    // A one-pixel difference is tolerated, so rounding does not cause repeated resizes; the strip
    // height is added back to the client height.
    if (std::abs(want - (ch - g_stripInClient)) > 1) os().windows->set_client_size(0, cw, want + g_stripInClient);
}

void close_window(int n) {
    EngineWindow& w = record(n);
    if (w.hasHandle) os().windows->close(n);
    w.hasHandle = false;
    w.active = false;
    // State -1 marks the window not open; cmd_window_set opens a sub window again when its state
    // is not 1.
    w.state = -1;
}

void replace_dropped(const platform::Event& ev) {
    EngineState& e = engine();
    // The dropped-file list is shared with the system function and guarded by the engine lock.
    std::lock_guard lock(e.engineLock);
    std::vector<std::string>& list = dropped_files();
    // Code 1 starts a new drop and clears the previous names; other codes append to the list.
    if (ev.code == 1) list.clear();
    if (list.size() >= kMaxDropped) return;
    std::string name = sjis::from_utf8(ev.text);
    if (!name.empty() && name.back() == '/') name.back() = '\\';  // folders end in '\'
    if (name.size() > kMaxDroppedName) return;
    list.push_back(std::move(name));
    // The count changes only when a name was added.
    input_state().droppedFileCount = static_cast<std::int64_t>(list.size());
}

void close_requested(int n) {
    FrameLoop& loop = frame_loop();
    EngineState& e = engine();
    EngineWindow& w = record(n);
    if (!w.hasHandle) {
        // The game window is gone already: only the quit message is left to send.
        if (n == 0) os().windows->post_event({platform::EventKind::Quit, 0, loop.exitCode, 0, 0, {}});
        return;
    }
    // Close modes: 0 only raises the presentation flag for the scripts, 1 asks first, 2 ends
    // without asking, 3 closes this window alone without ending the run.
    const int mode = w.closeMode;
    if (mode == 0) {
        presentation().closeRequested = 1;
        return;
    }
    if (mode == 1) {
        // The frame loop is paused while the blocking dialog is open, and resumed whatever the
        // answer.
        loop.modalPause = true;
        showCursorNow();
        platform::Answer a = os().dialogs->message_box(sjis::to_utf8(w.title), sjis::to_utf8(close_question()),
                                                       platform::Buttons::YesNo);
        loop.modalPause = false;
        if (a != platform::Answer::Yes) return;
    }
    if (mode != 3) {
        // Closed by the player (not by the engine, which raised the quit flag first).
        if (!e.quitRequested) request_normal_end();
        else request_quit();
    }
    close_window(n);
    if (mode == 3) return;
    // Window 0 ends by posting the quit event with the loop's exit code; any other window requests
    // the quit directly.
    if (n == 0) os().windows->post_event({platform::EventKind::Quit, 0, loop.exitCode, 0, 0, {}});
    else requestQuit();
}

// Always false, so callers can write "return report(code), -1" or return it as a failed step.
bool report(std::int32_t code) {
    reportScriptError(code, 1);
    return false;
}

bool open_sub_window(int n) {
    namespace pos = arg::WindowSet;
    EngineWindow& w = record(n);
    // A sub window cannot be opened without a title; nothing is changed then.
    if (!argument_given(pos::Title)) return report(kErrorSubWindowTitle);
    // The record is reset, so settings of an earlier, closed window are not kept; absent width or
    // height keep the defaults of EngineWindow.
    w = EngineWindow{};
    w.number = n;
    w.closeMode = 3;
    w.x = argument_given(pos::X) ? static_cast<int>(std::clamp<std::int64_t>(argument_int(pos::X), -65536, 65536)) : 0;
    w.y = argument_given(pos::Y) ? static_cast<int>(std::clamp<std::int64_t>(argument_int(pos::Y), -65536, 65536)) : 0;
    if (argument_given(pos::Width))
        w.logicalWidth = static_cast<int>(std::clamp<std::int64_t>(argument_int(pos::Width), 1, 8192));
    if (argument_given(pos::Height))
        w.logicalHeight = static_cast<int>(std::clamp<std::int64_t>(argument_int(pos::Height), 1, 8192));
    w.title = stored_title({argument_text(pos::Title), argument_text_length(pos::Title)});
    platform::WindowDesc d;
    d.title = sjis::to_utf8(w.title);
    d.width = w.logicalWidth;
    d.height = w.logicalHeight;
    d.framed = title_config().framed;
    d.x = w.x;
    d.y = w.y;
    // A platform failure returns false without a script error, and the record stays not open.
    if (!os().windows->open(n, d)) return false;
    w.hasHandle = true;
    w.state = 1;
    resize_canvas(n);
    return true;
}

// Client size of window 0 for a width (or height) on screen, following the aspect ratio.
void set_screen_size(bool by_width, std::int64_t v) {
    ProcessInfo& proc = process();
    const EngineWindow& w = record(0);
    if (presentation().fullScreen != 0 || w.logicalWidth <= 0 || w.logicalHeight <= 0) return;
    std::int64_t cw = 0, ch = 0;
    if (by_width) {
        // Clamped to the desktop size, or to kMaxDisplayWidth when that is unknown.
        cw = std::clamp<std::int64_t>(v, 1, proc.desktopWidth > 0 ? proc.desktopWidth : kMaxDisplayWidth);
        // The other side follows the logical aspect, truncated and at least 1: width 1000 on a 640
        // x 480 screen gives height 750.
        ch = std::max<std::int64_t>(1, cw * w.logicalHeight / w.logicalWidth);
    } else {
        ch = std::clamp<std::int64_t>(v, 1, proc.desktopHeight > 0 ? proc.desktopHeight : kMaxDisplayWidth);
        cw = std::max<std::int64_t>(1, ch * w.logicalWidth / w.logicalHeight);
    }
    os().windows->set_client_size(0, static_cast<int>(cw), static_cast<int>(ch) + g_stripInClient);
}

}  // namespace

// The strip height currently in use by the picture, not the part counted in the windowed client
// height.
int menu_strip_height() { return g_menuStrip; }

namespace {

// What the strip shows of the bar, to notice a change of its captions or flags.
std::string bar_contents() {
    std::string out;
    const menu::MenuTable& bar = menu::menu_system().tables[static_cast<int>(menu::Table::Bar)];
    if (bar.menus.empty()) return out;
    for (const menu::BuiltItem& it : bar.menus[0].items) {
        // One line per item with a state prefix: an enabled "File" gives "+File\n", a disabled one
        // "~File\n", a separator "-".
        out += it.separator ? '-' : it.enabled ? '+' : '~';
        out += it.caption;
        out += '\n';
    }
    return out;
}

}  // namespace

void sync_menu_strip() {
    const int want = wanted_menu_strip();
    const Presentation& shown = presentation();
    // Windowed and not maximised, the client area grows or shrinks by the change; full
    // screen and maximised windows keep their size (leaving them gives back the windowed
    // size, with the strip it had).
    if (want != g_stripInClient && shown.fullScreen == 0 && shown.maximized == 0 && record(0).hasHandle) {
        int cw = 0, ch = 0;
        // Skipped when the new client height would not be positive; g_stripInClient then keeps its
        // old value and the change is tried again on the next call.
        if (os().windows->client_size(0, cw, ch) && ch - g_stripInClient + want > 0) {
            os().windows->set_client_size(0, cw, ch - g_stripInClient + want);
            g_stripInClient = want;
        }
    }
    // Compared with g_menuStrip before update_display_size refreshes it.
    if (want != g_menuStrip) {
        update_display_size();
        record(0).repaintPending = true;
    }
    menu::menu_system().barAbove = g_menuStrip > 0;
    // A bar changed by the scripts is shown in the next frame, not only with the next picture.
    if (g_menuStrip > 0) {
        std::string now = bar_contents();
        if (now != g_stripShows) {
            g_stripShows = std::move(now);
            record(0).repaintPending = true;
        }
    }
}

std::string close_question() { return sj("終了します。よろしいですか？"); }

void refit_display() { update_display_size(); }

bool drag_handle_at(std::int64_t x, std::int64_t y) {
    if (presentation().dragHandleLayer.empty()) return false;
    NamedNode* node = layer::find_layer(presentation().dragHandleLayer);
    const layer::Layer* l = layer::layer_of(node);
    if (l == nullptr || !l->ownPixels) return false;
    std::int64_t ox = 0, oy = 0;
    layer::layer_origin(node, ox, oy);
    // The point is limited first, then made relative to the layer's origin.
    x = layer::limit_position(x) - ox;
    y = layer::limit_position(y) - oy;
    const layer::PixelBuffer& px = l->ownPixels;
    if (x < 0 || y < 0 || x >= px.width() || y >= px.height()) return false;
    const std::uint8_t* p = px.row(static_cast<int>(y)) + x * 4;
    // Same rule as the window shape: any non-black pixel counts, alpha ignored.
    return (p[0] | p[1] | p[2]) != 0;
}

void flash_windows() {
    const std::uint32_t now = os().clock->now_ms();
    for (int n = 0; n < platform::kMaxWindows; ++n) {
        FlashSchedule& f = g_flash[n];
        // Only schedules with flashes still to come are looked at.
        if (f.remaining <= 0) continue;
        // A window that has closed drops its schedule.
        if (!record(n).hasHandle) {
            f = FlashSchedule{};
            continue;
        }
        // Wrapping millisecond time: due once `next` is not ahead of now.
        if (static_cast<std::int32_t>(now - f.next) < 0) continue;
        os().windows->flash(n, platform::FlashMode::Briefly);
        --f.remaining;
        // Advanced from the previous due time, not from now, so after a long frame the remaining
        // flashes come one per call until caught up.
        f.next += f.interval;
    }
}

void fit_display(int mode, int w, int h, int area_w, int area_h, int& out_w, int& out_h) {
    // Invalid sizes, mode 0 and unknown modes leave the logical size unchanged.
    out_w = w;
    out_h = h;
    if (w <= 0 || h <= 0 || area_w <= 0 || area_h <= 0) return;
    const std::int64_t W = area_w, H = area_h;
    // Compared by cross multiplication in 64 bits, with no division before the mode is known.
    const bool wider = W * h > H * w;  // the area is wider than the screen's aspect
    switch (mode) {
        case 1:
            out_w = static_cast<int>(wider ? H * w / h : W);
            out_h = static_cast<int>(wider ? H : W * h / w);
            break;
        // Cover fills the area and overflows the other side: 1920 x 1080 with a 640 x 480 screen
        // gives 1920 x 1440.
        case 2:
            out_w = static_cast<int>(wider ? W : H * w / h);
            out_h = static_cast<int>(wider ? W * h / w : H);
            break;
        case 3:
            out_w = area_w;
            out_h = area_h;
            break;
        default: break;
    }
}

void init_window_records() {
    Presentation& shown = presentation();
    for (int i = 0; i < platform::kMaxWindows; ++i) {
        EngineWindow& w = record(i);
        w = EngineWindow{};
        w.number = i;
        // Window 0 asks before closing; sub windows close alone.
        w.closeMode = i == 0 ? 1 : 3;
    }
    record(0).rootLayer = "W0";
    for (FlashSchedule& f : g_flash) f = FlashSchedule{};
    shown.displayWidth = shown.displayHeight = 0;
    shown.letterboxX = shown.letterboxY = 0;
    shown.fullScreen = shown.maximized = 0;
    // Input state is reset too, with the cursor visible.
    input_state() = InputState{};
    input_state().cursorVisible = 1;
}

bool init_display_size() {
    TitleConfig& config = title_config();
    EngineWindow& w = record(0);
    w.logicalWidth = config.screenWidth;
    w.logicalHeight = config.screenHeight;
    w.title = stored_title(config.windowTitle);
    w.visible = true;
    // Goes through set_display, so a screen wider than kMaxDisplayWidth is reported and scaled
    // down here.
    set_display(config.screenWidth, config.screenHeight);
    return true;
}

bool create_main_window() {
    TitleConfig& config = title_config();
    EngineWindow& w = record(0);
    platform::WindowDesc desc;
    desc.title = sjis::to_utf8(config.windowTitle);
    desc.width = w.logicalWidth;
    desc.height = w.logicalHeight;
    desc.resizable = config.resizable;
    desc.framed = config.framed;
    // Opened hidden when the title wants to show it only after the first frame.
    desc.visible = !config.showAfterFirstFrame;
    if (!os().windows->open(0, desc)) return false;
    w.hasHandle = true;
    w.state = 1;
    // The display size and monitor need the open window, so they are computed after open.
    update_display_size();
    update_monitor();
    return true;
}

bool window_procedure(const platform::Event& ev) {
    EngineState& e = engine();
    // Marks the handler as running; every return path clears the flag.
    frame_loop().windowProcBusy = true;
    bool keep_running = true;
    const int n = ev.window & 3;
    EngineWindow& w = record(n);
    // The edit box with the keyboard takes typed text and its editing keys.
    if (n == 0 && menu::edit_box_event(ev)) {
        frame_loop().windowProcBusy = false;
        return true;
    }
    switch (ev.kind) {
        case platform::EventKind::Quit:
            if (!e.quitRequested) request_normal_end();  // the system ended the session
            frame_loop().exitCode = ev.code;
            keep_running = false;
            break;
        case platform::EventKind::CloseRequested: close_requested(n); break;
        case platform::EventKind::FocusGained:
            w.active = true;
            w.repaintPending = true;
            break;
        case platform::EventKind::FocusLost: w.active = false; break;
        case platform::EventKind::Minimized: break;
        case platform::EventKind::Maximized:
            // Maximising is tracked only while windowed.
            if (n == 0 && presentation().fullScreen == 0) presentation().maximized = 1;
            break;
        case platform::EventKind::Restored:
            if (n == 0) presentation().maximized = 0;
            w.repaintPending = true;
            break;
        case platform::EventKind::Exposed: w.repaintPending = true; break;
        case platform::EventKind::Resized:
            if (n == 0) {
                // Only a resizable window is forced back to the screen's aspect.
                if (title_config().resizable) keep_aspect(ev.x, ev.y);
                update_display_size();
            }
            w.repaintPending = true;
            break;
        case platform::EventKind::Moved:
            if (n == 0) update_monitor();
            break;
        case platform::EventKind::KeyDown: input_key_event(ev.code, true); break;
        case platform::EventKind::KeyUp: input_key_event(ev.code, false); break;
        case platform::EventKind::MouseMove: input_mouse_moved(); break;
        case platform::EventKind::MouseButtonDown:
            // A left-button press (code 1) on window 0 first gives the edit box the last recorded
            // mouse position.
            if (n == 0 && ev.code == 1) menu::edit_box_press(static_cast<int>(w.mouseX), static_cast<int>(w.mouseY));
            input_button_event(ev.code, true);
            break;
        case platform::EventKind::MouseButtonUp: input_button_event(ev.code, false); break;
        case platform::EventKind::MouseWheel: input_wheel(ev.y); break;
        case platform::EventKind::DropFile: replace_dropped(ev); break;
        case platform::EventKind::TextInput:
        case platform::EventKind::TextEditing: break;  // typed text without a field that has the keyboard
        case platform::EventKind::PopupPointer:
            // The open menu's own window: the move or press is the menu's, not the scripts'.
            menu::menu_pointer_on_desktop(ev.x, ev.y, ev.code == 1);
            break;
    }
    frame_loop().windowProcBusy = false;
    return keep_running;
}

bool setScreenMode(int mode) {
    Presentation& shown = presentation();
    // Any mode other than 1 means windowed; asking for the current mode, or having no window,
    // returns false.
    const int want = mode == 1 ? 1 : 0;
    if (want == shown.fullScreen || !record(0).hasHandle) return false;
    update_monitor();
    if (want == 1) {
        const EngineWindow& w = record(0);
        platform::DisplayMode chosen{};
        if (user_settings().changeResolution && shown.monitorHeight > 0) {
            // The smallest mode of the monitor's aspect ratio and the desktop depth that holds the screen.
            const std::int64_t aspect = std::int64_t{shown.monitorWidth} * 1000 / shown.monitorHeight;
            for (const platform::DisplayMode& m : os().windows->display_modes(shown.monitorNumber)) {
                if (m.height <= 0 || std::int64_t{m.width} * 1000 / m.height != aspect) continue;
                if (m.width < w.logicalWidth || m.height < w.logicalHeight) continue;
                if (m.bits_per_pixel != process().desktopBitsPerPixel) continue;
                // Of the modes that fit, one no larger on both sides replaces the choice; the
                // first match starts it.
                if (chosen.width == 0 || (m.width <= chosen.width && m.height <= chosen.height)) chosen = m;
            }
        }
        // A chosen mode equal to the monitor's current size uses desktop full screen instead of
        // changing the mode.
        const bool own_mode = chosen.width > 0 && (chosen.width != shown.monitorWidth || chosen.height != shown.monitorHeight);
        // Set before the switch and set back to 0 if it fails.
        shown.fullScreen = 1;
        if (!os().windows->set_screen_mode(0, own_mode ? platform::ScreenMode::ModeFullScreen
                                                        : platform::ScreenMode::DesktopFullScreen,
                                           chosen)) {
            // On failure the window returns to windowed mode and the display size is recomputed.
            reportError(kErrorScreenModeChange, 0);
            shown.fullScreen = 0;
            os().windows->set_screen_mode(0, platform::ScreenMode::Windowed, {});
            update_display_size();
            return false;
        }
    } else {
        shown.fullScreen = 0;
        os().windows->set_screen_mode(0, platform::ScreenMode::Windowed, {});
    }
    update_display_size();
    record(0).repaintPending = true;
    return true;
}

int cmd_window_set() {
    namespace pos = arg::WindowSet;
    if (decode_arguments(Slot::WindowSet) != 0) return -1;
    const std::int64_t n64 = argument_given(pos::Window) ? argument_int(pos::Window) : 0;
    // Window numbers outside 0 to 3 are refused before any change.
    if (n64 < 0 || n64 > 3) return report(kErrorWindowArgument), -1;
    const int n = static_cast<int>(n64);
    EngineWindow& w = record(n);
    // A sub window is opened on first use with this call's arguments; window 0 is never opened
    // here.
    if (n >= 1 && w.state != 1 && !open_sub_window(n)) return -1;
    auto i = [](int p) { return argument_int(p); };
    auto given = [](int p) { return argument_given(p); };
    if (given(pos::ZOrder) && n == 0 && i(pos::ZOrder) == 3) return report(kErrorWindowArgument), -1;
    // Close modes 0 to 2 for window 0, 0 to 3 for the others; checked before anything is changed.
    if (given(pos::CloseMode) && (i(pos::CloseMode) < 0 || i(pos::CloseMode) > (n == 0 ? 2 : 3)))
        return report(kErrorWindowArgument), -1;
    const bool windowed = presentation().fullScreen == 0;
    if (given(pos::Title)) {
        w.title = stored_title({argument_text(pos::Title), argument_text_length(pos::Title)});
        os().windows->set_title(n, sjis::to_utf8(w.title));
    }
    if (given(pos::Opacity)) w.opacity = i(pos::Opacity);
    if (given(pos::Visible)) {
        w.visible = i(pos::Visible) >= 1;
        os().windows->set_visible(n, w.visible);
    }
    if (given(pos::X) || given(pos::Y)) {
        if (given(pos::X)) w.x = static_cast<int>(std::clamp<std::int64_t>(i(pos::X), -65536, 65536));
        if (given(pos::Y)) w.y = static_cast<int>(std::clamp<std::int64_t>(i(pos::Y), -65536, 65536));
        os().windows->set_position(n, w.x, w.y);
    }
    if (given(pos::ZOrder) && (i(pos::ZOrder) == 0 || i(pos::ZOrder) == 1)) os().windows->raise(n);
    // Size changes are ignored in full screen and while maximised; the window 0 client height
    // includes the strip.
    if ((given(pos::Width) || given(pos::Height)) && windowed && presentation().maximized == 0) {
        if (given(pos::Width))
            w.logicalWidth = static_cast<int>(std::clamp<std::int64_t>(i(pos::Width), 1, kMaxDisplayWidth));
        if (given(pos::Height))
            w.logicalHeight = static_cast<int>(std::clamp<std::int64_t>(i(pos::Height), 1, kMaxDisplayWidth));
        resize_canvas(n);
        os().windows->set_client_size(n, w.logicalWidth, w.logicalHeight + (n == 0 ? g_stripInClient : 0));
        if (n == 0) update_display_size();
    }
    if (n == 0 && given(pos::ScreenWidth) && windowed) set_screen_size(true, i(pos::ScreenWidth));
    if (n == 0 && given(pos::ScreenHeight) && windowed) set_screen_size(false, i(pos::ScreenHeight));
    if (given(pos::Foreground) && i(pos::Foreground) == 1) os().windows->raise(n);
    if (given(pos::MaximizeBox) && windowed) w.maximizeAllowed = i(pos::MaximizeBox) == 1;
    if (n == 0 && given(pos::ScreenMode)) setScreenMode(i(pos::ScreenMode) == 1 ? 1 : 0);
    if (given(pos::Minimize)) {
        switch (i(pos::Minimize)) {
            case 0:
                os().windows->set_state(n, platform::WindowState::Normal);
                if (n == 0) presentation().maximized = 0;
                break;
            case 1: os().windows->set_state(n, platform::WindowState::Minimized); break;
            case 2:
                os().windows->set_state(n, platform::WindowState::Minimized);
                os().windows->set_visible(n, false);
                break;
            default: break;
        }
    }
    // Uses maximizeAllowed as MaximizeBox may have just set it; the MaximizeAllowed argument below
    // applies only to later calls.
    if (given(pos::ToggleMaximize) && w.maximizeAllowed) {
        const bool maxed = os().windows->state(n) == platform::WindowState::Maximized;
        os().windows->set_state(n, maxed ? platform::WindowState::Normal : platform::WindowState::Maximized);
    }
    if (given(pos::MaximizeAllowed)) w.maximizeAllowed = i(pos::MaximizeAllowed) != 0;
    if (given(pos::MinimizeAllowed)) w.minimizeAllowed = i(pos::MinimizeAllowed) != 0;
    if (given(pos::CloseMode)) w.closeMode = static_cast<int>(i(pos::CloseMode));
    if (given(pos::Flash)) {
        // Count 0 to 1000 and interval 0 to 60000 ms; an interval of 0 or an absent one uses the
        // default.
        const std::int64_t count = std::clamp<std::int64_t>(i(pos::Flash), 0, 1000);
        const std::int64_t interval =
            given(pos::FlashInterval) ? std::clamp<std::int64_t>(i(pos::FlashInterval), 0, 60000) : 0;
        start_flash(n, count, interval);
    }
    // A failure here skips the remaining steps, while the changes made above stay.
    if (given(pos::Layer) && !show_window_set(n, text_arg(pos::Layer))) return -1;
    if (given(pos::Menu)) {
        w.menuPath.assign(argument_text(pos::Menu), argument_text_length(pos::Menu));
        // The menu bar is window 0's; another window keeps the path only.
        if (n == 0 && !menu::attach_window_menu(w.menuPath)) return -1;
    }
    if (given(pos::Shape) && !set_window_shape(text_arg(pos::Shape))) return -1;
    if (given(pos::DragHandle) && !set_drag_handle(text_arg(pos::DragHandle))) return -1;
    if (n == 0 && given(pos::Resizable) && windowed) {
        title_config().resizable = i(pos::Resizable) != 0;
        os().windows->set_resizable(0, title_config().resizable);
    }
    return 0;
}

int cmd_window_hide() {
    if (decode_arguments(Slot::WindowHide) != 0) return -1;
    const std::int64_t n = argument_given(arg::WindowHide::Window) ? argument_int(arg::WindowHide::Window) : 0;
    // Window 0 cannot be hidden; only visibility changes, not the window state.
    if (n == 0) return report(kErrorHideMainWindow), -1;
    if (n < 0 || n > 3) return report(kErrorWindowArgument), -1;
    EngineWindow& w = record(static_cast<int>(n));
    w.visible = false;
    os().windows->set_visible(static_cast<int>(n), false);
    return 0;
}

int cmd_window_query() {
    namespace pos = arg::WindowQuery;
    if (decode_arguments(Slot::WindowQuery) != 0) return -1;
    const std::int64_t n64 = argument_given(pos::Window) ? argument_int(pos::Window) : 0;
    if (n64 < 0 || n64 > 3) return report(kErrorWindowArgument), -1;
    // Without a result variable nothing is stored and the command succeeds.
    if (!argument_given(pos::Result)) return 0;
    const int n = static_cast<int>(n64);
    const EngineWindow& w = record(n);
    const VariableTarget out = argument_target(pos::Result);
    int which = 0;
    // The first given selector from Open to Minimized decides; with none, nothing is stored.
    for (int p = pos::Open; p <= pos::Minimized && which == 0; ++p)
        if (argument_given(p)) which = p;
    if (which == pos::Title) {
        // A title is stored only in a text variable; any other type is left unchanged without
        // error.
        if (result_type(out.id, out.element) != kTypeText) return 0;
        return store_result_text(out.id, out.element, w.title.data(), static_cast<std::uint32_t>(w.title.size())) ? 0 : -1;
    }
    std::int64_t v = 0;
    int cw = 0, ch = 0;
    // X and Y come from the outer rectangle, and are 0 while the window has no handle.
    const platform::Rect r = w.hasHandle ? os().windows->outer_rect(n) : platform::Rect{};
    switch (which) {
        case pos::Open: v = w.state == 1 ? 1 : 0; break;
        case pos::Opacity: v = w.opacity; break;
        case pos::Visible: v = w.visible ? 1 : 0; break;
        case pos::Active: v = w.active ? 1 : 0; break;
        case pos::X: v = r.x; break;
        case pos::Y: v = r.y; break;
        // Width and height give the logical size, not the client size.
        case pos::Width: v = w.logicalWidth; break;
        case pos::Height: v = w.logicalHeight; break;
        case pos::ClientWidth:
        case pos::ClientHeight:
            if (w.hasHandle) os().windows->client_size(n, cw, ch);
            v = which == pos::ClientWidth ? cw : ch;
            break;
        case pos::Monitor: v = presentation().monitorNumber; break;
        case pos::FullScreen: v = presentation().fullScreen; break;
        case pos::Maximized: v = presentation().maximized; break;
        case pos::Minimized:
            v = w.hasHandle && os().windows->state(n) == platform::WindowState::Minimized ? 1 : 0;
            break;
        default: return 0;
    }
    return store_result_number(out.id, out.element, v) ? 0 : -1;
}

}  // namespace kv
