/*
 * Wraps the platform's window, dialog, clipboard and clock services so that one shared Session
 * does one of two things. While recording, it writes every outside reading to the record file with
 * its frame step. While replaying, it hands back the readings of a parsed Record in the order they
 * were made. start_recording or start_replay installs the wrappers through wrap_services. At each
 * frame step, before_frame writes or applies the tick, and after_frame writes a picture hash once
 * start_frame_hashes has opened a hash file. finish writes the end line, closes both files and
 * drops the session. Wrappers and free functions all reach the same Session through the run's
 * ReplayState.
 */
#include "replay/session.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "core/engine_state.h"
#include "core/frame_clock.h"
#include "platform/forwarding_windows.h"
#include "replay/frame_hashes.h"

namespace kv::replay {

namespace {

using platform::Event;
using platform::EventKind;

// Off until start_recording or start_replay sets it. start_frame_hashes alone leaves it Off, so
// frame hashes can be written with no record file at all.
enum class Mode : std::uint8_t { Off, Record, Replay };

// The state of one run's recording or replay, shared by the wrapped services.
struct Session {
    // Guards the record file, writeFailed and the replayed wall readings that
    // SessionClock::wall_ms takes.
    std::mutex mutex;
    Mode mode = Mode::Off;
    std::FILE* record = nullptr;
    std::FILE* hashes = nullptr;
    // Set by any failed write or flush of either file and kept until finish, which turns it into a
    // false result. Writing goes on after a failure.
    bool writeFailed = false;
    // Each queue is consumed from the front as the matching service is called, so the n-th call
    // gets the n-th recorded reading of its kind.
    Record replay;                   // the readings still to give (replay)
    // Sized to 16 entries on first use by joystick_state and indexed by joystick number. While
    // recording it holds the last written state, so only changes reach the file.
    std::vector<JoystickReading> joystickNow;  // the last reading of each joystick
    // Only ever grows, by positive steps in before_frame, so the replayed engine clock never runs
    // backward. It is atomic because now_ms reads it without the lock.
    std::atomic<std::int64_t> clockOffset{0};  // added to the clock's readings (replay)

    ~Session() {
        if (record != nullptr) std::fclose(record);
        if (hashes != nullptr) std::fclose(hashes);
    }
    // One line of the record file (recording), under the lock.
    void write(const std::string& line) {
        std::lock_guard lock(mutex);
        if (record == nullptr) return;
        if (std::fputs(line.c_str(), record) < 0 || std::fputc('\n', record) == EOF) writeFailed = true;
    }
};

struct ReplayState {
    std::shared_ptr<Session> session;
};

// The session pointer in this one per-engine state is what every free function below checks first.
ReplayState& replay_state() {
    static EngineRecord<ReplayState> record;
    return *record;
}

// Creates the session on first use, so start_frame_hashes and start_recording share one Session
// whichever runs first.
std::shared_ptr<Session>& session_of_run() {
    std::shared_ptr<Session>& s = replay_state().session;
    if (!s) s = std::make_shared<Session>();
    return s;
}

// The frame step a reading belongs to: readings made between steps belong to the next one,
// readings made by the scripts to the step that runs them.
std::uint64_t next_step() { return frame_clock().frameCount + 1; }
// Before the first step frameCount is 0 and scripts then run as step 1; the max keeps their
// readings off step 0, which the tick line keeps for start-up. Example: frameCount 0 gives
// next_step 1 and this_step 1; frameCount 5 gives 6 and 5.
std::uint64_t this_step() { return std::max<std::uint64_t>(frame_clock().frameCount, 1); }

// Only these kinds are recorded, or held back in a replay; every other kind passes straight
// through next_event.
bool from_outside(EventKind k) {
    switch (k) {
        case EventKind::KeyDown:
        case EventKind::KeyUp:
        case EventKind::MouseMove:
        case EventKind::MouseButtonDown:
        case EventKind::MouseButtonUp:
        case EventKind::MouseWheel:
        case EventKind::FocusGained:
        case EventKind::FocusLost:
        case EventKind::Minimized:
        case EventKind::Restored:
        case EventKind::CloseRequested:
        case EventKind::DropFile:
        case EventKind::TextInput:
        case EventKind::TextEditing: return true;
        default: return false;
    }
}

// The focus the windows get as they open, before the first frame step, comes from either
// backend by itself: neither recorded nor held back.
bool opening_focus(const Event& e) {
    return frame_clock().frameCount == 0 && (e.kind == EventKind::FocusGained || e.kind == EventKind::FocusLost);
}

// ---- the wrapped services ------------------------------------------------------------

class SessionWindows final : public platform::ForwardingWindows {
public:
    SessionWindows(std::unique_ptr<platform::Windows> inner, std::shared_ptr<Session> s)
        : ForwardingWindows(std::move(inner)), s_(std::move(s)) {}

