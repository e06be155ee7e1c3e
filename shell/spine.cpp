#include "shell/spine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "archive/file_service.h"
#include "audio/sound.h"
#include "base/sjis.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "core/process.h"
#include "graphics/gpu/gpu.h"
#include "graphics/layer/layer_tree.h"
#include "graphics/pixel/workers.h"
#include "menu/menu.h"
#include "save/save_data.h"
#include "script/runtime.h"
#include "script/script_set.h"
#include "script/tasks.h"
#include "shell/frame_loop.h"
#include "shell/input.h"
#include "shell/options.h"
#include "shell/payload.h"
#include "shell/recorded_play.h"
#include "shell/screensaver.h"
#include "shell/check_mode.h"
#include "shell/spine_internal.h"
#include "shell/user_settings.h"
#include "text/text.h"
#include "video/video.h"

namespace kv {

namespace spine {

SpineRuntime& rt() {
    static SpineRuntime r;
    return r;
}

namespace {
LifecycleProbe* g_probe = nullptr;
}  // namespace

LifecycleProbe* lifecycle_probe() { return g_probe; }

void note(const std::string& what) {
    if (g_probe != nullptr) g_probe->log.push_back(what);
}

std::uint32_t now_ms() { return os().clock->now_ms(); }
void sleep_ms(std::uint32_t ms) { os().clock->sleep_ms(ms); }

}  // namespace spine

namespace {

namespace fs = std::filesystem;
using spine::note;
using spine::rt;
using spine::SpineRuntime;

// How long a start waits for another engine's start to pass its lock checks.
constexpr std::uint32_t kStartupLockWaitMs = 10000;

bool g_keep_presented_pictures = false;  // set_keep_presented_pictures

}  // namespace

SpineHooks& spine_hooks() {
    static SpineHooks hooks;
    return hooks;
}
void set_lifecycle_probe(LifecycleProbe* probe) { spine::g_probe = probe; }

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
        request_quit();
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
    request_quit();
    if (pixel::workers().running()) {
        pixel::workers().stop();
        note("release:pixel-workers");
    }
    // Character bridge and video: their subsystems. Then the sound output and the sound tree.
    gpu::stop_device();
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

void set_keep_presented_pictures(bool keep) { g_keep_presented_pictures = keep; }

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
    if (opt.check) return run_title_check(opt);
    if (opt.doctor) return run_doctor(opt);
    if (opt.compare_hashes.size() == 2) return compare_hash_files(opt.compare_hashes[0], opt.compare_hashes[1]);
    platform::Options po;
    po.backend = opt.headless ? platform::Backend::Headless : platform::Backend::Sdl;
    // A replay runs on the virtual clock, which moves to the recorded readings.
    po.virtual_clock = opt.virtual_clock || !opt.replay_file.empty();
    po.headless_answer = opt.answer;
    po.headless_text = opt.answer_text;
    // Screenshots and frame hashes read the engine's own pictures, not the copies.
    po.keep_presented_pictures = g_keep_presented_pictures;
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
    replay::Record record;
    if (!read_recorded_play(opt, record, input_events, problem)) {
        platform::write_stderr_line("kavrin: " + problem);
        return 2;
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
    // The sound capture, likewise: a file that cannot be written would leave the run silent
    // and its status 0, with nothing captured.
    if (!opt.audio_out.empty()) {
        std::error_code fec;
        const fs::path file = fs::absolute(opt.audio_out, fec);
        std::string why;
        if (fs::is_directory(file, fec)) {
            why = "is a folder";
        } else if (!fs::is_directory(file.parent_path(), fec)) {
            why = "the folder " + file.parent_path().string() + " does not exist";
        } else {
            const bool existed = fs::exists(file, fec);
            std::FILE* f = std::fopen(file.c_str(), "ab");
            if (f == nullptr) {
                why = std::string("cannot be written (") + std::strerror(errno) + ")";
            } else {
                std::fclose(f);
                if (!existed) fs::remove(file, fec);
            }
        }
        if (!why.empty()) {
            platform::write_stderr_line("kavrin: --audio-out " + opt.audio_out + ": " + why);
            return 2;
        }
    }
    set_input_script(std::move(input_events));
    EngineState& e = engine();
    e.os = plat.get();
    e.headless = opt.headless;
    gpu::request_sprites(opt.gpu);
    frame_loop().frameLimit = opt.frames;
    spine::set_run_figures(opt.figures);
    // A replay ends where its recorded run ended, unless --frames says otherwise.
    if (opt.frames == 0 && record.ended) frame_loop().frameLimit = std::max<std::uint64_t>(record.end_frame, 1);
    // A record cut short (the recorded run was killed, or the machine went down) has no end
    // line: the replay ends after the last step the record holds, where the recorded run
    // stopped, instead of running on without input for ever.
    if (opt.frames == 0 && !opt.replay_file.empty() && !record.ended && !record.ticks.empty()) {
        const std::uint64_t last = std::max<std::uint64_t>(record.ticks.rbegin()->first, 1);
        frame_loop().frameLimit = last;
        platform::write_stderr_line("kavrin: --replay " + opt.replay_file + ": the record has no end line (the recorded run was cut short); the replay ends after step " +
                                    std::to_string(last));
    }
    {
        std::error_code aec;
        spine::ScreenshotSettings& shots = spine::screenshots();
        shots.path = opt.screenshot.empty() ? std::string() : fs::absolute(opt.screenshot, aec).string();
        shots.every = opt.screenshot_every;
        audio::set_capture_path(opt.audio_out.empty() ? std::string() : fs::absolute(opt.audio_out, aec).string());
        shots.folder = opt.screenshot_every == 0 ? std::string() : fs::absolute(opt.screenshot_dir, aec).string();
        if (!shots.folder.empty() && !fs::create_directories(shots.folder, aec) &&
            !fs::is_directory(shots.folder, aec)) {
            platform::write_stderr_line("kavrin: --screenshot-every: the folder " + shots.folder +
                                        " cannot be made");
            e.os = nullptr;
            return 2;
        }
    }
    if (opt.script_key_set) script_runtime().scriptKey = opt.script_key;
    rt() = SpineRuntime{};
    
    spine_hooks() = SpineHooks{};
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
    // Recorded play and the reading aid.
    if (!start_recorded_play(opt, std::move(record), *plat, problem) || !start_reading_aid_setting(opt, problem)) {
        platform::write_stderr_line("kavrin: " + problem);
        std::string ignored;
        finish_recorded_play(ignored);
        rt() = SpineRuntime{};
        e.os = nullptr;
        return 2;
    }
    // The engine lock exists for the life of EngineState.
    // Initialise, run, shut down.
    // Stop signals raise the quit flag, which every loop of the engine tests (the script
    // dispatch loop through its attention flag).
    platform::clear_stop_signal();
    platform::catch_stop_signals(&e.quitRequested, &e.dispatchAttention);
    spine::start_frame_watch(effective_frame_limit_ms(opt));
    bool started = run_initialisation();
    if (started) run_message_loop();
    spine::stop_frame_watch();
    report_pending_overrun();
    bool picture_written = true;
    if (started && !spine::screenshots().path.empty())
        picture_written = spine::write_window_picture(spine::screenshots().path);
    run_shutdown();
    spine::print_peak_memory();
    stop_reading_aid_setting();
    const bool record_written = finish_recorded_play(problem);
    if (!record_written) platform::write_stderr_line("kavrin: " + problem);
    platform::catch_stop_signals(nullptr);
    // Status 0 only for a run that ended on purpose; a run that something stopped
    // without an error code (a message that raised the quit flag) fails too.
    int status = 2;
    if (error_state().errorReported || !picture_written || !record_written) status = 2;
    else if (platform::stop_signal() != 0) status = 128 + platform::stop_signal();
    else if (started) status = e.normalEnd ? frame_loop().exitCode : 2;
    else if (rt().quietFailure) status = 0;
    rt() = SpineRuntime{};
    e.os = nullptr;
    return status;
}

}  // namespace kv
