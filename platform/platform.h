#pragma once
// The engine's view of the operating system: a handful of small services in
// the engine's own terms. Two backends exist: SDL2 (real windows) and headless
// (no display, no audio device; keeps the last picture of every window so
// tests can look at it). Only this folder includes SDL or POSIX headers.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

// ---- clock ---------------------------------------------------------------
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a monotonic clock, wrapping at 2^32 like the engine's timer.
    virtual std::uint32_t now_ms() = 0;
    virtual void sleep_ms(std::uint32_t ms) = 0;
    // The virtual clock calls `fn(context)` after every advance, on the thread that slept
    // (the sound thread keeps in step with it). Real clocks ignore it.
    virtual void set_advance_listener(void (*fn)(void*), void* context) {
        (void)fn;
        (void)context;
    }
    virtual bool is_virtual() const { return false; }
    // The wall clock in milliseconds since 1970 (UTC): dates and the start time the
    // scripts see. Both clocks read the system's.
    virtual std::int64_t wall_ms();
};

// ---- windows and events ----------------------------------------------------
constexpr int kMaxWindows = 4;
constexpr int kMaxPopups = 8;  // popup menu windows open at once (a menu and its submenus)

enum class EventKind : std::uint8_t {
    CloseRequested,  // the user (or the engine) asked to close a window
    Quit,            // the quit message: ends the message loop; `code` is the exit code
    FocusGained,
    FocusLost,
    Minimized,
    Restored,
    KeyDown,
    KeyUp,
    MouseMove,
    MouseButtonDown,
    MouseButtonUp,
    MouseWheel,
    Exposed,
    Resized,     // x, y: the new client size in pixels
    Moved,       // x, y: the new position of the window on the desktop
    Maximized,
    DropFile,    // text: the dropped path (UTF-8); folders end in '/'
    TextInput,   // text: characters typed (UTF-8, an input method's result included)
    TextEditing, // text: an input method's composition (UTF-8, empty when it ends); code: the caret in it
    PopupPointer, // the pointer over a popup menu window: code 0 a move, else the button pressed;
                  // x, y: desktop coordinates (window is 0)
};

// Key events carry Windows virtual-key codes (see docs/input.md for the table
// the SDL backend maps scancodes with); button events carry the virtual-key
// code of the button: 1 left, 2 right, 4 middle.
struct Event {
    EventKind kind{};
    int window = 0;   // engine window index 0..3
    int code = 0;     // key code, button number or quit code
    int x = 0, y = 0; // pointer position in window coordinates, or wheel delta in y (120 per notch)
    std::string text{};  // DropFile: the path
};

constexpr int kCentered = -0x7FFF0000;  // WindowDesc position: centred on the desktop

enum class ScreenMode : std::uint8_t { Windowed, DesktopFullScreen, ModeFullScreen };
enum class WindowState : std::uint8_t { Normal, Minimized, Maximized };

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct DisplayMode {
    int width = 0;
    int height = 0;
    int bits_per_pixel = 32;
    int refresh_rate = 60;
};

// Ways of drawing attention to a window.
enum class FlashMode : std::uint8_t { Cancel, Briefly, UntilFocused };

// Asked by the system when the left button is pressed at client pixel (x, y) of a
// window: true makes the press a drag of the window by the system (the press itself
// is then not delivered).
using DragTest = bool (*)(int window, int x, int y);

// System cursor shapes (the numbering of CURSOR_SET).
enum class CursorShape : std::uint8_t {
    Arrow = 0, IBeam, Wait, Cross, UpArrow, SizeNwSe, SizeNeSw, SizeWe, SizeNs, SizeAll, No, Hand, AppStarting, Help
};

struct WindowDesc {
    std::string title;  // UTF-8
    int width = 640;
    int height = 480;
    bool visible = true;
    bool resizable = false;
    bool framed = true;  // false: no caption and frame
    int x = kCentered, y = kCentered;
};

struct DesktopInfo {
    int width = 1920;
    int height = 1080;
    int bits_per_pixel = 32;
    int refresh_rate = 60;
};