    // Popup menus are not given windows of their own in a recorded or replayed run: they are
    // drawn into window 0 and driven by its events, as in a headless run, so the record holds
    // every pointer event that reached them and a replay shows the same frames.
    bool has_popups() const override { return false; }

    // A replay answers with the pointer its events put there, not the player's.
    bool pointer_in_window(int index, int& x, int& y) override {
        // Falls back to the real pointer while recording, and in a replay until a replayed mouse
        // move or a warp has set a position.
        if (s_->mode != Mode::Replay || !pointerKnown_) return inner_->pointer_in_window(index, x, y);
        if (!inner_->is_open(index)) return false;
        // The kept position is relative to pointerWindow_; shifting it by both windows' outer
        // rects makes it relative to index. Example: kept x 10 in a window at x 100, asked for a
        // window at x 300: 10 + 100 - 300 = -190.
        const platform::Rect from = inner_->outer_rect(pointerWindow_);
        const platform::Rect to = inner_->outer_rect(index);
        x = pointerX_ + from.x - to.x;
        y = pointerY_ + from.y - to.y;
        return true;
    }
    void warp_pointer(int index, int x, int y) override {
        inner_->warp_pointer(index, x, y);
        // A warp moves the kept pointer in a replay too, so later pointer_in_window answers follow
        // it.
        keep_pointer(index, x, y);
    }

    int joystick_count() override {
        // A replay gives the recorded count, so scripts see the same joysticks whatever is plugged
        // in.
        if (s_->mode == Mode::Replay) return s_->replay.joysticks;
        const int n = inner_->joystick_count();
        s_->write(std::to_string(next_step()) + " joysticks " + std::to_string(n));
        return n;
    }
    bool joystick_state(int j, int& x, int& y, std::uint32_t& buttons) override {
        // Joystick numbers run 0 to 15, matching the 16 entries of joystickNow.
        if (j < 0 || j >= 16) return false;
        std::vector<JoystickReading>& now = s_->joystickNow;
        if (now.empty()) {
            now.resize(16);
            for (int i = 0; i < 16; ++i) now[static_cast<std::size_t>(i)].joystick = i;
        }
        JoystickReading& last = now[static_cast<std::size_t>(j)];
        if (s_->mode == Mode::Replay) {
            // Joysticks at or past the recorded count read as absent.
            if (j >= s_->replay.joysticks) return false;
            // The readings of this joystick up to the coming frame step; the last one holds.
            const std::uint64_t step = next_step();
            // The readings are scanned from the start on each call, and they are in file order, so
            // a later qualifying reading overwrites an earlier one. Example: readings at frames 3
            // and 8 with next step 5 leave the frame-3 reading. With no reading, the previous
            // values hold.
            for (const JoystickReading& r : s_->replay.joystick_readings)
                if (r.joystick == j && r.frame <= step) last = r;
            x = last.x;
            y = last.y;
            buttons = last.buttons;
            return true;
        }
        if (!inner_->joystick_state(j, x, y, buttons)) return false;
        // Only changes against the last reading are written. The first reading is compared with
        // the defaults 32767, 32767 and no buttons, so a stick at rest writes nothing until it
        // moves.
        if (x != last.x || y != last.y || buttons != last.buttons) {
            last.x = x;
            last.y = y;
            last.buttons = buttons;
            s_->write(std::to_string(next_step()) + " joystick " + std::to_string(j) + " " + std::to_string(x) + " " +
                      std::to_string(y) + " " + std::to_string(buttons));
        }
        return true;
    }

