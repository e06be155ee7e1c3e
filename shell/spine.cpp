#include "shell/spine.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "archive/file_service.h"
#include "archive/pack.h"
#include "audio/sound.h"
#include "video/video.h"
#include "base/sjis.h"
#include "core/engine_windows.h"
#include "core/frame_clock.h"
#include "core/process.h"
#include "core/title_config.h"
#include "graphics/image/image.h"
#include "graphics/layer/compose.h"
#include "graphics/commands/layer_commands.h"
#include "save/save_data.h"
#include "graphics/layer/layer_tree.h"
#include "graphics/pixel/pixel_ops.h"
#include "graphics/pixel/workers.h"
#include "menu/menu.h"
#include "core/engine_state.h"
#include "shell/compiler_link.h"
#include "script/runtime.h"
#include "shell/config.h"
#include "core/errors.h"
#include "shell/file_commands.h"
#include "shell/frame_loop.h"
#include "shell/input.h"
#include "shell/options.h"
#include "shell/payload.h"
#include "shell/present.h"
#include "shell/screensaver.h"
#include "shell/system_function.h"
#include "shell/user_settings.h"
#include "shell/windows.h"
#include "script/commands.h"
#include "script/decode.h"
#include "script/script_set.h"
#include "script/system_values.h"
#include "script/tasks.h"
#include "script/text_buffer.h"
#include "script/utility_commands.h"
#include "text/text.h"