class Windows {
public:
    virtual ~Windows() = default;
    virtual bool open(int index, const WindowDesc& desc) = 0;
    virtual void close(int index) = 0;
    virtual bool is_open(int index) const = 0;
    virtual void set_title(int index, std::string_view utf8) = 0;
    virtual void set_visible(int index, bool visible) = 0;
    // Shows a finished BGRA picture (rows top to bottom, stride width*4) 1:1 in the
    // window's client area with its top-left corner at (x, y); the rest is black.
    virtual void present(int index, const std::uint32_t* bgra, int width, int height, int x = 0, int y = 0) = 0;
    // The picture the window shows now, read back from the backend's output (tests).
    virtual bool screenshot(int index, std::vector<std::uint32_t>& bgra, int& width, int& height) = 0;

    // ---- geometry and state ----
    // Size of the client area in pixels (on HiDPI displays: device pixels).
    virtual bool client_size(int index, int& width, int& height) = 0;
    // Outer rectangle of the window on the desktop.
    virtual Rect outer_rect(int index) = 0;
    virtual void set_position(int index, int x, int y) = 0;
    // Sets the client size in pixels.
    virtual void set_client_size(int index, int width, int height) = 0;
    virtual void set_resizable(int index, bool resizable) = 0;
    virtual void set_state(int index, WindowState state) = 0;
    virtual WindowState state(int index) = 0;
    virtual void raise(int index) = 0;
    // Screen mode of a window; ModeFullScreen switches the display to the given mode.
    virtual bool set_screen_mode(int index, ScreenMode mode, const DisplayMode& display_mode) = 0;
    // Displays (monitors) with their desktop rectangles; the index of the one holding a window.
    virtual std::vector<Rect> displays() = 0;
    virtual int display_of(int index) = 0;
    virtual std::vector<DisplayMode> display_modes(int display) = 0;
    // Draws attention to the window: one brief flash, flashing until the window has
    // the focus, or stop flashing.
    virtual void flash(int index, FlashMode mode) = 0;
    // Cuts the window to a shape: `mask` holds width x height bytes, non-zero where
    // the window is, laid over the whole client area (stretched when the client area
    // has another size). False when the system cannot shape the window; it keeps the
    // shape it had.
    virtual bool set_shape(int index, const std::uint8_t* mask, int width, int height) = 0;
    // The test that turns left presses into window drags (nullptr: none). False when
    // the system cannot drag windows this way.
    virtual bool set_drag_test(int index, DragTest test) = 0;

    // ---- pointer and cursor ----
    // The pointer in the window's client coordinates (pixels; it may be outside the client area).
    virtual bool pointer_in_window(int index, int& x, int& y) = 0;
    virtual void warp_pointer(int index, int x, int y) = 0;
    virtual void show_cursor(bool visible) = 0;
    virtual bool cursor_shown() = 0;
    virtual void set_system_cursor(CursorShape shape) = 0;
    // A cursor from a BGRA picture with alpha; false when it cannot be made.
    virtual bool set_image_cursor(const std::uint32_t* bgra, int width, int height, int hot_x, int hot_y) = 0;

    // ---- joysticks (counted once when the platform starts) ----
    virtual int joystick_count() = 0;
    // Axes 0..65535 with 32767 as centre, up to 32 buttons as bits. False when it did not answer.
    virtual bool joystick_state(int j, int& x, int& y, std::uint32_t& buttons) = 0;

    // Text input for a field of window `index` at `area` (client pixels): the system
    // sends TextInput and TextEditing events and places an input method's candidate
    // window below the area. `on` false ends it.
    virtual void text_input(int index, bool on, const Rect& area) {
        (void)index;
        (void)on;
        (void)area;
    }

    // ---- popup menu windows ----
    // The engine's open menus can be shown in windows of their own: borderless, above
    // the others, not in the task bar. Popup `level` (0 .. kMaxPopups - 1) shows a
    // finished BGRA picture of where.width x where.height at the desktop rectangle
    // `where`; False when the backend has no such windows or could not make one.
    // The pointer over a popup comes as PopupPointer events (a button's release as
    // window 0's MouseButtonUp); keys keep going to the engine's windows.
    virtual bool has_popups() const { return false; }
    virtual bool show_popup(int level, const Rect& where, const std::uint32_t* bgra) {
        (void)level;
        (void)where;
        (void)bgra;
        return false;
    }
    // Closes the popups from `level` on.
    virtual void close_popups(int level) { (void)level; }

