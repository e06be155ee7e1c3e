// Headless backend: no display and no sound device. Windows are records that
// keep the last presented picture; message boxes and the error dialog become
// one line on stderr each and are answered from the options.
#include <deque>
#include <mutex>

#include "platform/platform.h"
#include "platform/platform_impl.h"

namespace kv::platform {

namespace {

std::string escape_newlines(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') continue;
        else out += c;
    }
    return out;
}

class HeadlessWindows final : public Windows {
public:
    bool open(int index, const WindowDesc& desc) override {
        if (index < 0 || index >= kMaxWindows) return false;
        std::lock_guard lock(mutex_);
        open_[index] = true;
        titles_[index] = desc.title;
        return true;
    }
    void close(int index) override {
        if (index < 0 || index >= kMaxWindows) return;
        std::lock_guard lock(mutex_);
        open_[index] = false;
    }
    bool is_open(int index) const override {
        if (index < 0 || index >= kMaxWindows) return false;
        std::lock_guard lock(mutex_);
        return open_[index];
    }
    void set_title(int index, std::string_view utf8) override {
        if (index < 0 || index >= kMaxWindows) return;
        std::lock_guard lock(mutex_);
        titles_[index] = std::string(utf8);
    }
    void set_visible(int, bool) override {}
    void present(int index, const std::uint32_t* bgra, int width, int height) override {
        if (index < 0 || index >= kMaxWindows || width < 0 || height < 0) return;
        std::lock_guard lock(mutex_);
        Picture& p = pictures_[index];
        p.width = width;
        p.height = height;
        p.pixels.assign(bgra, bgra + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        ++p.presents;
    }
    bool has_event() override {
        std::lock_guard lock(mutex_);
        return !events_.empty();
    }
    bool next_event(Event& out) override {
        std::lock_guard lock(mutex_);
        if (events_.empty()) return false;
        out = events_.front();
        events_.pop_front();
        return true;
    }
    void post_event(const Event& e) override {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
    }
    void cursor_position(int& x, int& y) override {
        x = 400;
        y = 300;
    }
    DesktopInfo desktop() override { return {}; }
    bool activate_instance(std::string_view) override { return false; }

    const Picture* picture(int index) const {
        if (index < 0 || index >= kMaxWindows) return nullptr;
        return &pictures_[index];
    }

private:
    mutable std::mutex mutex_;
    bool open_[kMaxWindows]{};
    std::string titles_[kMaxWindows];
    Picture pictures_[kMaxWindows];
    std::deque<Event> events_;
};

class HeadlessDialogs final : public Dialogs {
public:
    explicit HeadlessDialogs(Answer answer) : answer_(answer) {}
    Answer message_box(std::string_view caption, std::string_view text, Buttons buttons) override {
        write_stderr_line("message: " + escape_newlines(caption) + ": " + escape_newlines(text));
        if (buttons == Buttons::Ok) return Answer::Ok;
        return answer_ == Answer::No ? Answer::No : Answer::Yes;
    }
    bool error_dialog(std::string_view, std::string_view text, int code, bool, bool) override {
        write_stderr_line("error " + std::to_string(code) + ": " + escape_newlines(text));
        return false;
    }

private:
    Answer answer_;
};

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

std::unique_ptr<Platform> create_headless(const Options& options) {
    auto p = std::make_unique<Platform>();
    p->backend = Backend::Headless;
    p->folders = user_folders();
    p->clock = options.virtual_clock ? make_virtual_clock() : make_real_clock();
    p->windows = std::make_unique<HeadlessWindows>();
    p->dialogs = std::make_unique<HeadlessDialogs>(options.headless_answer);
    p->ipc = make_posix_ipc(p->folders.runtime);
    p->clipboard = std::make_unique<MemoryClipboard>();
    p->programs = make_posix_programs();
    p->store = make_file_store(p->folders.config + "/kavrin/registry");
    return p;
}

const Picture* headless_picture(const Platform& p, int window) {
    if (p.backend != Backend::Headless) return nullptr;
    return static_cast<const HeadlessWindows*>(p.windows.get())->picture(window);
}

}  // namespace kv::platform
