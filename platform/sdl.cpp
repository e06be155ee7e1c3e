// SDL2 backend: real windows, the system clipboard and SDL message boxes.
// A window presents pictures through a streaming texture of the renderer.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_impl.h"
#include "platform/desktop_dialogs.h"
#include "platform/sdl_library.h"

namespace kv::platform {

namespace {

// Each window slot owns an SDL window, its renderer and one streaming texture. Pictures go in
// through present, and events come out through next_event. That method merges events queued by
// post_event with SDL's own, mapped to engine window indices and device pixels. Popup menus are
// separate SDL windows kept apart from the slots, and their events are folded into window 0's.
class SdlWindows final : public Windows {
public:
    // Runs after create_sdl has started SDL's video and events subsystems, so the text-input and
    // joystick calls below have a live SDL to talk to.
    SdlWindows() {
        // SDL starts with text input on; the engine turns it on only while a text field has
        // the keyboard, so that an input method does not take the game's keys.
        SDL_StopTextInput();
        // Joysticks are counted once, when the platform starts.
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0) {
            // Recorded so that the destructor quits the joystick subsystem only when this start
            // succeeded.
            joystickSystem_ = true;
            int n = SDL_NumJoysticks();
            // At most 16 devices are kept, the size of joysticks_. A device that fails to open is
            // skipped, so the kept ones are numbered without gaps: if devices 0, 1 and 2 exist and
            // 1 fails, they become joysticks 0 and 1.
            for (int j = 0; j < n && joystickCount_ < 16; ++j) {
                if (SDL_Joystick* js = SDL_JoystickOpen(j)) joysticks_[joystickCount_++] = js;
            }
        }
    }
    // Popups go first, then every slot, then the cursor and joysticks. Each close releases
    // texture, renderer and window in that order, since each belongs to the next.
    ~SdlWindows() override {
        close_popups(0);
        for (int i = 0; i < kMaxWindows; ++i) close(i);
        if (cursor_ != nullptr) SDL_FreeCursor(cursor_);
        for (int j = 0; j < joystickCount_; ++j) SDL_JoystickClose(joysticks_[j]);
        if (joystickSystem_) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }

    // Opening an index that is already in use replaces its window. The result is false for an
    // index outside 0..kMaxWindows-1 or when SDL cannot make the window or any renderer for it.
    bool open(int index, const WindowDesc& desc) override {
        if (index < 0 || index >= kMaxWindows) return false;
        // Releases any window already at this index, and leaves the slot empty if anything below
        // fails.
        close(index);
        Uint32 flags = (desc.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN) | SDL_WINDOW_ALLOW_HIGHDPI;
        if (desc.resizable) flags |= SDL_WINDOW_RESIZABLE;
        if (!desc.framed) flags |= SDL_WINDOW_BORDERLESS;
        // kCentered is the engine's own marker and is mapped to SDL's centring position. Every
        // other value is passed through as a screen coordinate.
        int x = desc.x == kCentered ? int{SDL_WINDOWPOS_CENTERED} : desc.x;
        int y = desc.y == kCentered ? int{SDL_WINDOWPOS_CENTERED} : desc.y;
        SDL_Window* w = SDL_CreateWindow(desc.title.c_str(), x, y, desc.width, desc.height, flags);
        if (w == nullptr) return false;
        // create_renderer tries the default renderer and then the software one. If both fail, the
        // new window is destroyed so no half-built slot remains.
        SDL_Renderer* r = create_renderer(w);
        if (r == nullptr) {
            SDL_DestroyWindow(w);
            return false;
        }
        // Resetting the whole slot drops the previous occupant's drag test, shape mask and texture
        // size, so they do not carry over to the new window.
        slots_[index] = Slot{};
        slots_[index].index = index;
        slots_[index].window = w;
        slots_[index].renderer = r;
        return true;
    }

    // Ignores indices out of range and slots that are already empty, so it can be called on any
    // index.
    void close(int index) override {
        if (index < 0 || index >= kMaxWindows) return;
        Slot& s = slots_[index];
        if (s.texture != nullptr) SDL_DestroyTexture(s.texture);
        if (s.renderer != nullptr) SDL_DestroyRenderer(s.renderer);
        if (s.window != nullptr) SDL_DestroyWindow(s.window);
        // After this, is_open reports false and every other per-window method returns early for
        // this index.
        s = Slot{};
    }

    bool is_open(int index) const override {
        return index >= 0 && index < kMaxWindows && slots_[index].window != nullptr;
    }

    void set_title(int index, std::string_view utf8) override {
        if (!is_open(index)) return;
        // The view need not end in a NUL, so it is copied into a std::string before it is handed
        // to SDL's C interface.
        SDL_SetWindowTitle(slots_[index].window, std::string(utf8).c_str());
    }

    void set_visible(int index, bool visible) override {
        if (!is_open(index)) return;
        if (visible) SDL_ShowWindow(slots_[index].window);
        else SDL_HideWindow(slots_[index].window);
    }

    // The picture is width×height BGRA pixels. It is drawn unscaled at (x, y) in the renderer's
    // output pixels over a black background, then shown.
    void present(int index, const std::uint32_t* bgra, int width, int height, int x, int y) override {
        if (!is_open(index) || width <= 0 || height <= 0) return;
        Slot& s = slots_[index];
        // The texture is made again only when the picture size changes. A steady 640×480 stream
        // reuses one texture for every frame.
        if (s.texture == nullptr || s.tex_w != width || s.tex_h != height) {
            if (s.texture != nullptr) SDL_DestroyTexture(s.texture);
            // ARGB8888 is stored B, G, R, A in memory on little-endian machines: our pixel layout.
            s.texture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width,
                                          height);
            s.tex_w = width;
            s.tex_h = height;
            // The new size is already recorded, but a null texture still forces another attempt on
            // the next call.
            if (s.texture == nullptr) return;
        }
        // The pitch is width*4 because each pixel is one 32-bit word and rows are packed without
        // padding.
        SDL_UpdateTexture(s.texture, nullptr, bgra, width * 4);
        // The destination is kept in the slot so that draw, which screenshot also calls, can
        // repeat the last picture.
        s.dst = SDL_Rect{x, y, width, height};
        draw(s);
        SDL_RenderPresent(s.renderer);
    }