    // Non-blocking: true when an event is waiting; next_event takes it.
    virtual bool has_event() = 0;
    virtual bool next_event(Event& out) = 0;
    // Queues an event as if the system had sent it (the engine's own close and quit requests).
    virtual void post_event(const Event& e) = 0;
    // Pointer position in desktop coordinates.
    virtual void cursor_position(int& x, int& y) = 0;
    virtual DesktopInfo desktop() = 0;
    // Brings the window of another running instance to the front when the backend can.
    virtual bool activate_instance(std::string_view instance_name) = 0;
};

// ---- dialogs -----------------------------------------------------------------
enum class Buttons : std::uint8_t { Ok, YesNo, OkCancel, YesNoCancel };
enum class Answer : std::uint8_t { Ok, Yes, No, Cancel };
enum class DialogIcon : std::uint8_t { None, Information, Question, Warning, Error };

// A save-file or folder dialog: its title, the initial name (save files) and the
// filter (a name and a pattern such as "*.png"; both empty for none). Texts are UTF-8.
enum class PathKind : std::uint8_t { SaveFile, Folder };
struct PathRequest {
    PathKind kind = PathKind::SaveFile;
    std::string title;
    std::string initial;
    std::string filterName;
    std::string filterPattern;
};

// A script's message box: its buttons, the default button (1-based, left to right)
// and its icon.
struct Question {
    Buttons buttons = Buttons::Ok;
    int defaultButton = 1;
    DialogIcon icon = DialogIcon::None;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // caption and text are UTF-8.
    virtual Answer message_box(std::string_view caption, std::string_view text, Buttons buttons) = 0;
    // A script's message box; a box that cannot be shown answers Cancel (No without a Cancel
    // button, Ok for a lone OK).
    virtual Answer ask(std::string_view caption, std::string_view text, const Question& question) = 0;
    // A one-line text input (UTF-8 in and out): true with the text when OK was pressed;
    // false when no input dialog can be shown.
    virtual bool input_text(std::string_view caption, std::string_view text, std::string_view initial,
                            std::string& answer) = 0;
    // The answer a run without a display gives to a text dialog with OK and Cancel
    // (the edit dialog): true with the text for OK. Backends with a display return
    // false (the engine draws that dialog itself).
    virtual bool answer_text(std::string_view caption, std::string_view initial, std::string& answer) {
        (void)caption;
        (void)initial;
        (void)answer;
        return false;
    }
    // A save-file or folder dialog: the chosen path (UTF-8), empty when nothing was
    // chosen or no dialog could be shown (the reason is written out).
    virtual std::string choose_path(const PathRequest& request) {
        (void)request;
        return {};
    }
    // The engine's error dialog: returns true when the Edit button was chosen.
    // `edit_button`: show the button at all; `edit_enabled`: it can be pressed.
    virtual bool error_dialog(std::string_view caption, std::string_view text, int code, bool edit_button,
                              bool edit_enabled) = 0;
};

// ---- the notification-area icon ---------------------------------------------------
struct TrayMenuItem {
    int id = 0;         // > 0, unique in the menu
    std::string label;  // UTF-8; empty: a separator
    bool enabled = true;
    bool checked = false;
    std::vector<TrayMenuItem> children;  // not empty: a submenu
};

struct TrayIcon {
    std::string tooltip;  // UTF-8
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb;  // width x height, 0xAARRGGBB; empty: the engine's icon
    std::vector<TrayMenuItem> menu;
};

// Activate: the icon was clicked; ContextMenu: the host asks for a menu at (x, y)
// (desktop pixels); MenuItem: item `id` of the icon's menu was chosen.
enum class TrayEventKind : std::uint8_t { Activate, ContextMenu, MenuItem };
struct TrayEvent {
    TrayEventKind kind = TrayEventKind::Activate;
    int id = 0;
    int x = 0, y = 0;
};

class Tray {
public:
    virtual ~Tray() = default;
    // Shows the icon or updates the one shown. False with a reason when it cannot be
    // offered at all (no session bus); true when it is offered, even when no host shows
    // it (watched() tells).
    virtual bool show(const TrayIcon& icon, std::string& reason) = 0;
    virtual void hide() = 0;
    // Non-blocking: answers what the host asked and gives the next event.
    virtual bool poll(TrayEvent& out) = 0;
    // True when a host (a StatusNotifierWatcher) took the icon.
    virtual bool watched() const = 0;
};