    bool next_event(Event& out) override {
        for (;;) {
            if (!inner_->next_event(out)) return false;
            // Called for every event, from outside or not, so a posted event leaves the list
            // whichever way it is returned.
            const bool posted = take_posted(out);
            // Other kinds and the opening focus go through untouched in both modes.
            if (!from_outside(out.kind) || opening_focus(out)) return true;
            if (s_->mode == Mode::Replay) {
                // The replay's own events come through post_event; the player's are ignored.
                if (!posted) continue;
                // Replayed moves set the pointer that pointer_in_window reports.
                if (out.kind == EventKind::MouseMove) keep_pointer(out.window, out.x, out.y);
                return true;
            }
            if (!posted) {
                const std::string line = input_line(next_step(), out);
                // Events that input_line cannot express come back as an empty line and are left
                // out of the record.
                if (!line.empty()) s_->write(line);
            }
            return true;
        }
    }
    // The engine's own events and those of the input feed (which records its own lines).
    void post_event(const Event& e) override {
        {
            std::lock_guard lock(postedMutex_);
            // The entry is listed before the event is handed on, so it is already there when
            // next_event meets the event. Matching uses these three fields alone.
            posted_.push_back({e.kind, e.window, e.code});
        }
        inner_->post_event(e);
    }

private:
    struct Posted {
        EventKind kind;
        int window;
        int code;
    };
    // Removes only the first matching entry, so two identical posts are matched by two arrivals.
    bool take_posted(const Event& e) {
        std::lock_guard lock(postedMutex_);
        for (auto it = posted_.begin(); it != posted_.end(); ++it) {
            if (it->kind == e.kind && it->window == e.window && it->code == e.code) {
                posted_.erase(it);
                return true;
            }
        }
        return false;
    }
    void keep_pointer(int window, int x, int y) {
        pointerKnown_ = true;
        pointerWindow_ = window;
        pointerX_ = x;
        pointerY_ = y;
    }

    std::shared_ptr<Session> s_;
    std::mutex postedMutex_;
    std::vector<Posted> posted_;
    bool pointerKnown_ = false;
    int pointerWindow_ = 0, pointerX_ = 0, pointerY_ = 0;
};

class SessionDialogs final : public platform::Dialogs {
public:
    SessionDialogs(std::unique_ptr<platform::Dialogs> inner, std::shared_ptr<Session> s)
        : inner_(std::move(inner)), s_(std::move(s)) {}