    // Gives the whole renderer output in device pixels, the black border included, not just the
    // last picture's rectangle.
    bool screenshot(int index, std::vector<std::uint32_t>& bgra, int& width, int& height) override {
        if (!is_open(index)) return false;
        Slot& s = slots_[index];
        // Width and height are written even when the result is false, so callers should read them
        // only after true.
        if (SDL_GetRendererOutputSize(s.renderer, &width, &height) != 0 || width <= 0 || height <= 0) return false;
        // Draw the last picture again and read the renderer's output before it is presented.
        draw(s);
        // The size_t products avoid int overflow on large outputs. Pre-filling with zeros leaves a
        // defined buffer if the read fails.
        bgra.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
        return SDL_RenderReadPixels(s.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, bgra.data(), width * 4) == 0;
    }

    // Reports the drawable size in device pixels, which on HiDPI displays can exceed the window
    // size in points.
    bool client_size(int index, int& width, int& height) override {
        if (!is_open(index)) return false;
        return SDL_GetRendererOutputSize(slots_[index].renderer, &width, &height) == 0;
    }

    // Position and size are in SDL points. When the frame sizes can be read, the rectangle grows
    // to take in the frame; otherwise it is just the client area.
    Rect outer_rect(int index) override {
        if (!is_open(index)) return {};
        Rect r;
        SDL_Window* w = slots_[index].window;
        SDL_GetWindowPosition(w, &r.x, &r.y);
        SDL_GetWindowSize(w, &r.width, &r.height);
        int top = 0, left = 0, bottom = 0, right = 0;
        if (SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right) == 0) {
            r.x -= left;
            r.y -= top;
            // With a 30-point title bar and 1-point sides, an 800×600 client becomes 802×631 and
            // moves up 30 and left 1.
            r.width += left + right;
            r.height += top + bottom;
        }
        return r;
    }

    void set_position(int index, int x, int y) override {
        if (is_open(index)) SDL_SetWindowPosition(slots_[index].window, x, y);
    }

    // The request is in device pixels and is converted to points with the current pixel-to-point
    // ratio. On a 2× display, asking for 1600×1200 sets 800×600 points.
    void set_client_size(int index, int width, int height) override {
        if (!is_open(index) || width <= 0 || height <= 0) return;
        // SDL sizes windows in points; the engine speaks pixels.
        int pw = 0, ph = 0, ww = 0, wh = 0;
        SDL_GetRendererOutputSize(slots_[index].renderer, &pw, &ph);
        SDL_GetWindowSize(slots_[index].window, &ww, &wh);
        // If either size is unknown, the request is used as points unchanged.
        if (pw > 0 && ph > 0 && ww > 0 && wh > 0) {
            width = static_cast<int>(static_cast<long long>(width) * ww / pw);
            height = static_cast<int>(static_cast<long long>(height) * wh / ph);
        }
        Slot& s = slots_[index];
        int x = 0, y = 0;
        // The position is read before resizing so apply_shape can put the window back where it
        // was.
        SDL_GetWindowPosition(s.window, &x, &y);
        SDL_SetWindowSize(s.window, width, height);
        // Resizing a shaped window drops its shape and parks it off the desktop until
        // it is shaped again.
        if (SDL_IsShapedWindow(s.window) == SDL_TRUE && !s.shape.empty()) apply_shape(s, x, y);
    }

    void set_resizable(int index, bool resizable) override {
        if (is_open(index)) SDL_SetWindowResizable(slots_[index].window, resizable ? SDL_TRUE : SDL_FALSE);
    }

    void set_state(int index, WindowState state) override {
        if (!is_open(index)) return;
        SDL_Window* w = slots_[index].window;
        switch (state) {
            case WindowState::Minimized: SDL_MinimizeWindow(w); break;
            case WindowState::Maximized: SDL_MaximizeWindow(w); break;
            case WindowState::Normal: SDL_RestoreWindow(w); break;
        }
    }

    // Minimized is tested before maximized, so a window that is both reports Minimized.
    WindowState state(int index) override {
        if (!is_open(index)) return WindowState::Normal;
        Uint32 f = SDL_GetWindowFlags(slots_[index].window);
        if ((f & SDL_WINDOW_MINIMIZED) != 0) return WindowState::Minimized;
        if ((f & SDL_WINDOW_MAXIMIZED) != 0) return WindowState::Maximized;
        return WindowState::Normal;
    }

    void raise(int index) override {
        if (is_open(index)) SDL_RaiseWindow(slots_[index].window);
    }

    // Windowed and desktop full screen need no mode switch. The exclusive mode asks for the
    // display mode closest to the requested width and height on the window's display.
    bool set_screen_mode(int index, ScreenMode mode, const DisplayMode& display_mode) override {
        if (!is_open(index)) return false;
        SDL_Window* w = slots_[index].window;
        if (mode == ScreenMode::Windowed) return SDL_SetWindowFullscreen(w, 0) == 0;
        if (mode == ScreenMode::DesktopFullScreen) return SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
        SDL_DisplayMode m{};
        m.w = display_mode.width;
        m.h = display_mode.height;
        // Only the width and height are specified for the search.
        m.refresh_rate = 0;
        SDL_DisplayMode closest{};
        // A failed display lookup (a negative index) falls back to display 0.
        if (SDL_GetClosestDisplayMode(std::max(0, SDL_GetWindowDisplayIndex(w)), &m, &closest) == nullptr) return false;
        if (SDL_SetWindowDisplayMode(w, &closest) != 0) return false;
        return SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN) == 0;
    }

    // Displays whose bounds cannot be read are skipped, so a position in the result can differ
    // from SDL's display number after a failure.
    std::vector<Rect> displays() override {
        std::vector<Rect> out;
        int n = SDL_GetNumVideoDisplays();
        for (int d = 0; d < n; ++d) {
            SDL_Rect r;
            if (SDL_GetDisplayBounds(d, &r) == 0) out.push_back({r.x, r.y, r.w, r.h});
        }
        return out;
    }

    int display_of(int index) override {
        if (!is_open(index)) return 0;
        return std::max(0, SDL_GetWindowDisplayIndex(slots_[index].window));
    }

    std::vector<DisplayMode> display_modes(int display) override {
        std::vector<DisplayMode> out;
        // A failed count is negative, which gives no modes. The count is also capped at 10000
        // entries.
        int n = std::min(SDL_GetNumDisplayModes(display), 10000);
        for (int i = 0; i < n; ++i) {
            SDL_DisplayMode m;
            if (SDL_GetDisplayMode(display, i, &m) != 0) continue;
            // Modes that cannot be read are skipped. Bits per pixel come from the SDL pixel
            // format, and the refresh rate is passed through as reported.
            out.push_back({m.w, m.h, static_cast<int>(SDL_BITSPERPIXEL(m.format)), m.refresh_rate});
        }
        return out;
    }

    void flash(int index, FlashMode mode) override {
        if (!is_open(index)) return;
        // Any mode other than Cancel and Briefly flashes until the window gets the focus.
        const SDL_FlashOperation op = mode == FlashMode::Cancel    ? SDL_FLASH_CANCEL
                                      : mode == FlashMode::Briefly ? SDL_FLASH_BRIEFLY
                                                                   : SDL_FLASH_UNTIL_FOCUSED;
        SDL_FlashWindow(slots_[index].window, op);
    }

    // SDL shapes only windows made as shaped windows: the first shape replaces the
    // window by a shaped one (borderless, at the same place and size). Where the video
    // driver has no shaped windows, or in full screen, the window stays as it is.
    bool set_shape(int index, const std::uint8_t* mask, int width, int height) override {
        // The mask holds width×height bytes, row by row. A non-zero byte keeps that part of the
        // window, and the mask is stretched over the window's size.
        if (!is_open(index) || mask == nullptr || width <= 0 || height <= 0) return false;
        Slot& s = slots_[index];
        // A full-screen window keeps its shape as it is and the call reports false.
        if ((SDL_GetWindowFlags(s.window) & SDL_WINDOW_FULLSCREEN) != 0) return false;
        int x = 0, y = 0;
        // The position is read from the old window first: make_shaped creates its replacement at
        // (0, 0), and apply_shape moves it back.
        SDL_GetWindowPosition(s.window, &x, &y);
        if (SDL_IsShapedWindow(s.window) != SDL_TRUE && !make_shaped(s)) return false;
        // The mask is copied so that later resizes can shape the window again without the caller.
        s.shape.assign(mask, mask + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        s.shape_w = width;
        s.shape_h = height;
        return apply_shape(s, x, y);
    }

    // A null test removes the hit test; any other test makes the areas it accepts drag the window.
    bool set_drag_test(int index, DragTest test) override {
        if (!is_open(index)) return false;
        Slot& s = slots_[index];
        s.drag = test;
        // The callback gets the slot's own address, which is fixed inside slots_, so it stays
        // valid while the window exists.
        return install_hit_test(s);
    }

    // Returns true for any open window, even when the pointer is outside it; then the coordinates
    // can be negative or past the client size.
    bool pointer_in_window(int index, int& x, int& y) override {
        if (!is_open(index)) return false;
        Slot& s = slots_[index];
        int gx = 0, gy = 0, wx = 0, wy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(s.window, &wx, &wy);
        // The global pointer minus the window position gives points relative to the client area,
        // which are then scaled to device pixels.
        x = gx - wx;
        y = gy - wy;
        to_pixels(s, x, y);
        return true;
    }

    // The target is in device pixels and is scaled to points before warping. On a 2× display,
    // (200, 100) becomes (100, 50).
    void warp_pointer(int index, int x, int y) override {
        if (!is_open(index)) return;
        Slot& s = slots_[index];
        int pw = 0, ph = 0, ww = 0, wh = 0;
        SDL_GetRendererOutputSize(s.renderer, &pw, &ph);
        SDL_GetWindowSize(s.window, &ww, &wh);
        if (pw > 0 && ph > 0) {
            x = static_cast<int>(static_cast<long long>(x) * ww / pw);
            y = static_cast<int>(static_cast<long long>(y) * wh / ph);
        }
        SDL_WarpMouseInWindow(s.window, x, y);
    }

    void show_cursor(bool visible) override { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }
    // SDL_QUERY reads the current state without changing it.
    bool cursor_shown() override { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }

    void set_system_cursor(CursorShape shape) override {
        // Indexed by the numeric value of CursorShape. Shapes with no SDL counterpart map to the
        // arrow.
        static const SDL_SystemCursor kShapes[] = {
            SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_WAIT,
            SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_ARROW,   SDL_SYSTEM_CURSOR_SIZENWSE,
            SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENS,
            SDL_SYSTEM_CURSOR_SIZEALL,  SDL_SYSTEM_CURSOR_NO,       SDL_SYSTEM_CURSOR_HAND,
            SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_ARROW,
        };
        auto i = static_cast<std::size_t>(shape);
        // An out-of-range shape falls back to the first entry, the arrow.
        if (i >= std::size(kShapes)) i = 0;
        // replace_cursor ignores a null cursor, so a failed creation keeps the current one.
        replace_cursor(SDL_CreateSystemCursor(kShapes[i]));
    }

    bool set_image_cursor(const std::uint32_t* bgra, int width, int height, int hot_x, int hot_y) override {
        if (bgra == nullptr || width <= 0 || height <= 0) return false;
        // The surface wraps the caller's pixels without copying them; the pitch is width*4 for
        // packed 32-bit pixels.
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(bgra), width, height, 32,
                                                                  width * 4, SDL_PIXELFORMAT_ARGB8888);
        if (surface == nullptr) return false;
        SDL_Cursor* c = SDL_CreateColorCursor(surface, hot_x, hot_y);
        // The surface is released as soon as the cursor exists, and only the cursor is kept.
        SDL_FreeSurface(surface);
        if (c == nullptr) return false;
        replace_cursor(c);
        return true;
    }

    int joystick_count() override { return joystickCount_; }

    // Axes 0 and 1 become x and y. Bit b of buttons is set while button b is down.
    bool joystick_state(int j, int& x, int& y, std::uint32_t& buttons) override {
        if (j < 0 || j >= joystickCount_) return false;
        SDL_Joystick* js = joysticks_[j];
        // The joystick state is refreshed here, so a reading does not depend on events having been
        // pumped.
        SDL_JoystickUpdate();
        if (SDL_JoystickGetAttached(js) != SDL_TRUE) return false;
        // SDL axes run from -32768 to 32767, so the result is 0..65535. The centre 0 reads 32768,
        // and full left -32768 reads 0.
        x = SDL_JoystickGetAxis(js, 0) + 32768;
        y = SDL_JoystickGetAxis(js, 1) + 32768;
        buttons = 0;
        // Only the first 32 buttons fit in the bit mask; any beyond are not reported.
        int n = std::min(SDL_JoystickNumButtons(js), 32);
        for (int b = 0; b < n; ++b)
            if (SDL_JoystickGetButton(js, b) != 0) buttons |= 1u << b;
        return true;
    }

    // Posted events are checked first, under the lock. A true result can still be followed by
    // false from next_event when the pending SDL events are ones translate drops.
    bool has_event() override {
        {
            std::lock_guard lock(mutex_);
            if (!posted_.empty()) return true;
        }
        // With a null argument SDL only reports whether an event is waiting and leaves it in the
        // queue.
        return SDL_PollEvent(nullptr) != 0;
    }

    // Events from post_event always come before SDL's, in the order they were posted.
    bool next_event(Event& out) override {
        {
            std::lock_guard lock(mutex_);
            if (!posted_.empty()) {
                out = posted_.front();
                posted_.pop_front();
                return true;
            }
        }
        SDL_Event e;
        // SDL events that translate turns down are discarded here, so one call can drain several
        // of them before returning.
        while (SDL_PollEvent(&e) != 0) {
            if (translate(e, out)) return true;
        }
        return false;
    }

    // The lock lets other threads queue events while the owner thread reads them in has_event and
    // next_event.
    void post_event(const Event& e) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(e);
    }

    void cursor_position(int& x, int& y) override { SDL_GetGlobalMouseState(&x, &y); }

    // Reads display 0's desktop mode. If that fails, the fields keep DesktopInfo's defaults.
    DesktopInfo desktop() override {
        DesktopInfo d;
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
            d.width = mode.w;
            d.height = mode.h;
            d.bits_per_pixel = static_cast<int>(SDL_BITSPERPIXEL(mode.format));
            // Depths below 24 bits are reported as 32.
            if (d.bits_per_pixel < 24) d.bits_per_pixel = 32;
            d.refresh_rate = mode.refresh_rate;
        }
        return d;
    }

    bool has_popups() const override { return true; }

    // Each level is one popup window. Showing a level again reuses its window, moving or resizing
    // it when the rectangle has changed, and repaints it from bgra. A failure closes this level
    // and every deeper one.
    bool show_popup(int level, const Rect& where, const std::uint32_t* bgra) override {
        if (level < 0 || level >= kMaxPopups || bgra == nullptr || where.width <= 0 || where.height <= 0) return false;
        Popup& p = popups_[level];
        // Worked out before any window is made, so a new popup never counts as resized and gets
        // its first texture from the null check below.
        const bool resized = p.window != nullptr && (p.rect.width != where.width || p.rect.height != where.height);
        if (p.window == nullptr) {
            // No high-DPI backing: a popup's pixels are desktop points, as its rectangle is.
            // A popup menu window is override-redirect on X11: no frame, no focus taken.
            const Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_POPUP_MENU |
                                 SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_ALWAYS_ON_TOP;
            p.window = SDL_CreateWindow("", where.x, where.y, where.width, where.height, flags);
            if (p.window == nullptr) return false;
            p.renderer = create_renderer(p.window);
            if (p.renderer == nullptr) {
                // Closes this level and every higher one, so no deeper menu is left without its
                // parent.
                close_popups(level);
                return false;
            }
            // The window id is kept so popup_of can send SDL events back to this popup.
            p.id = SDL_GetWindowID(p.window);
        } else {
            if (resized) SDL_SetWindowSize(p.window, where.width, where.height);
            if (p.rect.x != where.x || p.rect.y != where.y) SDL_SetWindowPosition(p.window, where.x, where.y);
        }
        // The texture matches the popup's size one to one and is made again only when the size
        // changes.
        if (p.texture == nullptr || resized) {
            if (p.texture != nullptr) SDL_DestroyTexture(p.texture);
            p.texture = SDL_CreateTexture(p.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                          where.width, where.height);
            if (p.texture == nullptr) {
                close_popups(level);
                return false;
            }
        }
        // The rectangle is stored before painting, so later events are offset by the new position.
        p.rect = where;
        SDL_UpdateTexture(p.texture, nullptr, bgra, where.width * 4);
        // Painted before the window is shown so it does not appear blank.
        present_popup(p);
        if (!p.shown) {
            // Shown without being raised by request: raising asks the window manager to
            // activate it, and the keys are to stay window 0's.
            SDL_ShowWindow(p.window);
            p.shown = true;
            // Painted again once shown, so the first visible frame has the picture.
            present_popup(p);
        }
        return true;
    }

    // Closes level and every level above it; a negative level closes them all. Empty levels are
    // simply reset.
    void close_popups(int level) override {
        for (int i = std::max(level, 0); i < kMaxPopups; ++i) {
            Popup& p = popups_[i];
            if (p.texture != nullptr) SDL_DestroyTexture(p.texture);
            if (p.renderer != nullptr) SDL_DestroyRenderer(p.renderer);
            if (p.window != nullptr) SDL_DestroyWindow(p.window);
            p = Popup{};
        }
    }

    // Another process's window cannot be raised portably from SDL; the caller reports it instead.
    bool activate_instance(std::string_view) override { return false; }

