// SDL2 backend: real windows, the system clipboard and SDL message boxes.
// A window presents pictures through a streaming texture of the renderer.
#include <SDL2/SDL.h>

#include <deque>
#include <mutex>

#include "platform/platform.h"
#include "platform/platform_impl.h"

namespace kv::platform {

namespace {

class SdlWindows final : public Windows {
public:
    ~SdlWindows() override {
        for (int i = 0; i < kMaxWindows; ++i) close(i);
    }

    bool open(int index, const WindowDesc& desc) override {
        if (index < 0 || index >= kMaxWindows) return false;
        close(index);
        Uint32 flags = desc.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
        if (desc.resizable) flags |= SDL_WINDOW_RESIZABLE;
        if (!desc.framed) flags |= SDL_WINDOW_BORDERLESS;
        SDL_Window* w = SDL_CreateWindow(desc.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                         desc.width, desc.height, flags);
        if (w == nullptr) return false;
        SDL_Renderer* r = SDL_CreateRenderer(w, -1, 0);
        if (r == nullptr) r = SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE);
        if (r == nullptr) {
            SDL_DestroyWindow(w);
            return false;
        }
        slots_[index] = Slot{w, r, nullptr, 0, 0};
        return true;
    }

    void close(int index) override {
        if (index < 0 || index >= kMaxWindows) return;
        Slot& s = slots_[index];
        if (s.texture != nullptr) SDL_DestroyTexture(s.texture);
        if (s.renderer != nullptr) SDL_DestroyRenderer(s.renderer);
        if (s.window != nullptr) SDL_DestroyWindow(s.window);
        s = Slot{};
    }

    bool is_open(int index) const override {
        return index >= 0 && index < kMaxWindows && slots_[index].window != nullptr;
    }

    void set_title(int index, std::string_view utf8) override {
        if (!is_open(index)) return;
        SDL_SetWindowTitle(slots_[index].window, std::string(utf8).c_str());
    }

    void set_visible(int index, bool visible) override {
        if (!is_open(index)) return;
        if (visible) SDL_ShowWindow(slots_[index].window);
        else SDL_HideWindow(slots_[index].window);
    }

    void present(int index, const std::uint32_t* bgra, int width, int height) override {
        if (!is_open(index) || width <= 0 || height <= 0) return;
        Slot& s = slots_[index];
        if (s.texture == nullptr || s.tex_w != width || s.tex_h != height) {
            if (s.texture != nullptr) SDL_DestroyTexture(s.texture);
            // ARGB8888 is stored B, G, R, A in memory on little-endian machines: our pixel layout.
            s.texture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width,
                                          height);
            s.tex_w = width;
            s.tex_h = height;
            if (s.texture == nullptr) return;
        }
        SDL_UpdateTexture(s.texture, nullptr, bgra, width * 4);
        SDL_RenderClear(s.renderer);
        SDL_RenderCopy(s.renderer, s.texture, nullptr, nullptr);
        SDL_RenderPresent(s.renderer);
    }

    bool has_event() override {
        {
            std::lock_guard lock(mutex_);
            if (!posted_.empty()) return true;
        }
        return SDL_PollEvent(nullptr) != 0;
    }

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
        while (SDL_PollEvent(&e) != 0) {
            if (translate(e, out)) return true;
        }
        return false;
    }

    void post_event(const Event& e) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(e);
    }

    void cursor_position(int& x, int& y) override { SDL_GetGlobalMouseState(&x, &y); }

    DesktopInfo desktop() override {
        DesktopInfo d;
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
            d.width = mode.w;
            d.height = mode.h;
            d.bits_per_pixel = static_cast<int>(SDL_BITSPERPIXEL(mode.format));
            if (d.bits_per_pixel < 24) d.bits_per_pixel = 32;
            d.refresh_rate = mode.refresh_rate;
        }
        return d;
    }

    // Another process's window cannot be raised portably from SDL; the caller reports it instead.
    bool activate_instance(std::string_view) override { return false; }