    platform::Answer message_box(std::string_view caption, std::string_view text, platform::Buttons buttons) override {
        platform::Answer a{};
        // While recorded answers remain, the box is never shown. Once they run out, the real box
        // decides and its answer goes to write, which has no file open in a replay.
        if (replayed_answer(caption, text, a)) return a;
        a = inner_->message_box(caption, text, buttons);
        s_->write(std::to_string(this_step()) + " answer " + answer_word(a));
        return a;
    }
    platform::Answer ask(std::string_view caption, std::string_view text, const platform::Question& q) override {
        platform::Answer a{};
        if (replayed_answer(caption, text, a)) return a;
        a = inner_->ask(caption, text, q);
        s_->write(std::to_string(this_step()) + " answer " + answer_word(a));
        return a;
    }
    bool input_text(std::string_view caption, std::string_view text, std::string_view initial,
                    std::string& answer) override {
        if (s_->mode == Mode::Replay) {
            std::deque<std::optional<std::string>>& q = s_->replay.dialog_texts;
            if (!q.empty()) {
                platform::write_stderr_line("input (replayed): " + std::string(caption) + ": " + std::string(text));
                const std::optional<std::string> t = std::move(q.front());
                q.pop_front();
                // A refused dialog leaves answer as the caller passed it.
                if (t) answer = *t;
                return t.has_value();
            }
            platform::write_stderr_line("kavrin: the record holds no answer for this input dialog");
            // With no recorded answer left, the real dialog decides, and its answer is not
            // written.
            return inner_->input_text(caption, text, initial, answer);
        }
        const bool ok = inner_->input_text(caption, text, initial, answer);
        // OK writes the text escaped, so line breaks and backslashes stay on one record line; a
        // refusal writes no text.
        s_->write(std::to_string(this_step()) + (ok ? " dialog-text " + escape_text(answer) : std::string(" dialog-refused")));
        return ok;
    }
    bool error_dialog(std::string_view caption, std::string_view text, int code, bool edit_button,
                      bool edit_enabled) override {
        if (s_->mode == Mode::Replay) {
            std::deque<bool>& q = s_->replay.error_edits;
            if (!q.empty()) {
                platform::write_stderr_line("error " + std::to_string(code) + " (replayed): " + std::string(text));
                const bool edit = q.front();
                q.pop_front();
                return edit;
            }
            // Past the recorded answers, the real error dialog decides.
            return inner_->error_dialog(caption, text, code, edit_button, edit_enabled);
        }
        const bool edit = inner_->error_dialog(caption, text, code, edit_button, edit_enabled);
        s_->write(std::to_string(this_step()) + " error-dialog " + (edit ? "edit" : "close"));
        return edit;
    }

private:
    // The next recorded answer of a message box; false (after a note) when the record has none.
    bool replayed_answer(std::string_view caption, std::string_view text, platform::Answer& a) {
        if (s_->mode != Mode::Replay) return false;
        std::deque<platform::Answer>& q = s_->replay.answers;
        if (q.empty()) {
            platform::write_stderr_line("kavrin: the record holds no answer for this message box");
            return false;
        }
        platform::write_stderr_line("message (replayed): " + std::string(caption) + ": " + std::string(text));
        // message_box and ask share this one queue, taken in call order.
        a = q.front();
        q.pop_front();
        return true;
    }