private:
    struct Slot {
        int index = 0;
        SDL_Window* window = nullptr;
        SDL_Renderer* renderer = nullptr;
        SDL_Texture* texture = nullptr;
        // The size the texture was made for, compared in present to decide whether to make a new
        // one.
        int tex_w = 0, tex_h = 0;
        // Where the last picture goes in the renderer output, in device pixels; draw uses it
        // again.
        SDL_Rect dst{0, 0, 0, 0};
        // The engine's test for draggable areas, called from hit_test with the slot index and
        // pixel coordinates.
        DragTest drag = nullptr;
        std::vector<std::uint8_t> shape;  // the mask of a shaped window, kept to shape it again
        // The mask's own size, which can differ from the window's; apply_shape stretches one to
        // the other.
        int shape_w = 0, shape_h = 0;
        bool show_when_shaped = false;    // a replaced window that was shown
    };

    // A popup menu window.
    struct Popup {
        SDL_Window* window = nullptr;
        SDL_Renderer* renderer = nullptr;
        SDL_Texture* texture = nullptr;
        // Cached at creation so that popup_of can match events by id.
        Uint32 id = 0;
        Rect rect;  // desktop rectangle
        bool shown = false;
    };

    // The texture is stretched over the whole popup; show_popup keeps them the same size, so no
    // scaling happens.
    static void present_popup(Popup& p) {
        SDL_RenderClear(p.renderer);
        SDL_RenderCopy(p.renderer, p.texture, nullptr, nullptr);
        SDL_RenderPresent(p.renderer);
    }

    // The popup with this window id, or nullptr.
    Popup* popup_of(Uint32 window_id) {
        // Id 0 is given to events that have no window, such as quit, and must not match a popup.
        if (window_id == 0) return nullptr;
        for (Popup& p : popups_)
            if (p.window != nullptr && p.id == window_id) return &p;
        return nullptr;
    }

    // Events of popup windows: the pointer is the open menu's (desktop coordinates), a
    // release is window 0's so that no button stays held. A popup that gets the focus
    // anyway passes it on as window 0's (its keys are window 0's too: index_of); the
    // rest only repaints.
    bool translate_popup(const SDL_Event& e, Popup& p, Event& out) {
        // Every popup event is reported as window 0's.
        out.window = 0;
        switch (e.type) {
            case SDL_MOUSEMOTION:
                out.kind = EventKind::PopupPointer;
                // Local coordinates plus the popup's desktop origin give desktop coordinates: (5,
                // 8) in a popup at (300, 200) reads (305, 208).
                out.x = p.rect.x + e.motion.x;
                out.y = p.rect.y + e.motion.y;
                return true;
            case SDL_MOUSEBUTTONDOWN:
                out.kind = EventKind::PopupPointer;
                out.code = button_key(e.button.button);
                out.x = p.rect.x + e.button.x;
                out.y = p.rect.y + e.button.y;
                // Buttons other than left, right and middle give code 0 and the event is dropped.
                return out.code != 0;
            case SDL_MOUSEBUTTONUP:
                out.kind = EventKind::MouseButtonUp;
                out.code = button_key(e.button.button);
                return out.code != 0;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                    out.kind = EventKind::FocusGained;
                    return true;
                }
                // An exposed popup is repainted from its texture here, and the engine is not told.
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED && p.texture != nullptr) present_popup(p);
                return false;
            default: return false;
        }
    }

    // The default renderer is tried first, then the software one as a fallback.
    static SDL_Renderer* create_renderer(SDL_Window* w) {
        SDL_Renderer* r = SDL_CreateRenderer(w, -1, 0);
        if (r == nullptr) r = SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE);
        return r;
    }

    // The hit test: a thin wrapper around the engine's drag test, in device pixels.
    static SDL_HitTestResult hit_test(SDL_Window*, const SDL_Point* area, void* data) {
        // SDL passes the area in window points; it is converted to device pixels because the
        // engine's test works in pixels.
        const Slot* s = static_cast<const Slot*>(data);
        if (s == nullptr || s->drag == nullptr || area == nullptr) return SDL_HITTEST_NORMAL;
        int x = area->x, y = area->y;
        to_pixels(*s, x, y);
        return s->drag(s->index, x, y) ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
    }

    static bool install_hit_test(Slot& s) {
        // A null test unregisters the callback so SDL stops calling hit_test with this slot.
        if (s.drag == nullptr) return SDL_SetWindowHitTest(s.window, nullptr, nullptr) == 0;
        return SDL_SetWindowHitTest(s.window, hit_test, &s) == 0;
    }

    // Replaces the slot's window by a shaped one. The new window is made (hidden)
    // before the old one goes, so a failure leaves the old window untouched; its
    // picture comes with the engine's next present, which the posted Exposed asks for.
    // It gets the graphics flags the old window's renderer gave that window: a renderer
    // that has to change them makes a new system window, which is not shaped.
    bool make_shaped(Slot& s) {
        // The old window's size, flags and title are read before anything is destroyed.
        int w = 0, h = 0;
        SDL_GetWindowSize(s.window, &w, &h);
        const Uint32 flags = SDL_GetWindowFlags(s.window);
        // The title is copied because the pointer SDL returns belongs to the old window, which is
        // destroyed below.
        const std::string title = SDL_GetWindowTitle(s.window);
        if (w <= 0 || h <= 0) return false;
        const Uint32 graphics = flags & (SDL_WINDOW_OPENGL | SDL_WINDOW_VULKAN | SDL_WINDOW_METAL);
        // The new window is hidden at (0, 0), and apply_shape moves and shows it later.
        SDL_Window* shaped = SDL_CreateShapedWindow(title.c_str(), 0, 0, static_cast<unsigned>(w),
                                                    static_cast<unsigned>(h),
                                                    SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI | graphics);
        if (shaped == nullptr) return false;
        SDL_Renderer* r = create_renderer(shaped);
        // A window that SDL made but does not report as shaped is dropped, and the old one stays.
        if (r == nullptr || SDL_IsShapedWindow(shaped) != SDL_TRUE) {
            if (r != nullptr) SDL_DestroyRenderer(r);
            SDL_DestroyWindow(shaped);
            return false;
        }
        // The old texture, renderer and window go only now, once the replacement is known to work.
        if (s.texture != nullptr) SDL_DestroyTexture(s.texture);
        SDL_DestroyRenderer(s.renderer);
        SDL_DestroyWindow(s.window);
        s.window = shaped;
        s.renderer = r;
        s.texture = nullptr;
        s.tex_w = s.tex_h = 0;
        // Whether the old window was visible is kept, so apply_shape can show the replacement
        // after shaping.
        s.show_when_shaped = (flags & SDL_WINDOW_SHOWN) != 0 && (flags & SDL_WINDOW_HIDDEN) == 0;
        // The hit test is registered again on the new window, with the same slot address.
        install_hit_test(s);
        post_event({EventKind::Exposed, s.index, 0, 0, 0, {}});
        return true;
    }

    // Shapes a shaped window from its mask, stretched over the window's size in points,
    // and puts the window at (x, y): SDL parks a shaped window off the desktop until then.
    bool apply_shape(Slot& s, int x, int y) {
        // If the size or mask is unusable, no surface is made and only the move and show happen;
        // the result is then false.
        int ww = 0, wh = 0;
        SDL_GetWindowSize(s.window, &ww, &wh);
        SDL_Surface* surface = nullptr;
        if (ww > 0 && wh > 0 && s.shape_w > 0 && s.shape_h > 0 &&
            s.shape.size() >= static_cast<std::size_t>(s.shape_w) * static_cast<std::size_t>(s.shape_h))
            surface = SDL_CreateRGBSurfaceWithFormat(0, ww, wh, 32, SDL_PIXELFORMAT_ARGB8888);
        for (int py = 0; surface != nullptr && py < wh; ++py) {
            auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) +
                                                  static_cast<std::size_t>(py) * static_cast<std::size_t>(surface->pitch));
            // The mask row is chosen by nearest neighbour. With a 100×50 mask on a 200×100 window,
            // window row 37 takes mask row 37*50/100 = 18.
            const std::size_t my = static_cast<std::size_t>(static_cast<long long>(py) * s.shape_h / wh);
            const std::uint8_t* mask = s.shape.data() + my * static_cast<std::size_t>(s.shape_w);
            for (int px = 0; px < ww; ++px) {
                const auto mx = static_cast<std::size_t>(static_cast<long long>(px) * s.shape_w / ww);
                // A kept pixel is opaque black and a cut pixel is fully transparent. The
                // binarising cutoff of 128 then splits them cleanly.
                row[px] = mask[mx] != 0 ? 0xFF000000u : 0u;
            }
        }
        SDL_WindowShapeMode mode{};
        mode.mode = ShapeModeBinarizeAlpha;
        mode.parameters.binarizationCutoff = 128;
        const int rc = surface != nullptr ? SDL_SetWindowShape(s.window, surface, &mode) : -1;
        if (surface != nullptr) SDL_FreeSurface(surface);
        // The window is moved even when shaping failed, so it never stays where SDL parked it.
        SDL_SetWindowPosition(s.window, x, y);
        if (s.show_when_shaped) {
            s.show_when_shaped = false;
            SDL_ShowWindow(s.window);
            SDL_RaiseWindow(s.window);
        }
        return rc == 0;
    }

    // The output is cleared to opaque black so that everything outside the picture's rectangle is
    // black.
    static void draw(Slot& s) {
        SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
        SDL_RenderClear(s.renderer);
        if (s.texture != nullptr) SDL_RenderCopy(s.renderer, s.texture, nullptr, &s.dst);
    }

    // Turning input off ignores the index and area. Turning it on places the input method's
    // candidate area at the given rectangle, converted from pixels to points.
    void text_input(int index, bool on, const Rect& area) override {
        if (!on) {
            SDL_StopTextInput();
            return;
        }
        SDL_Rect r{area.x, area.y, area.width, area.height};
        // For an index with no open window the rectangle is used unscaled.
        if (index >= 0 && index < kMaxWindows && slots_[index].window != nullptr) {
            to_points(slots_[index], r.x, r.y);
            to_points(slots_[index], r.w, r.h);
        }
        SDL_SetTextInputRect(&r);
        SDL_StartTextInput();
    }

    // Device pixels to window points.
    static void to_points(const Slot& s, int& x, int& y) {
        // Inverse of to_pixels. With a 1600×1200 output for an 800×600 window, (200, 100) becomes
        // (100, 50). Equal sizes, or an unknown output size, leave the values alone.
        int pw = 0, ph = 0, ww = 0, wh = 0;
        SDL_GetRendererOutputSize(s.renderer, &pw, &ph);
        SDL_GetWindowSize(s.window, &ww, &wh);
        if (pw > 0 && ph > 0 && (pw != ww || ph != wh)) {
            x = static_cast<int>(static_cast<long long>(x) * ww / pw);
            y = static_cast<int>(static_cast<long long>(y) * wh / ph);
        }
    }

    // Window points to device pixels (they differ on HiDPI displays).
    static void to_pixels(const Slot& s, int& x, int& y) {
        // With an 800×600-point window drawn to 1600×1200 pixels, (100, 50) becomes (200, 100).
        // Integer division rounds toward zero.
        int pw = 0, ph = 0, ww = 0, wh = 0;
        SDL_GetRendererOutputSize(s.renderer, &pw, &ph);
        SDL_GetWindowSize(s.window, &ww, &wh);
        if (ww > 0 && wh > 0 && (pw != ww || ph != wh)) {
            x = static_cast<int>(static_cast<long long>(x) * pw / ww);
            y = static_cast<int>(static_cast<long long>(y) * ph / wh);
        }
    }

    // The new cursor is set before the old one is freed, so SDL is never left holding a freed
    // cursor.
    void replace_cursor(SDL_Cursor* c) {
        if (c == nullptr) return;
        SDL_SetCursor(c);
        if (cursor_ != nullptr) SDL_FreeCursor(cursor_);
        cursor_ = c;
    }

    // Ids that match no open window, including id 0, fall back to window 0, so such events are
    // attributed to it.
    int index_of(Uint32 window_id) const {
        for (int i = 0; i < kMaxWindows; ++i) {
            if (slots_[i].window != nullptr && SDL_GetWindowID(slots_[i].window) == window_id) return i;
        }
        return 0;
    }

    // Left, right and middle map to 1, 2 and 4; every other button gives 0, which the callers
    // treat as an event to drop.
    static int button_key(Uint8 b) {
        switch (b) {
            case SDL_BUTTON_LEFT: return 1;
            case SDL_BUTTON_RIGHT: return 2;
            case SDL_BUTTON_MIDDLE: return 4;
            default: return 0;
        }
    }

    // Returns false for events the engine does not take; next_event then skips them. Popup windows
    // are tested first because their ids never match a slot.
    bool translate(const SDL_Event& e, Event& out) {
        // Clearing the output first means fields an event does not set read as their defaults.
        out = Event{};
        Uint32 id = 0;
        switch (e.type) {
            case SDL_MOUSEMOTION: id = e.motion.windowID; break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: id = e.button.windowID; break;
            case SDL_MOUSEWHEEL: id = e.wheel.windowID; break;
            case SDL_WINDOWEVENT: id = e.window.windowID; break;
            default: break;
        }
        if (Popup* p = popup_of(id)) return translate_popup(e, *p, out);
        switch (e.type) {
            case SDL_QUIT:
                out.kind = EventKind::CloseRequested;
                out.window = 0;
                return true;
            case SDL_WINDOWEVENT:
                // A close request on any window becomes CloseRequested for that window's index,
                // which is 0 when the id is unknown.
                out.window = index_of(e.window.windowID);
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: out.kind = EventKind::CloseRequested; return true;
                    case SDL_WINDOWEVENT_FOCUS_GAINED: out.kind = EventKind::FocusGained; return true;
                    case SDL_WINDOWEVENT_FOCUS_LOST: out.kind = EventKind::FocusLost; return true;
                    case SDL_WINDOWEVENT_MINIMIZED: out.kind = EventKind::Minimized; return true;
                    case SDL_WINDOWEVENT_MAXIMIZED: out.kind = EventKind::Maximized; return true;
                    case SDL_WINDOWEVENT_RESTORED: out.kind = EventKind::Restored; return true;
                    case SDL_WINDOWEVENT_EXPOSED: out.kind = EventKind::Exposed; return true;
                    case SDL_WINDOWEVENT_MOVED:
                        out.kind = EventKind::Moved;
                        out.x = e.window.data1;
                        out.y = e.window.data2;
                        return true;
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                        out.kind = EventKind::Resized;
                        // The new size is read from the renderer in device pixels rather than from
                        // the event's point values. If the window cannot be read, the event is
                        // dropped.
                        if (!client_size(out.window, out.x, out.y)) return false;
                        return true;
                    default: return false;
                }
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                out.kind = e.type == SDL_KEYDOWN ? EventKind::KeyDown : EventKind::KeyUp;
                out.window = index_of(e.key.windowID);
                // Keys are identified by the physical scan code; a scan code with no engine key
                // gives 0 and the event is dropped.
                out.code = virtual_key_of_scancode(static_cast<int>(e.key.keysym.scancode));
                return out.code != 0;
            case SDL_MOUSEMOTION:
                out.kind = EventKind::MouseMove;
                out.window = index_of(e.motion.windowID);
                out.x = e.motion.x;
                out.y = e.motion.y;
                // Pointer positions come from SDL in points and are scaled to device pixels with
                // the window's own ratio.
                to_pixels(slots_[out.window], out.x, out.y);
                return true;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                out.kind = e.type == SDL_MOUSEBUTTONDOWN ? EventKind::MouseButtonDown : EventKind::MouseButtonUp;
                out.window = index_of(e.button.windowID);
                out.code = button_key(e.button.button);
                out.x = e.button.x;
                out.y = e.button.y;
                to_pixels(slots_[out.window], out.x, out.y);
                return out.code != 0;
            case SDL_MOUSEWHEEL:
                out.kind = EventKind::MouseWheel;
                out.window = index_of(e.wheel.windowID);
                // One notch is scaled to 120 units, and a flipped wheel reverses the sign. One
                // notch up normally gives 120, or -120 when flipped; zero vertical motion is
                // dropped.
                out.y = e.wheel.y * 120 * (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1);
                return out.y != 0;
            case SDL_TEXTINPUT:
                out.kind = EventKind::TextInput;
                out.window = index_of(e.text.windowID);
                out.text = e.text.text;
                return !out.text.empty();
            case SDL_TEXTEDITING:
                out.kind = EventKind::TextEditing;
                out.window = index_of(e.edit.windowID);
                out.text = e.edit.text;
                // For a composition event, code carries the cursor position SDL reports within the
                // composed text.
                out.code = e.edit.start;
                return true;
            case SDL_DROPFILE: {
                out.kind = EventKind::DropFile;
                out.window = index_of(e.drop.windowID);
                if (e.drop.file == nullptr) return false;
                out.text = e.drop.file;
                // SDL allocates the dropped path, and it is freed here once copied.
                SDL_free(e.drop.file);
                std::error_code ec;
                // A dropped folder gets a trailing slash, so "/tmp/a" reads as "/tmp/a/". A failed
                // check leaves the path as it is.
                if (std::filesystem::is_directory(out.text, ec) && !out.text.empty() && out.text.back() != '/')
                    out.text += '/';
                return true;
            }
            default: return false;
        }
    }

    Slot slots_[kMaxWindows];
    Popup popups_[kMaxPopups];
    std::mutex mutex_;
    std::deque<Event> posted_;
    SDL_Cursor* cursor_ = nullptr;
    SDL_Joystick* joysticks_[16]{};
    int joystickCount_ = 0;
    bool joystickSystem_ = false;
};