// ---- named instance locks, shared memory ------------------------------------
class Lock {
public:
    virtual ~Lock() = default;
};

class SharedRegion {
public:
    virtual ~SharedRegion() = default;
    virtual std::uint8_t* data() = 0;
    virtual std::size_t size() const = 0;
};

class Ipc {
public:
    virtual ~Ipc() = default;
    // Takes the named lock; nullptr when another process holds it (or it cannot be made).
    // Locks are released when the object is destroyed or the process dies.
    virtual std::unique_ptr<Lock> try_lock(std::string_view name) = 0;
    // Takes the named lock, waiting up to `timeout_ms` milliseconds of real time while
    // another process holds it; nullptr when it is still held then (or cannot be made).
    virtual std::unique_ptr<Lock> lock_within(std::string_view name, std::uint32_t timeout_ms) = 0;
    // Opens (create = false) or creates named shared memory of `size` bytes. Names are
    // per user: two users' blocks of the same name never meet. A created block is
    // removed when its region is destroyed; opening fails when the block is smaller
    // than `size`.
    virtual std::unique_ptr<SharedRegion> shared_memory(std::string_view name, std::size_t size, bool create) = 0;
};

// ---- clipboard, programs, folders, per-user store ---------------------------
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual std::optional<std::string> get_text() = 0;  // UTF-8
    virtual bool set_text(std::string_view utf8) = 0;
};

// A program the engine started and watches (Programs::start).
class ChildProcess {
public:
    // A program still running when its record goes is ended first (with the programs
    // it started), so that no path out of the engine leaves it behind.
    virtual ~ChildProcess() = default;
    // True once the program has ended; does not wait.
    virtual bool has_ended() = 0;
    // After has_ended(): the exit status, or -1 when a signal ended the program.
    virtual int exit_status() const = 0;
    // After has_ended(): the signal that ended the program, 0 when it exited.
    virtual int end_signal() const = 0;
    // Ends the program (and the programs it started) and waits for its end.
    virtual void end() = 0;
};

class Programs {
public:
    virtual ~Programs() = default;
    // Starts argv[0] with the given arguments in `working_dir`, never through a shell,
    // and returns a record to watch it; nullptr when it could not be started.
    virtual std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv, const std::string& working_dir) {
        (void)argv;
        (void)working_dir;
        return nullptr;
    }
    // Starts argv[0] with the given arguments, never through a shell. No wait.
    virtual bool launch(const std::vector<std::string>& argv, const std::string& working_dir = {}) = 0;
    // The same, then waits until the started program ends. False when it could not be started.
    virtual bool launch_and_wait(const std::vector<std::string>& argv, const std::string& working_dir = {}) {
        return launch(argv, working_dir);
    }
    // Runs a program and returns its standard output (used to ask xdg-mime).
    virtual std::optional<std::string> capture(const std::vector<std::string>& argv) = 0;
    // Full path of the running executable.
    virtual std::string executable_path() = 0;
    // True when the engine runs with the rights of the system administrator (root).
    virtual bool is_administrator() = 0;
};

struct UserFolders {
    std::string home;
    std::string app_data;   // $XDG_DATA_HOME or ~/.local/share
    std::string documents;  // XDG documents folder or ~/Documents
    std::string config;     // $XDG_CONFIG_HOME or ~/.config
    std::string runtime;    // $XDG_RUNTIME_DIR or /tmp/kavrin-<uid>
};

class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    // Stands in for the registry: `root` is a top-level name, `key` a backslash path.
    virtual std::optional<std::string> get(std::string_view root, std::string_view key, std::string_view name) = 0;
    virtual bool set(std::string_view root, std::string_view key, std::string_view name, std::string_view value) = 0;
    // Deletes one value of a key; false when it did not exist or cannot be deleted.
    virtual bool erase(std::string_view root, std::string_view key, std::string_view name) = 0;
    // Deletes a key with its values. Like the registry, a key that still has
    // sub-keys is not deleted (false), so one call never removes a whole tree.
    virtual bool erase_key(std::string_view root, std::string_view key) = 0;
};