    std::unique_ptr<platform::Dialogs> inner_;
    std::shared_ptr<Session> s_;
};

class SessionClipboard final : public platform::Clipboard {
public:
    SessionClipboard(std::unique_ptr<platform::Clipboard> inner, std::shared_ptr<Session> s)
        : inner_(std::move(inner)), s_(std::move(s)) {}
    std::optional<std::string> get_text() override {
        if (s_->mode == Mode::Replay) {
            std::deque<std::optional<std::string>>& q = s_->replay.clipboards;
            // Once the queue is used up, the real clipboard answers.
            if (q.empty()) return inner_->get_text();
            std::optional<std::string> t = std::move(q.front());
            q.pop_front();
            return t;
        }
        std::optional<std::string> t = inner_->get_text();
        s_->write(std::to_string(this_step()) + (t ? " clipboard " + escape_text(*t) : std::string(" clipboard-empty")));
        return t;
    }
    // Writes pass through unrecorded: only what the scripts read can change the run.
    bool set_text(std::string_view utf8) override { return inner_->set_text(utf8); }

private:
    std::unique_ptr<platform::Clipboard> inner_;
    std::shared_ptr<Session> s_;
};

class SessionClock final : public platform::Clock {
public:
    SessionClock(std::unique_ptr<platform::Clock> inner, std::shared_ptr<Session> s)
        : inner_(std::move(inner)), s_(std::move(s)) {}
    std::uint32_t now_ms() override {
        // The sum is taken in uint32, so it wraps as the counter itself does. While recording the
        // offset stays 0.
        return inner_->now_ms() + static_cast<std::uint32_t>(s_->clockOffset.load(std::memory_order_relaxed));
    }
    void sleep_ms(std::uint32_t ms) override { inner_->sleep_ms(ms); }
    void set_advance_listener(void (*fn)(void*), void* context) override { inner_->set_advance_listener(fn, context); }
    bool is_virtual() const override { return inner_->is_virtual(); }
    std::int64_t wall_ms() override {
        if (s_->mode == Mode::Replay) {
            std::lock_guard lock(s_->mutex);
            std::deque<std::int64_t>& q = s_->replay.walls;
            // Past the recorded readings the last one holds, so the replay stays the same.
            if (q.empty()) return lastWall_;
            lastWall_ = q.front();
            if (q.size() > 1) q.pop_front();
            else q.clear();
            return lastWall_;
        }
        const std::int64_t ms = inner_->wall_ms();
        // Written against this_step, because scripts read the wall clock while a step runs.
        s_->write(std::to_string(this_step()) + " wall " + std::to_string(ms));
        return ms;
    }

private:
    std::unique_ptr<platform::Clock> inner_;
    std::shared_ptr<Session> s_;
    // Zero until the first replayed wall reading, so a replay with no wall lines answers 0.
    std::int64_t lastWall_ = 0;
};

// Each wrapper takes ownership of the service it replaces, and all four share s. The platform's
// other services stay as they were.
void wrap_services(platform::Platform& p, const std::shared_ptr<Session>& s) {
    p.windows = std::make_unique<SessionWindows>(std::move(p.windows), s);
    p.dialogs = std::make_unique<SessionDialogs>(std::move(p.dialogs), s);
    p.clipboard = std::make_unique<SessionClipboard>(std::move(p.clipboard), s);
    p.clock = std::make_unique<SessionClock>(std::move(p.clock), s);
}

}  // namespace

// Builds the --input line for an event; an empty result means the event is not recorded. Example:
// a move to (40, 12) in window 2 before step 7 gives "7 mouse 40 12 2". In window 0 the window
// number is left out.
std::string input_line(std::uint64_t frame, const Event& e) {
    std::string n = std::to_string(frame) + " ";
    const std::string w = std::to_string(e.window);
    switch (e.kind) {
        case EventKind::KeyDown: return n + "key " + std::to_string(e.code) + " down";
        case EventKind::KeyUp: return n + "key " + std::to_string(e.code) + " up";
        case EventKind::MouseButtonDown: return n + "button " + std::to_string(e.code) + " down";
        case EventKind::MouseButtonUp: return n + "button " + std::to_string(e.code) + " up";
        case EventKind::MouseMove:
            return n + "mouse " + std::to_string(e.x) + " " + std::to_string(e.y) + (e.window != 0 ? " " + w : "");
        case EventKind::MouseWheel: return n + "wheel " + std::to_string(e.y);
        case EventKind::FocusGained: return n + "focus " + w;
        // Any loss of focus is written as "focus none", whatever window it names.
        case EventKind::FocusLost: return n + "focus none";
        case EventKind::CloseRequested: return n + "close " + w;
        case EventKind::Minimized: return n + "minimize " + w;
        case EventKind::Restored: return n + "restore " + w;
        // A dropped path that is empty or holds a line break cannot stand as one line and is not
        // recorded.
        case EventKind::DropFile: return e.text.empty() || e.text.find('\n') != std::string::npos ? "" : n + "drop " + e.text;
        // Typed text is the rest of its line; an input method never commits a line break (Enter
        // comes as a key), so one is left out rather than cut the line.
        case EventKind::TextInput:
        case EventKind::TextEditing: {
            std::string t;
            for (char c : e.text)
                if (c != '\n' && c != '\r') t += c;
            // Typed text that is empty after removing line breaks is dropped, but an empty compose
            // line is still written.
            if (e.kind == EventKind::TextInput && t.empty()) return {};
            return n + (e.kind == EventKind::TextInput ? "text " : "compose ") + t;
        }
        default: return {};
    }
}

bool start_recording(platform::Platform& p, const std::string& path, std::string& problem) {
    std::shared_ptr<Session>& s = session_of_run();
    // The file is opened before the mode changes, so a failed open leaves the mode Off and the
    // services unwrapped.
    s->record = std::fopen(path.c_str(), "wb");
    if (s->record == nullptr) {
        problem = "cannot be written";
        return false;
    }
    s->mode = Mode::Record;
    // The header comes first. The comment line after it starts with '#', which parse_record
    // ignores.
    s->write(record_header());
    s->write("# recorded by kavrin: the frame step, then what came from outside (docs/formats.md)");
    wrap_services(p, s);
    return true;
}

void start_replay(platform::Platform& p, Record record) {
    std::shared_ptr<Session>& s = session_of_run();
    s->mode = Mode::Replay;
    s->replay = std::move(record);
    wrap_services(p, s);
}

bool start_frame_hashes(const std::string& path, std::string& problem) {
    std::shared_ptr<Session>& s = session_of_run();
    s->hashes = std::fopen(path.c_str(), "wb");
    if (s->hashes == nullptr) {
        problem = "cannot be written";
        return false;
    }
    // A failed header write is kept for finish rather than reported here.
    if (std::fprintf(s->hashes, "%s\n", frame_hash_header().c_str()) < 0) s->writeFailed = true;
    return true;
}

bool recording() {
    const std::shared_ptr<Session>& s = replay_state().session;
    return s && s->mode == Mode::Record;
}

bool replaying() {
    const std::shared_ptr<Session>& s = replay_state().session;
    return s && s->mode == Mode::Replay;
}

void note_input_line(std::string_view line) {
    const std::shared_ptr<Session>& s = replay_state().session;
    // Empty lines are ignored, and so is any call made while not recording.
    if (s && s->mode == Mode::Record && !line.empty()) s->write(std::string(line));
}

void before_frame(std::uint64_t frame) {
    const std::shared_ptr<Session>& s = replay_state().session;
    // Nothing happens before the platform exists, or when only frame hashes are being written.
    if (!s || s->mode == Mode::Off || engine().os == nullptr) return;
    platform::Clock& clock = *engine().os->clock;
    if (s->mode == Mode::Record) {
        // now_ms goes through the wrapper, but while recording the offset is 0, so this is the
        // backend's reading.
        s->write(std::to_string(frame) + " tick " + std::to_string(clock.now_ms()));
        std::lock_guard lock(s->mutex);
        // Flushing at every step means a run that stops abruptly leaves a record up to the last
        // step begun.
        if (s->record != nullptr && std::fflush(s->record) != 0) s->writeFailed = true;
        return;
    }
    // The clock moves forward to the recorded reading; it never goes back.
    const auto it = s->replay.ticks.find(frame);
    // A step with no tick line leaves the clock alone.
    if (it == s->replay.ticks.end()) return;
    // The difference is taken in uint32 and read as signed, so it stays small across a counter
    // wrap. Example: recorded 5 against now 4294967290 gives 11. A replay already ahead gets a
    // negative value, which is ignored.
    const auto ahead = static_cast<std::int32_t>(it->second - clock.now_ms());
    if (ahead > 0) s->clockOffset.fetch_add(ahead, std::memory_order_relaxed);
}

void after_frame(std::uint64_t frame, const std::uint32_t* bgra, int width, int height) {
    const std::shared_ptr<Session>& s = replay_state().session;
    if (!s || s->hashes == nullptr) return;
    FrameHash h;
    h.frame = frame;
    // Without a picture, the hash is taken of a 0 by 0 image, so every step still gets a line.
    h.width = bgra != nullptr ? width : 0;
    h.height = bgra != nullptr ? height : 0;
    h.hash = picture_hash(bgra, h.width, h.height);
    if (std::fprintf(s->hashes, "%s\n", frame_hash_line(h).c_str()) < 0) s->writeFailed = true;
}

bool finish(std::uint64_t last_frame, std::string& problem) {
    std::shared_ptr<Session>& s = replay_state().session;
    if (!s) return true;
    // The end line is written before the lock is taken, because write takes the same mutex.
    if (s->mode == Mode::Record) s->write("end " + std::to_string(last_frame));
    std::unique_lock lock(s->mutex);
    bool ok = !s->writeFailed;
    if (s->record != nullptr) {
        // fclose runs even after a write failure, and its result is joined to ok.
        ok = std::fclose(s->record) == 0 && ok;
        s->record = nullptr;
    }
    if (s->hashes != nullptr) {
        ok = std::fclose(s->hashes) == 0 && ok;
        s->hashes = nullptr;
    }
    if (!ok) problem = "the record or frame hash file could not be written completely";
    // The lock is released before reset, which may destroy the Session and its mutex with it.
    lock.unlock();
    s.reset();
    return ok;
}

}  // namespace kv::replay