// Uses SDL message boxes for questions and errors. File choosing is handed to the desktop helpers,
// and text input is left to the engine.
class SdlDialogs final : public Dialogs {
public:
    SdlDialogs() : programs_(make_posix_programs()) {}
    // Ok gives a plain information box. Any other button set gives a No/Yes box whose answer
    // depends on the button id SDL returns.
    Answer message_box(std::string_view caption, std::string_view text, Buttons buttons) override {
        std::string c(caption), t(text);
        if (buttons == Buttons::Ok) {
            // When SDL cannot show the box, the message is written out by other means and the
            // answer is still Ok.
            if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, c.c_str(), t.c_str(), nullptr) != 0)
                write_unshown_message(caption, text);
            return Answer::Ok;
        }
        // The ids are the answers: 0 is No, taken by Escape, and 1 is Yes, taken by Return.
        const SDL_MessageBoxButtonData data[] = {
            {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
            {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        };
        SDL_MessageBoxData box{SDL_MESSAGEBOX_INFORMATION, nullptr, c.c_str(), t.c_str(), 2, data, nullptr};
        int chosen = 0;
        if (SDL_ShowMessageBox(&box, &chosen) != 0) {
            // The engine's questions ask whether to quit: unanswerable, they answer yes,
            // so that a window that cannot show them can still be closed.
            write_unshown_message(caption, text);
            return Answer::Yes;
        }
        return chosen == 1 ? Answer::Yes : Answer::No;
    }

    // Builds the box from the question's button set, with Return on the default button and Escape
    // on the last one. If the box cannot be shown or no button is picked, the answer is the Escape
    // button's.
    Answer ask(std::string_view caption, std::string_view text, const Question& q) override {
        std::string c(caption), t(text);
        struct Button {
            const char* label;
            Answer answer;
        };
        std::vector<Button> set;
        switch (q.buttons) {
            case Buttons::Ok: set = {{"OK", Answer::Ok}}; break;
            case Buttons::OkCancel: set = {{"OK", Answer::Ok}, {"Cancel", Answer::Cancel}}; break;
            case Buttons::YesNo: set = {{"Yes", Answer::Yes}, {"No", Answer::No}}; break;
            case Buttons::YesNoCancel:
                set = {{"Yes", Answer::Yes}, {"No", Answer::No}, {"Cancel", Answer::Cancel}};
                break;
        }
        const int n = static_cast<int>(set.size());
        // The default button is counted from 1. For YesNo, defaultButton 2 picks No (index 1),
        // while 0 or any value past the end picks the first button.
        const int def = q.defaultButton >= 1 && q.defaultButton <= n ? q.defaultButton - 1 : 0;
        // Escape gives the box's way out: Cancel, else No, else OK.
        const int out = set.back().answer == Answer::Yes ? 0 : n - 1;
        // Each button's id is its position in set, so the id SDL returns indexes straight back
        // into set.
        std::vector<SDL_MessageBoxButtonData> data;
        for (int i = 0; i < n; ++i) {
            Uint32 flags = 0;
            if (i == def) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
            if (i == out) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
            data.push_back({flags, i, set[static_cast<std::size_t>(i)].label});
        }
        Uint32 kind = 0;
        switch (q.icon) {
            case DialogIcon::Warning: kind = SDL_MESSAGEBOX_WARNING; break;
            case DialogIcon::Error: kind = SDL_MESSAGEBOX_ERROR; break;
            case DialogIcon::Information:
            case DialogIcon::Question: kind = SDL_MESSAGEBOX_INFORMATION; break;
            case DialogIcon::None: break;
        }
        SDL_MessageBoxData box{kind, nullptr, c.c_str(), t.c_str(), n, data.data(), nullptr};
        int chosen = -1;
        if (SDL_ShowMessageBox(&box, &chosen) != 0 || chosen < 0 || chosen >= n) {
            // The message is written out only when no button was reported at all.
            if (chosen < 0) write_unshown_message(caption, text);
            return set[static_cast<std::size_t>(out)].answer;
        }
        return set[static_cast<std::size_t>(chosen)].answer;
    }

    // The engine draws its text dialogs itself over window 0: this answers none.
    bool input_text(std::string_view, std::string_view, std::string_view, std::string&) override { return false; }

    std::string choose_path(const PathRequest& request) override {
        return choose_path_on_desktop(request, *programs_, *this);
    }

    // Returns true only when Edit is picked; Quit, Escape and a box that cannot be shown all give
    // false.
    bool error_dialog(std::string_view caption, std::string_view text, int code, bool edit_button,
                      bool edit_enabled) override {
        std::string c(caption), t(text);
        // SDL cannot disable a button, so a disabled Edit button is left out.
        bool with_edit = edit_button && edit_enabled;
        SDL_MessageBoxButtonData data[2];
        int n = 0;
        // Edit gets id 1 and takes Return; Quit is always id 0.
        if (with_edit) data[n++] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Edit"};
        // Without Edit, Quit is the only button and takes both Return and Escape.
        Uint32 quit_flags = with_edit ? Uint32{SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT}
                                      : Uint32{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT |
                                               SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT};
        data[n++] = {quit_flags, 0, "Quit"};
        SDL_MessageBoxData box{SDL_MESSAGEBOX_ERROR, nullptr, c.c_str(), t.c_str(), n, data, nullptr};
        int chosen = 0;
        if (SDL_ShowMessageBox(&box, &chosen) != 0) {
            write_unshown_error(caption, text, code);
            return false;
        }
        return chosen == 1;
    }

private:
    std::unique_ptr<Programs> programs_;
};

