// Headless backend: no display and a sound output of its own (no device). Windows are records that
// keep the last presented picture; message boxes and the error dialog become
// one line on stderr each and are answered from the options.
#include <deque>
#include <mutex>

#include "platform/platform.h"
#include "platform/platform_impl.h"

namespace kv::platform {

namespace {

// Keeps a message on one stderr line: each LF becomes a backslash and 'n', and each CR is dropped.
// For example, "a\r\nb" becomes the four characters a\nb.
std::string escape_newlines(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') continue;
        else out += c;
    }
    return out;
}

}  // namespace

// Uses the same "message: caption: text" line as HeadlessDialogs::message_box below.
void write_unshown_message(std::string_view caption, std::string_view text) {
    write_stderr_line("message: " + escape_newlines(caption) + ": " + escape_newlines(text));
}

// The caption is not written. For example, code 5 with "disk full" gives "error 5: disk full".
void write_unshown_error(std::string_view, std::string_view text, int code) {
    write_stderr_line("error " + std::to_string(code) + ": " + escape_newlines(text));
}

namespace {

// Window records live in fixed slots indexed 0 to kMaxWindows - 1. open, close, present, shape,
// drag test and the event queue take mutex_. The slot() accessors and the pointer fields are used
// without it.
class HeadlessWindows final : public Windows {
public:
    // A desktop of one 1920 x 1080 display; windows are records with a client
    // rectangle on it. A posted MouseMove also moves the pointer there, so
    // headless input drives the same pointer the engine samples.
    static constexpr int kDesktopW = 1920;
    static constexpr int kDesktopH = 1080;

    // keep_pictures decides whether present copies pixels. screenshot fails without it, so runs
    // that do not need pictures skip a copy per frame.
    explicit HeadlessWindows(bool keep_pictures) : keepPictures_(keep_pictures) {}