// ---- sound output ----------------------------------------------------------------
// A voice is a one-second ring of PCM in its source's own format (8 or 16 bits, one or
// two channels) that plays in a loop while started. Its play cursor is where the output
// reads; its write cursor lies a little ahead of it (bytes before it may be playing).
// Attenuation and pan are in hundredths of a decibel: attenuation -10000..0 (-10000 is
// silence), pan -10000 (left only) .. 0 (both) .. 10000 (right only); a negative pan
// attenuates the right channel by its amount, a positive one the left. Voices are mixed
// with saturation into the output (stereo, 16 bits, at the device's rate).
struct PcmFormat {
    int channels = 2;      // 1 or 2
    int rate = 44100;      // samples per second, 1..384000
    int bits = 16;         // 8 (unsigned) or 16 (signed little-endian)
    int block_align() const { return channels * bits / 8; }
};

class Voice {
public:
    virtual ~Voice() = default;
    // The ring's size in bytes: rate x block align.
    virtual std::uint32_t size() const = 0;
    // Locks `bytes` bytes from `offset` (wrapping at the end) for writing: one or two
    // regions (the second empty when the range does not wrap). False for a range that is
    // larger than the ring. unlock() must follow every successful lock.
    virtual bool lock(std::uint32_t offset, std::uint32_t bytes, std::uint8_t*& first, std::uint32_t& first_bytes,
                      std::uint8_t*& second, std::uint32_t& second_bytes) = 0;
    virtual void unlock() = 0;
    virtual bool play_looping() = 0;
    virtual void stop() = 0;
    virtual bool cursors(std::uint32_t& play, std::uint32_t& write) = 0;
    virtual void set_attenuation(int hundredths_db) = 0;
    virtual void set_pan(int hundredths_db) = 0;
    virtual void set_frequency(std::uint32_t hz) = 0;
};

class Audio {
public:
    virtual ~Audio() = default;
    // Opens the output device. `capture_path` non-empty: everything the mixer produces is
    // also written there as a WAV file (48 kHz, 16 bits, stereo). False with a problem
    // when no device can be opened.
    virtual bool open(const std::string& capture_path, std::string& problem) = 0;
    // Stops the output and finishes the capture file. Voices must be gone by then.
    virtual void close() = 0;
    // A new stopped voice with a zeroed ring; nullptr when it cannot be made.
    virtual std::unique_ptr<Voice> create_voice(const PcmFormat& format) = 0;
    // The rate the mixer produces (0 while closed).
    virtual int output_rate() const = 0;
};

// ---- the platform as a whole -------------------------------------------------
enum class Backend : std::uint8_t { Sdl, Headless };

struct Options {
    Backend backend = Backend::Sdl;
    bool virtual_clock = false;   // clock advances only through sleep_ms
    Answer headless_answer = Answer::Yes;
    // What headless input dialogs answer; without it they answer their initial text.
    std::optional<std::string> headless_text;
    // Headless windows keep a copy of each presented picture for headless_picture and
    // Windows::screenshot, which tests read. The engine binary turns it off: its screenshots
    // come from its own pictures, and a copy of every frame nobody reads costs a start the
    // pages it fills.
    bool keep_presented_pictures = true;
};

struct Platform {
    virtual ~Platform() = default;
    Backend backend = Backend::Headless;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<Windows> windows;
    std::unique_ptr<Dialogs> dialogs;
    std::unique_ptr<Ipc> ipc;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<Programs> programs;
    std::unique_ptr<KeyValueStore> store;
    std::unique_ptr<Audio> audio;
    std::unique_ptr<Tray> tray;  // nullptr: no notification area (headless runs)
    UserFolders folders;
};

// Builds a platform; on failure (no display for SDL) returns nullptr and fills `error`.
std::unique_ptr<Platform> create(const Options& options, std::string& error);

// What SDL finds on this machine, as "name: value" lines for `kavrin --doctor`: its version,
// the video and audio drivers (available and chosen), the displays with their sizes, refresh
// rates and scale, and the default sound device's rate (sdl_info.cpp; kv_platform_sdl).
std::vector<std::string> describe_sdl();