class SdlClipboard final : public Clipboard {
public:
    std::optional<std::string> get_text() override {
        // No text gives nullopt rather than an empty string; an empty string means empty clipboard
        // text.
        if (SDL_HasClipboardText() != SDL_TRUE) return std::nullopt;
        char* s = SDL_GetClipboardText();
        if (s == nullptr) return std::nullopt;
        // SDL hands back its own buffer, which is copied and then freed.
        std::string out(s);
        SDL_free(s);
        return out;
    }
    // The view is copied to a std::string to give SDL a NUL-terminated string.
    bool set_text(std::string_view utf8) override { return SDL_SetClipboardText(std::string(utf8).c_str()) == 0; }
};

// Owns SDL's video subsystem for the platform's lifetime.
class SdlSession final {
public:
    // Quits only the subsystems create_sdl started; joysticks are quit by SdlWindows.
    ~SdlSession() { SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS); }
};

struct SdlPlatform final : Platform {
    std::unique_ptr<SdlSession> session;
    // The windows go before the session, so every SDL window and renderer is destroyed while the
    // video subsystem still runs. The other members go after this body.
    ~SdlPlatform() {
        windows.reset();
        session.reset();
    }
};

}  // namespace

// Scales a BGRA picture with SDL's linear software stretch. Both surfaces wrap the caller's
// buffers, so the result is written straight into dst. False if SDL cannot be loaded or either
// surface cannot be made.
bool reference_scale_linear(const std::uint32_t* src, int src_w, int src_h, std::uint32_t* dst, int dst_w, int dst_h) {
    std::string problem;
    // The library must be loaded before any SDL call; the error text is not used.
    if (!open_sdl(problem)) return false;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(src), src_w, src_h, 32, src_w * 4,
                                                        SDL_PIXELFORMAT_ARGB8888);
    SDL_Surface* d = SDL_CreateRGBSurfaceWithFormatFrom(dst, dst_w, dst_h, 32, dst_w * 4, SDL_PIXELFORMAT_ARGB8888);
    bool ok = s != nullptr && d != nullptr && SDL_SoftStretchLinear(s, nullptr, d, nullptr) == 0;
    if (s != nullptr) SDL_FreeSurface(s);
    if (d != nullptr) SDL_FreeSurface(d);
    return ok;
}