namespace kv {

namespace {

namespace fs = std::filesystem;

// Everything the spine creates and shutdown must release; each member is checked
// before it is released, so shutdown works after a failure at any step.
struct SpineRuntime {
    std::unique_ptr<platform::Lock> startupLock;
    std::unique_ptr<platform::Lock> exeLock;
    std::unique_ptr<platform::Lock> folderLock;
    std::thread frameThread;
    bool frameThreadStarted = false;
    bool soundThreadStarted = false;
    bool windowsOpened = false;
    bool tablesBuilt = false;  // step_tables runs once, early when the compiler link runs it
};

SpineRuntime& rt() {
    static SpineRuntime r;
    return r;
}

SpineHooks g_hooks;
// How long a start waits for another engine's start to pass its lock checks.
constexpr std::uint32_t kStartupLockWaitMs = 10000;
LifecycleProbe* g_probe = nullptr;
bool g_quiet_failure = false;
// Headless screenshots (--screenshot, --screenshot-every): absolute paths, taken before
// the engine changes into the title folder.
std::string g_screenshot_path;
std::uint64_t g_screenshot_every = 0;
std::string g_screenshot_dir;

// Writes window 0's composed picture as PNG. Failures are shown by save_image.
bool write_window_picture(const std::string& path) {
    const layer::WindowPicture wp = shown_picture(0);
    image::Picture pic;
    if (wp.pixels == nullptr || wp.width <= 0 || wp.height <= 0) {
        image::make_empty(pic);
    } else {
        if (!pic.allocate(wp.width, wp.height).ok()) return false;
        for (int y = 0; y < wp.height; ++y) {
            std::memcpy(pic.row(y), wp.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(wp.width),
                        static_cast<std::size_t>(wp.width) * 4);
            // The picture is what the window shows: opaque.
            std::uint8_t* row = pic.row(y);
            for (int x = 0; x < wp.width; ++x) row[x * 4 + 3] = 0xFF;
        }
    }
    pic.set_has_alpha(false);
    return image::save_image(path, pic, image::SaveFormat::Png, image::default_level(image::SaveFormat::Png));
}  // the start ended on purpose (/kvcfg, /info, another instance)

// Watches the scripts of each frame from a thread of its own: when the task passes of
// one frame run longer than the limit, the dispatch loop is interrupted and reports it.
// Real time, so that a virtual clock, which a loop without a wait never advances,
// does not hide the overrun.
class FrameWatch {
public:
    void start(std::uint32_t limit_ms) {
        stop();
        limit_.store(limit_ms);
        if (limit_ms == 0) return;
        busySince_.store(0);
        quit_ = false;
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
        limit_.store(0);
    }
    void enter() {
        if (limit_.load(std::memory_order_relaxed) != 0) busySince_.store(steady_ms());
    }
    void leave() { busySince_.store(0); }

private:
    // Never 0, which means "not inside the scripts".
    static std::int64_t steady_ms() {
        auto t = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::milliseconds>(t).count() + 1;
    }
    void run() {
        const std::uint32_t limit = limit_.load();
        const auto step = std::chrono::milliseconds(std::clamp<std::uint32_t>(limit / 8, 1, 100));
        std::unique_lock lock(mutex_);
        while (!quit_) {
            wake_.wait_for(lock, step);
            std::int64_t since = busySince_.load();
            if (since == 0 || steady_ms() - since <= limit) continue;
            // Only the pass that was watched is interrupted, not one that began since.
            if (busySince_.compare_exchange_strong(since, 0)) interrupt_runaway_frame(limit);
        }
    }
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    std::atomic<std::uint32_t> limit_{0};
    std::atomic<std::int64_t> busySince_{0};
};

FrameWatch g_frame_watch;

void note(const std::string& what) {
    if (g_probe != nullptr) g_probe->log.push_back(what);
}

std::uint32_t now_ms() { return os().clock->now_ms(); }
void sleep_ms(std::uint32_t ms) { os().clock->sleep_ms(ms); }

// ---- frame thread ------------------------------------------------------------
// Threaded frames: the frame thread holds the frame lock while it runs a frame and
// lets it go only while pacing waits; the main thread takes it to handle window events
// and to sample input. So the window procedure and the frame body never overlap.
std::mutex g_frame_mutex;
thread_local bool t_frame_thread = false;   // this thread is the frame thread
thread_local bool t_frame_locked = false;   // this thread holds the frame lock

// The main thread's hold on the frame lock; nothing when frames are not threaded or
// this thread holds the lock already.
class FrameAccess {
public:
    FrameAccess() {
        if (!rt().frameThreadStarted || t_frame_locked) return;
        g_frame_mutex.lock();
        t_frame_locked = taken_ = true;
    }
    ~FrameAccess() {
        if (!taken_) return;
        t_frame_locked = false;
        g_frame_mutex.unlock();
    }
    FrameAccess(const FrameAccess&) = delete;
    FrameAccess& operator=(const FrameAccess&) = delete;

private:
    bool taken_ = false;
};

// On the frame thread: lets the main thread in for `wait` (which runs unlocked).
template <typename Wait>
void release_frame_lock_while(Wait wait) {
    if (!t_frame_thread) {
        wait();
        return;
    }
    t_frame_locked = false;
    g_frame_mutex.unlock();
    wait();
    std::this_thread::yield();  // a waiting main thread gets its turn even without a sleep
    g_frame_mutex.lock();
    t_frame_locked = true;
}

void frame_thread_main() {
    EngineState& e = engine();
    std::lock_guard frame(g_frame_mutex);
    t_frame_thread = t_frame_locked = true;
    {
        std::lock_guard lock(e.engineLock);
        frame_loop().frameThreadState = 0;
    }
    while (!runFrame()) {
    }
    requestQuit();
    {
        std::lock_guard lock(e.engineLock);
        frame_loop().frameThreadState = 9;
    }
    t_frame_locked = false;
}

// ---- initialisation steps ------------------------------------------------------
// Each returns false to fail the sequence. Steps whose subsystem is not built yet
// are empty and say which subsystem fills them.

bool step_copy_arguments() { return true; }  // done by the entry while parsing the command line
bool step_user_settings() {
    read_user_settings();
    return true;
}
bool step_save_folder() {
    read_save_folder_settings();
    return true;
}
// Pixel routines: the scalar ones, or the best SIMD table when the settings allow it.
bool step_pixel_routines() {
    pixel::init_pixel_ops(user_settings().allowSse && user_settings().allowSse2);
    return true;
}

bool step_system_metrics() {
    ProcessInfo& proc = process();
    proc.osGeneration = 255;  // always the newest generation on Linux
    unsigned n = std::thread::hardware_concurrency();
    proc.processorCount = static_cast<std::uint8_t>(n == 0 ? 1 : (n > 255 ? 255 : n));
    platform::DesktopInfo d = os().windows->desktop();
    proc.desktopWidth = d.width;
    proc.desktopHeight = d.height;
    proc.desktopBitsPerPixel = d.bits_per_pixel;
    proc.desktopRefreshRate = d.refresh_rate < 60 ? -1 : d.refresh_rate;
    proc.workerCount = pixel::worker_count_for(proc.processorCount, user_settings().maxWorkers == 1);
    return true;
}

bool step_refuse_old_os() { return true; }  // no system the engine runs on is too old

bool step_name_permutation() {
    pack_build_name_table();
    return true;
}

bool step_start_options() {
    ProcessInfo& proc = process();
    std::string a1 = sjis::lower_ascii(proc.arguments[1]);
    if (a1 == "/kvcfg") {
        // The settings tool lives in the title folder, as a native program named like the
        // Windows one without or with ".exe" (any case). It is started from an argv list.
        std::string tool;
        for (const char* name : {"エンジン設定", "エンジン設定.exe"}) {
            std::string found = find_loose_file(proc.exeFolder, sj(name));
            std::error_code ec;
            if (!found.empty() && (fs::status(found, ec).permissions() & fs::perms::owner_exec) != fs::perms::none) {
                tool = found;
                break;
            }
        }
        if (tool.empty()) {
            showMessage(sj("エラー"), sj("設定ツール「エンジン設定」がタイトルのフォルダにありません。\n\n") +
                                          sjis::from_utf8(proc.exeFolder));
        } else if (!os().programs->launch({tool, "/kvcfg"}, proc.exeFolder)) {
            showMessage(sj("エラー"), sj("設定ツールを起動できませんでした。\n\n") + sjis::from_utf8(tool));
        } else {
            g_quiet_failure = true;  // the tool runs: the engine's work is done
        }
        return false;
    }
    if (a1 == "/info") {
        showLibraryNotices();
        g_quiet_failure = true;
        return false;
    }
    return true;
}

bool step_support_libraries() { return true; }  // zlib and the fast compressor are linked in
bool step_pack_index() { return build_pack_index() == 0; }
bool step_fast_compressor_present() { return true; }

bool step_folder_lock() {
    if (process().packaged) return true;
    rt().folderLock = os().ipc->try_lock(launch_state().folderInstanceName);
    if (!rt().folderLock) {
        os().windows->activate_instance(launch_state().instanceName);
        platform::write_stderr_line("kavrin: another instance is already running in " + process().exeFolder);
        g_quiet_failure = true;
        return false;
    }
    note("acquire:folder-lock");
    rt().exeLock.reset();
    note("release:exe-lock");
    return true;
}

bool step_tables();
// A development start compiles the sources while the tables are built (shell/compiler_link.h).
bool step_compiler_link() { return compiler_link_step(step_tables); }
int cmd_frame_rate_set() {
    if (decode_arguments(Slot::FrameRateSet) != 0) return -1;
    namespace pos = arg::FrameRateSet;
    frame_rate_set(argument_given(pos::Rate), argument_int(pos::Rate), argument_given(pos::Skip),
                   argument_int(pos::Skip));
    return 0;
}

// The engine's lookup tables and the commands the shell itself provides; the font
// list and slots with the text commands.
bool step_tables() {
    if (rt().tablesBuilt) return true;
    rt().tablesBuilt = true;
    static const CommandBinding kShellCommands[] = {
        {Slot::FrameRateSet, cmd_frame_rate_set},   {Slot::SystemFunction, cmd_system_function},
        {Slot::FileOperation, cmd_file_operation},  {Slot::FileQuery, cmd_file_query},
        {Slot::SetInputModes, cmd_set_input_modes}, {Slot::CursorSet, cmd_cursor_set},
        {Slot::WindowSet, cmd_window_set},          {Slot::WindowHide, cmd_window_hide},
        {Slot::WindowQuery, cmd_window_query}};
    add_command_bindings(kShellCommands, std::size(kShellCommands));
    layer::add_layer_commands();
    // Without fontconfig or FreeType the list stays empty and text draws nothing.
    text::init_text();
    text::add_text_commands();
    audio::add_sound_commands();
    save::add_save_commands();
    video::add_video_commands();
    g_hooks.video_step = video::video_step;
    g_hooks.video_blocks_drawing = video::video_blocks_drawing;
    menu::add_menu_commands();
    menu::add_dialog_commands();
    return true;
}

bool step_writable_test() {
    fs::path probe = fs::path(file_sources().workFolder) / ".kavrin-write-test";
    {
        std::ofstream f(probe, std::ios::binary);
        process().readOnlyMedium = !f;
    }
    std::error_code ec;
    fs::remove(probe, ec);
    return true;
}

bool step_common_controls() { return true; }

bool step_window_records() {
    init_window_records();
    return true;
}

bool step_compiled_configuration() { return read_compiled_configuration() == 0; }
bool step_desktop_composition() { return true; }

bool step_output_buffer() {
    // Window 0's picture is the canvas of the root layer set (step_root_trees).
    if (title_config().screenWidth > layer::kMaxWidth) {
        // Only the desktop size can be this wide (the configuration is validated); the
        // window then shows nothing, and the start goes on.
        const TitleConfig& c = title_config();
        showMessage("", format_message(sj("ＣＧサイズが大きすぎます。X=%d, Y=%d"), {c.screenWidth, c.screenHeight}));
    }
    init_display_size();
    return true;
}

bool step_create_window() {
    if (!create_main_window()) {
        showMessage(sj("エラー"), sj("ウィンドウが生成できませんでした。"));
        return false;
    }
    rt().windowsOpened = true;
    note("acquire:windows");
    // The first message the window procedure handles clears its busy flag.
    os().windows->post_event({platform::EventKind::Exposed, 0, 0, 0, 0, {}});
    return true;
}

// The input step's hooks: headless input events are delivered and handled before sampling.
bool step_cursor() {
    g_hooks.sample_input = [] {
        feed_input_script(frame_clock().frameCount + 1);
        pump_messages();
        sampleInput();
    };
    g_hooks.postprocess_input = [] {
        processInput();
        menu_input_step();
        flash_windows();
    };
    return true;
}
bool step_timer_resolution() { return true; }
bool step_menu_bar() { return true; }        // full-screen menu-bar strip: menus subsystem
bool step_root_trees() {
    // The layer tree with the root set "W0" that window 0 shows.
    if (!layer::create_root_layers(title_config().screenWidth, title_config().screenHeight)) return false;
    g_hooks.compose_window = layer::compose_window;
    g_hooks.present_window = present_window_layers;
    g_hooks.reset_dirty = layer::end_frame_reset;
    if (!audio::create_sound_tree()) return false;
    note("acquire:sound");
    // The task root with "SYSTEM":
    if (!create_task_tree()) return false;
    note("acquire:task-tree");
    interpreter_hooks().pump_messages = [] {
        pump_messages();
        return engine().running.load();
    };
    g_hooks.run_task_pass = run_root_pass;
    return true;
}
bool step_sound_output() { return audio::start_sound_output(); }
bool step_joysticks() {
    count_joysticks();
    return true;
}

bool step_start_time() {
    frame_loop().frameTime = 0;
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    frame_clock().startTime = ms / 1000;
    frame_clock().startMilliseconds = static_cast<std::uint16_t>(ms % 1000);
    seed_random(static_cast<std::uint32_t>(ms) ^ now_ms());
    clear_text_buffer_now();
    return true;
}

bool step_character_bridge() { return true; }  // animated-character bridge (reports inactive)
bool step_touch() { return true; }
bool step_webp() { return true; }              // libwebp is linked in
bool step_environment_report() { return true; }
bool step_script_set() {
    if (load_compiled_script_set()) return true;
    requestQuit();
    return false;
}
bool step_pixel_workers() {
    if (!pixel::workers().start(process().workerCount)) return false;
    note("acquire:pixel-workers");
    return true;
}
bool step_sound_thread() {
    rt().soundThreadStarted = true;
    note("acquire:sound-thread");
    return audio::start_sound_thread();
}

bool step_frame_thread() {
    if (!title_config().threadedFrames) return true;
    rt().frameThread = std::thread(frame_thread_main);
    rt().frameThreadStarted = true;
    note("acquire:frame-thread");
    return true;
}

bool step_timers() {
    start_engine_timers(now_ms());
    return true;
}

bool step_direct3d() { return true; }  // software presentation only

struct InitStep {
    std::string_view name;
    bool (*run)();
};

constexpr InitStep kInitSteps[] = {
    {"step_copy_arguments", step_copy_arguments},
    {"step_user_settings", step_user_settings},
    {"step_save_folder", step_save_folder},
    {"step_pixel_routines", step_pixel_routines},
    {"step_system_metrics", step_system_metrics},
    {"step_refuse_old_os", step_refuse_old_os},
    {"step_name_permutation", step_name_permutation},
    {"step_start_options", step_start_options},
    {"step_support_libraries", step_support_libraries},
    {"step_pack_index", step_pack_index},
    {"step_fast_compressor_present", step_fast_compressor_present},
    {"step_folder_lock", step_folder_lock},
    {"step_compiler_link", step_compiler_link},
    {"step_tables", step_tables},
    {"step_writable_test", step_writable_test},
    {"step_common_controls", step_common_controls},
    {"step_window_records", step_window_records},
    {"step_compiled_configuration", step_compiled_configuration},
    {"step_desktop_composition", step_desktop_composition},
    {"step_output_buffer", step_output_buffer},
    {"step_create_window", step_create_window},
    {"step_cursor", step_cursor},
    {"step_timer_resolution", step_timer_resolution},
    {"step_menu_bar", step_menu_bar},
    {"step_root_trees", step_root_trees},
    {"step_sound_output", step_sound_output},
    {"step_joysticks", step_joysticks},
    {"step_start_time", step_start_time},
    {"step_character_bridge", step_character_bridge},
    {"step_touch", step_touch},
    {"step_webp", step_webp},
    {"step_environment_report", step_environment_report},
    {"step_script_set", step_script_set},
    {"step_pixel_workers", step_pixel_workers},
    {"step_sound_thread", step_sound_thread},
    {"step_frame_thread", step_frame_thread},
    {"step_timers", step_timers},
    {"step_direct3d", step_direct3d},
};

}  // namespace

SpineHooks& spine_hooks() { return g_hooks; }
void set_lifecycle_probe(LifecycleProbe* probe) { g_probe = probe; }

namespace {
constexpr std::size_t kInitStepCount = std::size(kInitSteps);
std::array<InitStepFn, kInitStepCount>& init_step_overrides() {
    static std::array<InitStepFn, kInitStepCount> table{};
    return table;
}
}  // namespace

bool set_init_step_override(std::string_view step, InitStepFn action) {
    for (std::size_t i = 0; i < kInitStepCount; ++i) {
        if (kInitSteps[i].name != step) continue;
        init_step_overrides()[i] = action;
        return true;
    }
    return false;
}

std::vector<std::string_view> init_step_names() {
    std::vector<std::string_view> names;
    for (const InitStep& s : kInitSteps) names.push_back(s.name);
    return names;
}

bool run_initialisation() {
    for (std::size_t i = 0; i < kInitStepCount; ++i) {
        const InitStep& s = kInitSteps[i];
        note("init:" + std::string(s.name));
        if (g_probe != nullptr && g_probe->fail_at_step == s.name) return false;
        InitStepFn extra = init_step_overrides()[i];
        if (!s.run()) return false;
        if (extra != nullptr && !extra()) return false;
    }
    return true;
}

void run_shutdown() {
    EngineState& e = engine();
    SpineRuntime& r = rt();
    // First the sound and frame threads end.
    if (r.soundThreadStarted) {
        audio::stop_sound_thread();
        r.soundThreadStarted = false;
        note("release:sound-thread");
    }
    if (r.frameThreadStarted) {
        e.quitRequested = 1;
        for (;;) {
            {
                std::lock_guard lock(e.engineLock);
                if (frame_loop().frameThreadState == 9) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        r.frameThread.join();
        r.frameThreadStarted = false;
        note("release:frame-thread");
    }
    // Then the pixel workers stop.
    e.quitRequested = 1;
    if (pixel::workers().running()) {
        pixel::workers().stop();
        note("release:pixel-workers");
    }
    // Character bridge and video: their subsystems. Then the sound output and the sound tree.
    video::shutdown_video();
    if (audio::sound_tree_exists()) {
        audio::release_sound_output();
        note("release:sound");
    }
    // Menus and full screen are released by their subsystems. Cursor, timer, text surfaces, file buffers, the script-created child window; then the windows.
    if (r.windowsOpened) {
        for (int i = 0; i < platform::kMaxWindows; ++i) os().windows->close(i);
        r.windowsOpened = false;
        note("release:windows");
    }
    layer::free_layer_tree();
    save::reset_save_state();
    menu::reset_menus();
    text::shutdown_text();
    if (interpreter().root != nullptr) {
        destroy_task_tree();
        note("release:task-tree");
    }
    reset_script_set();
    // Libraries are linked in; nothing to unload. Every instance lock still held is released.
    if (r.folderLock) {
        r.folderLock.reset();
        note("release:folder-lock");
    }
    if (r.exeLock) {
        r.exeLock.reset();
        note("release:exe-lock");
    }
    if (r.startupLock) {
        r.startupLock.reset();
        note("release:startup-lock");
    }
    // Last, the engine starts again when a script asked for it.
    if (e.relaunchOnExit) {
        const ProcessInfo& p = process();
        const LaunchState& launch = launch_state();
        std::vector<std::string> argv{p.programPath};
        for (int i = 0; i < launch.engineOptionCount; ++i) argv.push_back(launch.engineOptions[i]);
        argv.push_back(p.exeFolder);
        for (int i = 1; i < p.argumentCount && i < 9; ++i) argv.push_back(p.arguments[static_cast<std::size_t>(i)]);
        os().programs->launch(argv, p.exeFolder);
        note("relaunch");
    }
}

void requestQuit() {
    EngineState& e = engine();
    e.quitRequested = 1;
    engine_windows()[0].closeMode = 2;  // closed by the engine: no question
    os().windows->post_event({platform::EventKind::CloseRequested, 0, 0, 0, 0, {}});
}

void restartPacing() { frame_loop().pacingReference = now_ms(); }

void frame_rate_set(bool has_rate, std::int64_t rate, bool has_skip, std::int64_t skip) {
    if (has_rate && rate >= 1 && rate <= 100000) frame_clock().frameRate = static_cast<std::int32_t>(rate);
    if (has_skip) frame_clock().frameSkipEnabled = static_cast<std::int32_t>(skip);
}

bool paceFrame() {
    FrameLoop& loop = frame_loop();
    EngineState& e = engine();
    std::int32_t rate = frame_clock().frameRate >= 1 ? frame_clock().frameRate : 60;
    std::uint32_t step = static_cast<std::uint32_t>(1000u * 65536u / static_cast<std::uint32_t>(rate));
    std::uint32_t now = now_ms();
    loop.frameTime = now;
    loop.frameAccumulator = (loop.frameAccumulator & 0xFFFFu) + step;
    std::uint32_t period = loop.frameAccumulator >> 16;
    std::uint32_t elapsed = now - loop.pacingReference;
    // The animated-character time advance belongs here: character subsystem.
    bool result = false;
    std::uint32_t sleep_for = 0;
    if (elapsed < period) {
        sleep_for = period - elapsed;
        loop.pacingReference += period;
    } else {
        std::uint32_t late = elapsed - period;
        if (late >= 250) late = 0;  // long stalls are forgiven, not caught up
        result = late >= 3 * period && (frame_clock().frameSkipEnabled & 1) != 0;
        loop.frameTime = loop.frameTime + late;
        loop.pacingReference = loop.frameTime;
    }
    // Threaded frames: window events are handled while pacing waits, and the first
    // frame waits until the window procedure has handled its first message.
    release_frame_lock_while([&] {
        if (sleep_for != 0) sleep_ms(sleep_for);
        if (title_config().threadedFrames) {
            while (loop.windowProcBusy && !e.quitRequested) std::this_thread::yield();
        }
    });
    if (sleep_for != 0) loop.frameTime = now_ms();
    return result;
}

bool runFrame() {
    FrameLoop& loop = frame_loop();
    FrameClock& clock = frame_clock();
    EngineState& e = engine();
    ++clock.frameCount;
    if (loop.modalPause) return false;
    if (e.quitRequested) return true;
    if (g_hooks.video_step != nullptr) g_hooks.video_step();
    if (g_hooks.postprocess_input != nullptr) g_hooks.postprocess_input();
    // Interpreter passes until no command asks for another one in this frame.
    g_frame_watch.enter();
    do {
        script_runtime().rerunRequested = 0;
        ++script_runtime().interpreterPasses;
        int quit = g_hooks.run_task_pass != nullptr ? g_hooks.run_task_pass() : 0;
        if (quit != 0) e.quitRequested = 1;
    } while (!e.quitRequested && script_runtime().rerunRequested != 0);
    g_frame_watch.leave();
    report_pending_overrun();
    if (e.quitRequested) return true;

    auto drawing_allowed = [&] {
        if (loop.skipNextDraw) return false;
        if (loop.forcedRedraw) return true;
        return g_hooks.video_blocks_drawing == nullptr || !g_hooks.video_blocks_drawing();
    };
    if (drawing_allowed()) {
        for (int w = 0; w < platform::kMaxWindows; ++w) {
            bool ok = g_hooks.compose_window == nullptr || g_hooks.compose_window(w);
            if (!ok || e.quitRequested) return true;
        }
    }
    if (!loop.firstFrameDone) {
        loop.firstFrameDone = true;
        if (title_config().showAfterFirstFrame && os().windows->is_open(0) && engine_windows()[0].visible)
            os().windows->set_visible(0, true);
    }
    bool skip = paceFrame();
    if (drawing_allowed()) {
        for (int w = 0; w < platform::kMaxWindows; ++w) {
            if (g_hooks.present_window != nullptr) g_hooks.present_window(w);
            if (e.quitRequested) return true;
        }
        if (g_hooks.reset_dirty != nullptr) g_hooks.reset_dirty();
    }
    // A popup asked for by a script (or the notification icon) opens now.
    menu::show_requested_popup();
    loop.skipNextDraw = skip;
    if (g_screenshot_every != 0 && clock.frameCount % g_screenshot_every == 0) {
        char name[40];
        std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(clock.frameCount));
        write_window_picture((fs::path(g_screenshot_dir) / name).string());
    }
    if (loop.frameLimit != 0 && clock.frameCount >= loop.frameLimit) {
        e.normalEnd = true;
        e.quitRequested = 1;
    }
    return e.quitRequested != 0;
}

void pump_messages() {
    EngineState& e = engine();
    if (t_frame_thread) {
        // A wait of the scripts on the frame thread (the pause): the main thread
        // handles the events meanwhile.
        release_frame_lock_while([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        return;
    }
    FrameAccess frame;
    platform::Windows& w = *os().windows;
    for (;;) {
        if (!w.has_event()) break;
        platform::Event ev;
        if (!w.next_event(ev)) break;
        if (!window_procedure(ev)) {
            e.running = false;
            break;
        }
    }
}

void run_message_loop() {
    EngineState& e = engine();
    e.running = true;
    bool quit_posted = false;
    pump_messages();
    while (e.running) {
        if (e.quitRequested) {
            // Whatever raised the quit flag (an error during the start, a stop signal, a
            // frame that ended the run), the window is closed and the quit message comes.
            if (!quit_posted) {
                FrameAccess frame;
                requestQuit();
                quit_posted = true;
            }
            sleep_ms(1);
        } else {
            if (g_hooks.sample_input != nullptr) {
                FrameAccess frame;  // the frame thread reads the input state
                g_hooks.sample_input();
            }
            if (rt().frameThreadStarted) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else if (runFrame()) {
                requestQuit();
                quit_posted = true;
            }
        }
        pump_messages();
    }
}

bool fill_process_paths(const std::string& title_dir, const std::string& program_path, std::string& problem) {
    ProcessInfo& proc = process();
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(fs::absolute(title_dir, ec), ec);
    if (ec || !fs::is_directory(dir, ec)) {
        problem = "the title folder '" + title_dir + "' does not exist or is not a folder";
        return false;
    }
    fs::directory_iterator it(dir, ec);
    if (ec) {
        problem = "the title folder '" + title_dir + "' cannot be read";
        return false;
    }
    std::string folder = dir.string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    proc.exeFolder = folder;
    file_sources().workFolder = folder;
    proc.programPath = program_path;
    std::string name = fs::path(program_path).filename().string();
    proc.exePath = folder + (name.empty() ? std::string("kavrin") : name);
    // Lock names: the lower-cased path with its separators replaced by ':'.
    launch_state().instanceName = sjis::lower_ascii(proc.exePath);
    sjis::replace_single(launch_state().instanceName, '/', ':');
    launch_state().folderInstanceName = sjis::lower_ascii(proc.exeFolder);
    sjis::replace_single(launch_state().folderInstanceName, '/', ':');
    proc.appDataFolder = os().folders.app_data;
    proc.documentsFolder = os().folders.documents;
    return true;
}

int engine_main(int argc, const char* const* argv) {
    ProcessInfo& proc = process();
    LaunchOptions opt;
    std::string problem;
    if (!parse_launch_options(argc, argv, opt, problem)) {
        platform::write_stderr_line("kavrin: " + problem);
        platform::write_stderr_line(usage_text());
        return 2;
    }
    if (opt.show_help) {
        platform::write_stderr_line(usage_text());
        return 0;
    }
    platform::Options po;
    po.backend = opt.headless ? platform::Backend::Headless : platform::Backend::Sdl;
    po.virtual_clock = opt.virtual_clock;
    po.headless_answer = opt.answer;
    po.headless_text = opt.answer_text;
    std::unique_ptr<platform::Platform> plat = platform::create(po, problem);
    if (!plat) {
        platform::write_stderr_line("kavrin: " + problem);
        return 2;
    }
    std::vector<TimedEvent> input_events;
    if (!opt.input_file.empty()) {
        std::error_code fec;
        std::string text;
        if (!fs::is_regular_file(opt.input_file, fec)) {
            problem = fs::exists(opt.input_file, fec) ? "is not a file" : "does not exist";
        } else {
            std::ifstream in(opt.input_file, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (!in && !in.eof()) problem = "cannot be read";
        }
        if (!problem.empty() || !parse_input_script(text, input_events, problem)) {
            platform::write_stderr_line("kavrin: --input " + opt.input_file + ": " + problem);
            return 2;
        }
    }
    // The screenshot goes into a folder that exists: refused now rather than lost at the end.
    if (!opt.screenshot.empty()) {
        std::error_code fec;
        fs::path folder = fs::absolute(opt.screenshot, fec).parent_path();
        if (!fs::is_directory(folder, fec)) {
            platform::write_stderr_line("kavrin: --screenshot " + opt.screenshot + ": the folder " + folder.string() +
                                        " does not exist");
            return 2;
        }
    }
    set_input_script(std::move(input_events));
    EngineState& e = engine();
    e.os = plat.get();
    e.headless = opt.headless;
    frame_loop().frameLimit = opt.frames;
    {
        std::error_code aec;
        g_screenshot_path = opt.screenshot.empty() ? std::string() : fs::absolute(opt.screenshot, aec).string();
        g_screenshot_every = opt.screenshot_every;
        audio::set_capture_path(opt.audio_out.empty() ? std::string() : fs::absolute(opt.audio_out, aec).string());
        g_screenshot_dir = opt.screenshot_every == 0 ? std::string() : fs::absolute(opt.screenshot_dir, aec).string();
        if (!g_screenshot_dir.empty() && !fs::create_directories(g_screenshot_dir, aec) &&
            !fs::is_directory(g_screenshot_dir, aec)) {
            platform::write_stderr_line("kavrin: --screenshot-every: the folder " + g_screenshot_dir +
                                        " cannot be made");
            e.os = nullptr;
            return 2;
        }
    }
    if (opt.script_key_set) script_runtime().scriptKey = opt.script_key;
    rt() = SpineRuntime{};
    g_quiet_failure = false;
    g_hooks = SpineHooks{};
    reset_script_set();
    reset_file_service();

    // The start-up lock keeps two engines starting at the same moment from racing
    // between their checks of the title's locks; it is held only for those checks, so
    // an engine that finds it taken waits its turn. Only the title's own locks (the
    // executable lock below and step_folder_lock) decide that another instance runs.
    rt().startupLock = os().ipc->lock_within("kavrin1", kStartupLockWaitMs);
    if (!rt().startupLock) {
        showMessage("Kavrin", sjis::from_utf8("another engine has been starting for " +
                                              std::to_string(kStartupLockWaitMs / 1000) +
                                              " s and still holds the start-up lock (" +
                                              os().folders.runtime + "/kavrin1.lock); try again"));
        e.os = nullptr;
        return 2;
    }
    // Process paths.
    std::string program = os().programs->executable_path();
    if (program.empty()) program = argv[0];
    std::string title = opt.title_given ? opt.title_dir : fs::path(program).parent_path().string();
    if (!fill_process_paths(title, program, problem)) {
        showMessage("Kavrin", sjis::from_utf8(problem));
        rt() = SpineRuntime{};
        e.os = nullptr;
        return 2;
    }
    proc.arguments[0] = program;
    proc.argumentCount = 1;
    for (std::size_t i = 0; i < opt.game_args.size(); ++i) {
        if (i + 1 < proc.arguments.size()) proc.arguments[i + 1] = opt.game_args[i];
    }
    proc.argumentCount = static_cast<int>(std::min<std::size_t>(opt.game_args.size() + 1, 9));
    for (const std::string& a : opt.engine_args) {
        if (launch_state().engineOptionCount < 32) launch_state().engineOptions[launch_state().engineOptionCount++] = a;
    }
    // The executable lock: another engine running this title is brought to the front.
    rt().exeLock = os().ipc->try_lock(launch_state().instanceName);
    if (!rt().exeLock) {
        os().windows->activate_instance(launch_state().instanceName);
        platform::write_stderr_line("kavrin: another instance is already running " + proc.exeFolder);
        rt() = SpineRuntime{};
        e.os = nullptr;
        return 0;
    }
    // The start-up lock is released.
    rt().startupLock.reset();
    // Work in the title folder.
    std::error_code ec;
    fs::current_path(proc.exeFolder, ec);
    // The appended payload.
    PayloadResult pr = detect_payload(program);
    if (pr.status == PayloadStatus::Damaged) {
        showMessage("Kavrin", sjis::from_utf8("this executable is damaged: " + pr.problem));
        rt() = SpineRuntime{};
        e.os = nullptr;
        return 2;
    }
    if (pr.status == PayloadStatus::Present) {
        proc.payload = pr.payload;
        proc.packaged = true;
        file_sources().scriptsFromPacks = true;
        proc.screensaver = pr.payload.preview_length != 0;
    }
    // Screensaver arguments.
    if (proc.screensaver) {
        int status = 0;
        if (handle_screensaver_arguments(program, status)) {
            rt() = SpineRuntime{};
            e.os = nullptr;
            return status;
        }
    }
    // The engine lock exists for the life of EngineState.
    // Initialise, run, shut down.
    // Stop signals raise the quit flag, which every loop of the engine tests.
    platform::clear_stop_signal();
    platform::catch_stop_signals(&e.quitRequested);
    g_frame_watch.start(effective_frame_limit_ms(opt));
    bool started = run_initialisation();
    if (started) run_message_loop();
    g_frame_watch.stop();
    report_pending_overrun();
    bool picture_written = true;
    if (started && !g_screenshot_path.empty()) picture_written = write_window_picture(g_screenshot_path);
    run_shutdown();
    platform::catch_stop_signals(nullptr);
    // Status 0 only for a run that ended on purpose; a run that something stopped
    // without an error code (a message that raised the quit flag) fails too.
    int status = 2;
    if (error_state().errorReported || !picture_written) status = 2;
    else if (platform::stop_signal() != 0) status = 128 + platform::stop_signal();
    else if (started) status = e.normalEnd ? frame_loop().exitCode : 2;
    else if (g_quiet_failure) status = 0;
    rt() = SpineRuntime{};
    e.os = nullptr;
    return status;
}

}  // namespace kv