// Headless introspection for tests: the last picture presented to a window.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint64_t presents = 0;
};
const Picture* headless_picture(const Platform& p, int window);
// Headless test helpers: the present offset of the last picture, the screen mode,
// and what the engine asked of the window.
struct HeadlessView {
    int present_x = 0, present_y = 0;
    ScreenMode mode = ScreenMode::Windowed;
    bool visible = false;
    std::string title;
    int flashes = 0;        // brief flashes
    bool flashing = false;  // flashing until the window has the focus
    // The last shape mask (set_shape), empty when none was set.
    std::vector<std::uint8_t> shape;
    int shape_width = 0, shape_height = 0;
    int drags = 0;          // left presses the drag test turned into window drags
    // The last cursor made from a picture (the same for every window).
    std::vector<std::uint32_t> cursor;
    int cursor_width = 0, cursor_height = 0, cursor_hot_x = 0, cursor_hot_y = 0;
};
HeadlessView headless_view(const Platform& p, int window);

// SDL's own linear-filtered scaling of a BGRA picture (for comparison benchmarks).
// False when the SDL backend is not built in or the scaling failed.
bool reference_scale_linear(const std::uint32_t* src, int src_w, int src_h, std::uint32_t* dst, int dst_w, int dst_h);

// Reads the user's folders from the environment.
UserFolders user_folders();

// Physical memory of the machine; zeros when it cannot be read.
struct MemoryStatus {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    std::uint32_t load_percent = 0;  // memory in use
};
MemoryStatus memory_status();

// Helpers shared by both backends (POSIX).
std::unique_ptr<Clock> make_real_clock();
std::unique_ptr<Clock> make_virtual_clock();
std::unique_ptr<Ipc> make_posix_ipc(const std::string& runtime_dir);
std::unique_ptr<Programs> make_posix_programs();
// The notification-area icon as a StatusNotifierItem with a dbusmenu on the session bus.
std::unique_ptr<Tray> make_dbus_tray();
std::unique_ptr<KeyValueStore> make_file_store(const std::string& root_dir);
// The sound output of headless runs: a device of its own, always available, whose mixer
// runs as the given clock advances (so that a virtual clock makes it deterministic).
std::unique_ptr<Audio> make_clocked_audio(Clock& clock);

// Stop signals (SIGINT, SIGTERM, SIGHUP): from this call on, each one caught stores 1
// into `raise` (a flag the engine's loops test), then into `also` when given, and is
// remembered for stop_signal(). nullptr gives the signals their default action again
// (before the flags go away).
void catch_stop_signals(std::atomic<std::uint8_t>* raise, std::atomic<std::uint8_t>* also = nullptr);
// The last stop signal caught (its number), 0 when none came.
int stop_signal();
// Forgets a caught stop signal (a new run in the same process).
void clear_stop_signal();

// Replaces the file at `path` with `bytes` so that a crash at any moment leaves either
// the old file or the new one, never a mixture: the bytes go to a new temporary file
// beside it ("<name>.~XXXXXX"), which is flushed to disk (fsync) and renamed over
// `path`; the folder is flushed after the rename. False with the system error number
// in `error` when a step fails; the temporary file is removed then and the old file
// is untouched. A crash before the rename can leave a temporary file behind; the next
// replacement of the same path removes those older than a minute.
bool replace_file_durably(const std::string& path, const std::uint8_t* bytes, std::size_t size, int& error);

// Writes one UTF-8 line to stderr.
void write_stderr_line(std::string_view line);

// Faults in the whole pages inside [bytes, bytes + size) of memory just allocated, with one
// call (MADV_POPULATE_WRITE) instead of a fault per page as they are first written; the
// contents are unchanged. Does nothing where the system cannot.
void prefault_pages(void* bytes, std::size_t size);

// Shared libraries (plug-ins), opened with dlopen: nullptr with the loader's reason in
// `error` when the file cannot be opened. A library stays open until close_library.
void* open_library(const std::string& path, std::string& error);
// The address of an exported name, nullptr when the library has none.
void* library_entry(void* library, const char* name);
void close_library(void* library);
// Raises the calling thread's scheduling priority (a nice value of -10 for this thread
// alone) for threads that must not fall behind, such as the sound thread. False with the
// system's reason in `problem` where that is not permitted; the thread then keeps its
// priority.
bool raise_thread_priority(std::string& problem);

}  // namespace kv::platform