// On failure returns nullptr with error set, pointing to the headless option; on success every
// platform service is filled in.
std::unique_ptr<Platform> create_sdl(const Options& options, std::string& error) {
    // A display server that is still starting (or reconnecting after the last window
    // closed) can refuse the first connection: try a few times before giving up.
    // The engine catches the stop signals itself (SDL would only queue a quit event,
    // which a script that never yields never sees).
    if (!open_sdl(error)) {
        // open_sdl has already written the cause into error; only the hint is added.
        error += "; try --headless";
        return nullptr;
    }
    // The hint is set before the subsystems start, since SDL installs its signal handlers during
    // startup.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    int rc = -1;
    // Up to five attempts, with 100 ms before each retry, so at most 400 ms of waiting.
    for (int attempt = 0; attempt < 5 && rc != 0; ++attempt) {
        if (attempt > 0) SDL_Delay(100);
        rc = SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    }
    if (rc != 0) {
        error = std::string("no display could be opened (") + SDL_GetError() + "); try --headless";
        return nullptr;
    }
    auto p = std::make_unique<SdlPlatform>();
    // The session exists before anything that needs video, so its destructor runs only after
    // ~SdlPlatform has reset the windows.
    p->session = std::make_unique<SdlSession>();
    p->backend = Backend::Sdl;
    p->folders = user_folders();
    p->clock = options.virtual_clock ? make_virtual_clock() : make_real_clock();
    // Made after the subsystems are up, because its constructor turns off text input and opens the
    // joysticks.
    p->windows = std::make_unique<SdlWindows>();
    p->dialogs = std::make_unique<SdlDialogs>();
    p->ipc = make_posix_ipc(p->folders.runtime);
    p->clipboard = std::make_unique<SdlClipboard>();
    p->programs = make_posix_programs();
    p->store = make_file_store(p->folders.config + "/kavrin/registry");
    p->audio = make_sdl_audio();
    p->tray = make_dbus_tray();
    return p;
}

}  // namespace kv::platform