    bool open(int index, const WindowDesc& desc) override {
        if (index < 0 || index >= kMaxWindows) return false;
        std::lock_guard lock(mutex_);
        Slot& s = slots_[index];
        // Reopening resets the whole slot, so nothing of an earlier window in it remains.
        s = Slot{};
        s.open = true;
        s.title = desc.title;
        s.visible = desc.visible;
        s.w = desc.width;
        s.h = desc.height;
        // kCentered centres on the desktop. An 800 x 600 window gets x = (1920 - 800) / 2 = 560
        // and y = (1080 - 600) / 2 = 240.
        s.x = desc.x == kCentered ? (kDesktopW - desc.width) / 2 : desc.x;
        s.y = desc.y == kCentered ? (kDesktopH - desc.height) / 2 : desc.y;
        pictures_[index] = Picture{};
        // The game window has the focus from the start, as a newly created window would.
        if (index == 0) events_.push_back({EventKind::FocusGained, 0, 0, 0, 0, {}});
        return true;
    }
    void close(int index) override {
        if (index < 0 || index >= kMaxWindows) return;
        std::lock_guard lock(mutex_);
        // Only marks the slot closed. Its other fields and its picture stay until the next open
        // resets them.
        slots_[index].open = false;
    }
    bool is_open(int index) const override {
        if (index < 0 || index >= kMaxWindows) return false;
        std::lock_guard lock(mutex_);
        return slots_[index].open;
    }
    void set_title(int index, std::string_view utf8) override {
        if (Slot* s = slot(index)) s->title = std::string(utf8);
    }
    void set_visible(int index, bool visible) override {
        if (Slot* s = slot(index)) s->visible = visible;
    }
    void present(int index, const std::uint32_t* bgra, int width, int height, int x, int y) override {
        // An out-of-range index or a negative size is ignored. When pictures are kept, bgra must
        // hold width * height pixels.
        if (index < 0 || index >= kMaxWindows || width < 0 || height < 0) return;
        std::lock_guard lock(mutex_);
        Picture& p = pictures_[index];
        p.width = width;
        p.height = height;
        if (keepPictures_)
            p.pixels.assign(bgra, bgra + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        // Counts every present, whether or not pixels are kept.
        ++p.presents;
        slots_[index].present_x = x;
        slots_[index].present_y = y;
    }
    bool screenshot(int index, std::vector<std::uint32_t>& bgra, int& width, int& height) override {
        // Without kept pictures there is nothing to return. A closed window still returns its last
        // picture.
        if (index < 0 || index >= kMaxWindows || !keepPictures_) return false;
        std::lock_guard lock(mutex_);
        bgra = pictures_[index].pixels;
        width = pictures_[index].width;
        height = pictures_[index].height;
        return true;
    }
    bool client_size(int index, int& width, int& height) override {
        // Goes through slot(), so a closed window fails here.
        Slot* s = slot(index);
        if (s == nullptr) return false;
        width = s->w;
        height = s->h;
        return true;
    }
    Rect outer_rect(int index) override {
        Slot* s = slot(index);
        return s != nullptr ? Rect{s->x, s->y, s->w, s->h} : Rect{};
    }
    void set_position(int index, int x, int y) override {
        if (Slot* s = slot(index)) {
            s->x = x;
            s->y = y;
        }
    }
    void set_client_size(int index, int width, int height) override {
        Slot* s = slot(index);
        // Sizes of zero or less are ignored. An accepted size queues a Resized event, as a real
        // window would report one.
        if (s == nullptr || width <= 0 || height <= 0) return;
        s->w = width;
        s->h = height;
        queue({EventKind::Resized, index, 0, width, height});
    }
    void set_resizable(int, bool) override {}
    void set_state(int index, WindowState state) override {
        if (Slot* s = slot(index)) s->state = state;
    }
    WindowState state(int index) override {
        Slot* s = slot(index);
        return s != nullptr ? s->state : WindowState::Normal;
    }
    void raise(int) override {}
    // Resized is queued for every accepted call, even when the rectangle did not change. In full
    // screen the client sits at 0,0, desktop-sized unless ModeFullScreen names a mode: 1280 x 720
    // then gives a 1280 x 720 client.
    bool set_screen_mode(int index, ScreenMode mode, const DisplayMode& display_mode) override {
        Slot* s = slot(index);
        if (s == nullptr) return false;
        if (mode == ScreenMode::Windowed) {
            // Windowed to windowed keeps the current rectangle. saved is only restored after a
            // full-screen mode has been in effect.
            if (s->mode != ScreenMode::Windowed) {
                s->x = s->saved.x;
                s->y = s->saved.y;
                s->w = s->saved.width;
                s->h = s->saved.height;
            }
        } else {
            // Only a switch away from windowed saves the rectangle, so moving between two
            // full-screen modes keeps the windowed one.
            if (s->mode == ScreenMode::Windowed) s->saved = Rect{s->x, s->y, s->w, s->h};
            s->x = 0;
            s->y = 0;
            bool own = mode == ScreenMode::ModeFullScreen && display_mode.width > 0;
            s->w = own ? display_mode.width : kDesktopW;
            s->h = own ? display_mode.height : kDesktopH;
        }
        s->mode = mode;
        queue({EventKind::Resized, index, 0, s->w, s->h});
        return true;
    }
    std::vector<Rect> displays() override { return {Rect{0, 0, kDesktopW, kDesktopH}}; }
    int display_of(int) override { return 0; }
    std::vector<DisplayMode> display_modes(int display) override {
        if (display != 0) return {};
        // A fixed list of six modes, offered for display 0 only.
        return {{1920, 1080, 32, 60}, {1600, 900, 32, 60}, {1280, 1024, 32, 60}, {1280, 720, 32, 60},
                {1024, 768, 32, 60},  {800, 600, 32, 60}};
    }
    void flash(int index, FlashMode mode) override {
        Slot* s = slot(index);
        if (s == nullptr) return;
        if (mode == FlashMode::Briefly) ++s->flashes;
        // Every call sets flashing to whether the mode is UntilFocused, so a Briefly flash also
        // clears it.
        s->flashing = mode == FlashMode::UntilFocused;
    }
    // Every headless window can be shaped: the mask is kept for tests to look at.
    bool set_shape(int index, const std::uint8_t* mask, int width, int height) override {
        // mask must hold width * height bytes. They are copied, so the caller's buffer may go away
        // afterwards.
        if (mask == nullptr || width <= 0 || height <= 0) return false;
        std::lock_guard lock(mutex_);
        if (index < 0 || index >= kMaxWindows || !slots_[index].open) return false;
        Slot& s = slots_[index];
        s.shape.assign(mask, mask + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        s.shape_w = width;
        s.shape_h = height;
        return true;
    }
    // The test is called later from next_event, outside the lock.
    bool set_drag_test(int index, DragTest test) override {
        std::lock_guard lock(mutex_);
        if (index < 0 || index >= kMaxWindows || !slots_[index].open) return false;
        slots_[index].drag = test;
        return true;
    }
    bool pointer_in_window(int index, int& x, int& y) override {
        Slot* s = slot(index);
        if (s == nullptr) return false;
        // The position is relative to the window's outer x and y. It may be negative or beyond the
        // size when the pointer is outside the window.
        x = cursor_x_ - s->x;
        y = cursor_y_ - s->y;
        return true;
    }
    void warp_pointer(int index, int x, int y) override {
        if (Slot* s = slot(index)) {
            // Turns window coordinates into desktop ones. Nothing happens for a closed window.
            cursor_x_ = s->x + x;
            cursor_y_ = s->y + y;
        }
    }
    void show_cursor(bool visible) override { cursor_shown_ = visible; }
    bool cursor_shown() override { return cursor_shown_; }
    void set_system_cursor(CursorShape) override {}
    bool set_image_cursor(const std::uint32_t* bgra, int width, int height, int hot_x, int hot_y) override {
        if (bgra == nullptr || width <= 0 || height <= 0) return false;
        std::lock_guard lock(mutex_);
        // The image is copied, so the caller's buffer need not outlive the call.
        cursor_.assign(bgra, bgra + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        cursor_w_ = width;
        cursor_h_ = height;
        cursor_hot_x_ = hot_x;
        cursor_hot_y_ = hot_y;
        return true;
    }
    int joystick_count() override { return 0; }
    bool joystick_state(int, int&, int&, std::uint32_t&) override { return false; }

    bool has_event() override {
        std::lock_guard lock(mutex_);
        return !events_.empty();
    }
    // A left press is first offered to the window's drag test, while the engine takes
    // its events, as the system does with a real press: a press that becomes a drag is
    // counted, not delivered.
    bool next_event(Event& out) override {
        // A press taken as a drag is counted, and the next event is tried. A call returns false
        // only when the queue is empty.
        for (;;) {
            DragTest test = nullptr;
            {
                std::lock_guard lock(mutex_);
                if (events_.empty()) return false;
                out = events_.front();
                events_.pop_front();
                // Only a left press (code 1) into an open window is offered to that window's test.
                if (out.kind == EventKind::MouseButtonDown && out.code == 1 && out.window >= 0 &&
                    out.window < kMaxWindows && slots_[out.window].open)
                    test = slots_[out.window].drag;
            }
            if (test == nullptr) return true;
            // Asked outside the lock: the test reads engine state, which may ask the windows again.
            if (!test(out.window, out.x, out.y)) return true;
            std::lock_guard lock(mutex_);
            // out.window was checked to be in range before the test was taken.
            ++slots_[out.window].drags;
        }
    }
    void post_event(const Event& e) override {
        std::lock_guard lock(mutex_);
        Event ev = e;
        // Events naming a window outside the range are queued as they are.
        if (ev.window >= 0 && ev.window < kMaxWindows) {
            const Slot& s = slots_[ev.window];
            if (ev.kind == EventKind::MouseMove) {
                // For example, a window at 560,240 and a move to 10,20 puts the pointer at 570,260
                // on the desktop.
                cursor_x_ = s.x + ev.x;
                cursor_y_ = s.y + ev.y;
            }
            // A press happens where the pointer is.
            if (ev.kind == EventKind::MouseButtonDown || ev.kind == EventKind::MouseButtonUp) {
                // A button event's own coordinates are replaced by the current pointer, made
                // relative to the window.
                ev.x = cursor_x_ - s.x;
                ev.y = cursor_y_ - s.y;
            }
        }
        events_.push_back(std::move(ev));
    }
    void cursor_position(int& x, int& y) override {
        x = cursor_x_;
        y = cursor_y_;
    }
    DesktopInfo desktop() override { return {}; }
    bool activate_instance(std::string_view) override { return false; }

    // Returns a pointer into the array without taking the lock. It stays valid as long as this
    // object does.
    const Picture* picture(int index) const {
        if (index < 0 || index >= kMaxWindows) return nullptr;
        return &pictures_[index];
    }
    // A copy made under the lock. An out-of-range index gives a default view.
    HeadlessView view(int index) {
        HeadlessView v;
        if (index < 0 || index >= kMaxWindows) return v;
        std::lock_guard lock(mutex_);
        const Slot& s = slots_[index];
        v.present_x = s.present_x;
        v.present_y = s.present_y;
        v.mode = s.mode;
        v.visible = s.visible;
        v.title = s.title;
        v.flashes = s.flashes;
        v.flashing = s.flashing;
        v.shape = s.shape;
        v.shape_width = s.shape_w;
        v.shape_height = s.shape_h;
        v.drags = s.drags;
        v.cursor = cursor_;
        v.cursor_width = cursor_w_;
        v.cursor_height = cursor_h_;
        v.cursor_hot_x = cursor_hot_x_;
        v.cursor_hot_y = cursor_hot_y_;
        return v;
    }

private:
    struct Slot {
        bool open = false;
        bool visible = false;
        std::string title;
        int x = 0, y = 0, w = 0, h = 0;
        int present_x = 0, present_y = 0;
        ScreenMode mode = ScreenMode::Windowed;
        WindowState state = WindowState::Normal;
        // The windowed rectangle, kept while a full-screen mode is in effect.
        Rect saved;
        int flashes = 0;
        bool flashing = false;
        std::vector<std::uint8_t> shape;
        int shape_w = 0, shape_h = 0;
        DragTest drag = nullptr;
        // Presses that the drag test took instead of delivering them.
        int drags = 0;
    };
    // The slot of an open window (the engine calls these from one thread).
    Slot* slot(int index) {
        if (index < 0 || index >= kMaxWindows || !slots_[index].open) return nullptr;
        return &slots_[index];
    }
    // Callers must not hold mutex_, which is not recursive. Callers that go through slot() do not.
    void queue(Event e) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
    }

    mutable std::mutex mutex_;
    Slot slots_[kMaxWindows];
    Picture pictures_[kMaxWindows];  // pixels only with keepPictures_
    bool keepPictures_;
    std::deque<Event> events_;
    // The pointer starts at 400,300 in desktop coordinates.
    int cursor_x_ = 400, cursor_y_ = 300;
    bool cursor_shown_ = true;
    std::vector<std::uint32_t> cursor_;
    int cursor_w_ = 0, cursor_h_ = 0, cursor_hot_x_ = 0, cursor_hot_y_ = 0;
};

// Each dialog writes one stderr line and answers at once from the run's answer and text.
class HeadlessDialogs final : public Dialogs {
public:
    HeadlessDialogs(Answer answer, std::optional<std::string> text) : answer_(answer), text_(std::move(text)) {}
    Answer message_box(std::string_view caption, std::string_view text, Buttons buttons) override {
        write_stderr_line("message: " + escape_newlines(caption) + ": " + escape_newlines(text));
        // An Ok-only box answers Ok. Other boxes answer No only for Answer::No, and Yes otherwise,
        // including for Cancel.
        if (buttons == Buttons::Ok) return Answer::Ok;
        return answer_ == Answer::No ? Answer::No : Answer::Yes;
    }
    // The --answer of the run, fitted to the buttons the box has.
    Answer ask(std::string_view caption, std::string_view text, const Question& q) override {
        write_stderr_line("message: " + escape_newlines(caption) + ": " + escape_newlines(text));
        const bool no = answer_ == Answer::No, cancel = answer_ == Answer::Cancel;
        switch (q.buttons) {
            case Buttons::Ok: return Answer::Ok;
            case Buttons::OkCancel: return no || cancel ? Answer::Cancel : Answer::Ok;
            case Buttons::YesNo: return no || cancel ? Answer::No : Answer::Yes;
            // For example, No gives No, Cancel gives Cancel, and anything else gives Yes.
            case Buttons::YesNoCancel: return cancel ? Answer::Cancel : no ? Answer::No : Answer::Yes;
        }
        // Reached only for a Buttons value outside the four cases above.
        return Answer::Ok;
    }
    bool input_text(std::string_view caption, std::string_view text, std::string_view initial,
                    std::string& answer) override {
        write_stderr_line("input: " + escape_newlines(caption) + ": " + escape_newlines(text));
        // Always accepts, with the given text or else the initial one, whatever the answer is.
        answer = text_ ? *text_ : std::string(initial);
        return true;
    }
    // The edit dialog: --answer cancel or no presses Cancel; otherwise OK with the
    // --answer-text (the initial text without one).
    bool answer_text(std::string_view caption, std::string_view initial, std::string& answer) override {
        write_stderr_line("edit: " + escape_newlines(caption));
        if (answer_ == Answer::Cancel || answer_ == Answer::No) return false;
        answer = text_ ? *text_ : std::string(initial);
        return true;
    }
    // File and folder dialogs answer the --answer-text (nothing chosen without one, or
    // with --answer cancel or no).
    std::string choose_path(const PathRequest& request) override {
        write_stderr_line(std::string(request.kind == PathKind::Folder ? "folder dialog: " : "file dialog: ") +
                          escape_newlines(request.title));
        if (answer_ == Answer::Cancel || answer_ == Answer::No || !text_) return {};
        return *text_;
    }
    // Writes the line and returns false. The caption and both flags are not used.
    bool error_dialog(std::string_view, std::string_view text, int code, bool, bool) override {
        write_stderr_line("error " + std::to_string(code) + ": " + escape_newlines(text));
        return false;
    }

private:
    Answer answer_;
    std::optional<std::string> text_;
};

// Text stays inside the process. get_text is empty until the first set_text.
class MemoryClipboard final : public Clipboard {
public:
    std::optional<std::string> get_text() override {
        std::lock_guard lock(mutex_);
        return text_;
    }
    bool set_text(std::string_view utf8) override {
        std::lock_guard lock(mutex_);
        text_ = std::string(utf8);
        return true;
    }

private:
    std::mutex mutex_;
    std::optional<std::string> text_;
};

}  // namespace

// Builds a headless platform: user folders, IPC, programs and a file store as on a desktop run,
// together with the headless windows, dialogs, clipboard and clock-paced audio.
std::unique_ptr<Platform> create_headless(const Options& options) {
    auto p = std::make_unique<Platform>();
    p->backend = Backend::Headless;
    p->folders = user_folders();
    p->clock = options.virtual_clock ? make_virtual_clock() : make_real_clock();
    p->windows = std::make_unique<HeadlessWindows>(options.keep_presented_pictures);
    p->dialogs = std::make_unique<HeadlessDialogs>(options.headless_answer, options.headless_text);
    p->ipc = make_posix_ipc(p->folders.runtime);
    p->clipboard = std::make_unique<MemoryClipboard>();
    p->programs = make_posix_programs();
    p->store = make_file_store(p->folders.config + "/kavrin/registry");
    // The audio is given the clock made above, so the clock has to be created first.
    p->audio = make_clocked_audio(*p->clock);
    return p;
}

// Windows wrapped for recorded play are not the headless records themselves: no view then.
const Picture* headless_picture(const Platform& p, int window) {
    // The returned picture is read without the lock and points into the windows object owned by p.
    const auto* w = dynamic_cast<const HeadlessWindows*>(p.windows.get());
    return w != nullptr ? w->picture(window) : nullptr;
}

HeadlessView headless_view(const Platform& p, int window) {
    // Returns a copy, so the view stays usable after later calls change the window.
    auto* w = dynamic_cast<HeadlessWindows*>(p.windows.get());
    return w != nullptr ? w->view(window) : HeadlessView{};
}

}  // namespace kv::platform