private:
    struct Slot {
        SDL_Window* window = nullptr;
        SDL_Renderer* renderer = nullptr;
        SDL_Texture* texture = nullptr;
        int tex_w = 0, tex_h = 0;
    };

    int index_of(Uint32 window_id) const {
        for (int i = 0; i < kMaxWindows; ++i) {
            if (slots_[i].window != nullptr && SDL_GetWindowID(slots_[i].window) == window_id) return i;
        }
        return 0;
    }

    bool translate(const SDL_Event& e, Event& out) {
        out = Event{};
        switch (e.type) {
            case SDL_QUIT:
                out.kind = EventKind::CloseRequested;
                out.window = 0;
                return true;
            case SDL_WINDOWEVENT:
                out.window = index_of(e.window.windowID);
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: out.kind = EventKind::CloseRequested; return true;
                    case SDL_WINDOWEVENT_FOCUS_GAINED: out.kind = EventKind::FocusGained; return true;
                    case SDL_WINDOWEVENT_FOCUS_LOST: out.kind = EventKind::FocusLost; return true;
                    case SDL_WINDOWEVENT_MINIMIZED: out.kind = EventKind::Minimized; return true;
                    case SDL_WINDOWEVENT_RESTORED: out.kind = EventKind::Restored; return true;
                    case SDL_WINDOWEVENT_EXPOSED: out.kind = EventKind::Exposed; return true;
                    default: return false;
                }
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                out.kind = e.type == SDL_KEYDOWN ? EventKind::KeyDown : EventKind::KeyUp;
                out.window = index_of(e.key.windowID);
                out.code = static_cast<int>(e.key.keysym.scancode);
                return true;
            case SDL_MOUSEMOTION:
                out.kind = EventKind::MouseMove;
                out.window = index_of(e.motion.windowID);
                out.x = e.motion.x;
                out.y = e.motion.y;
                return true;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                out.kind = e.type == SDL_MOUSEBUTTONDOWN ? EventKind::MouseButtonDown : EventKind::MouseButtonUp;
                out.window = index_of(e.button.windowID);
                out.code = e.button.button;
                out.x = e.button.x;
                out.y = e.button.y;
                return true;
            case SDL_MOUSEWHEEL:
                out.kind = EventKind::MouseWheel;
                out.window = index_of(e.wheel.windowID);
                out.y = e.wheel.y;
                return true;
            default: return false;
        }
    }

    Slot slots_[kMaxWindows];
    std::mutex mutex_;
    std::deque<Event> posted_;
};

class SdlDialogs final : public Dialogs {
public:
    Answer message_box(std::string_view caption, std::string_view text, Buttons buttons) override {
        std::string c(caption), t(text);
        if (buttons == Buttons::Ok) {
            SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, c.c_str(), t.c_str(), nullptr);
            return Answer::Ok;
        }
        const SDL_MessageBoxButtonData data[] = {
            {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
            {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        };
        SDL_MessageBoxData box{SDL_MESSAGEBOX_INFORMATION, nullptr, c.c_str(), t.c_str(), 2, data, nullptr};
        int chosen = 0;
        if (SDL_ShowMessageBox(&box, &chosen) != 0) return Answer::No;
        return chosen == 1 ? Answer::Yes : Answer::No;
    }

    bool error_dialog(std::string_view caption, std::string_view text, int, bool edit_button,
                      bool edit_enabled) override {
        std::string c(caption), t(text);
        // SDL cannot disable a button, so a disabled Edit button is left out.
        bool with_edit = edit_button && edit_enabled;
        SDL_MessageBoxButtonData data[2];
        int n = 0;
        if (with_edit) data[n++] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Edit"};
        Uint32 quit_flags = with_edit ? Uint32{SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT}
                                      : Uint32{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT |
                                               SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT};
        data[n++] = {quit_flags, 0, "Quit"};
        SDL_MessageBoxData box{SDL_MESSAGEBOX_ERROR, nullptr, c.c_str(), t.c_str(), n, data, nullptr};
        int chosen = 0;
        if (SDL_ShowMessageBox(&box, &chosen) != 0) {
            write_stderr_line("error: " + t);
            return false;
        }
        return chosen == 1;
    }
};

class SdlClipboard final : public Clipboard {
public:
    std::optional<std::string> get_text() override {
        if (SDL_HasClipboardText() != SDL_TRUE) return std::nullopt;
        char* s = SDL_GetClipboardText();
        if (s == nullptr) return std::nullopt;
        std::string out(s);
        SDL_free(s);
        return out;
    }
    bool set_text(std::string_view utf8) override { return SDL_SetClipboardText(std::string(utf8).c_str()) == 0; }
};

// Owns SDL's video subsystem for the platform's lifetime.
class SdlSession final {
public:
    ~SdlSession() { SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS); }
};

struct SdlPlatform final : Platform {
    std::unique_ptr<SdlSession> session;
    ~SdlPlatform() {
        windows.reset();
        session.reset();
    }
};

}  // namespace

std::unique_ptr<Platform> create_sdl(const Options& options, std::string& error) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        error = std::string("no display could be opened (") + SDL_GetError() + "); try --headless";
        return nullptr;
    }
    auto p = std::make_unique<SdlPlatform>();
    p->session = std::make_unique<SdlSession>();
    p->backend = Backend::Sdl;
    p->folders = user_folders();
    p->clock = options.virtual_clock ? make_virtual_clock() : make_real_clock();
    p->windows = std::make_unique<SdlWindows>();
    p->dialogs = std::make_unique<SdlDialogs>();
    p->ipc = make_posix_ipc(p->folders.runtime);
    p->clipboard = std::make_unique<SdlClipboard>();
    p->programs = make_posix_programs();
    p->store = make_file_store(p->folders.config + "/kavrin/registry");
    return p;
}

}  // namespace kv::platform
