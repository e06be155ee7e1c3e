// The initialisation sequence: named steps run in a fixed order, each returning false
// to fail the start. Tests and subsystems plug extra actions in after a named step.
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "archive/file_service.h"
#include "archive/pack.h"
#include "audio/sound.h"
#include "base/sjis.h"
#include "core/engine_state.h"
#include "core/engine_windows.h"
#include "core/errors.h"
#include "core/frame_clock.h"
#include "core/process.h"
#include "core/title_config.h"
#include "graphics/commands/layer_commands.h"
#include "graphics/gpu/character_bridge.h"
#include "graphics/gpu/gpu.h"
#include "graphics/layer/layer_tree.h"
#include "graphics/pixel/pixel_bytes.h"
#include "graphics/pixel/pixel_ops.h"
#include "graphics/pixel/workers.h"
#include "menu/menu.h"
#include "replay/session.h"
#include "save/save_data.h"
#include "script/commands.h"
#include "script/decode.h"
#include "script/runtime.h"
#include "script/script_set.h"
#include "script/system_values.h"
#include "script/tasks.h"
#include "script/text_buffer.h"
#include "script/utility_commands.h"
#include "shell/compiler_link.h"
#include "shell/config.h"
#include "shell/display_reset.h"
#include "shell/file_commands.h"
#include "shell/frame_loop.h"
#include "shell/input.h"
#include "shell/present.h"
#include "shell/spine_internal.h"
#include "shell/system_function.h"
#include "shell/user_settings.h"
#include "shell/windows.h"
#include "text/text.h"
#include "video/video.h"

namespace kv {

using spine::note;
using spine::now_ms;
using spine::rt;

namespace {

namespace fs = std::filesystem;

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
    pixel::set_prefault_pages(platform::prefault_pages);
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
            rt().quietFailure = true;  // the tool runs: the engine's work is done
        }
        return false;
    }
    if (a1 == "/info") {
        showLibraryNotices();
        rt().quietFailure = true;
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
        rt().quietFailure = true;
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
    // Without fontconfig or FreeType the list stays empty and text draws nothing. Fontconfig
    // starts with the first use of the text state, not here: a first frame without text does
    // not wait for it.
    text::init_text_on_first_use();
    text::add_text_commands();
    audio::add_sound_commands();
    save::add_save_commands();
    video::add_video_commands();
    spine_hooks().video_step = video::video_step;
    spine_hooks().video_blocks_drawing = video::video_blocks_drawing;
    video::set_movie_method(user_settings().videoMethod);
    video::set_movie_screen_source(movie_screen);
    menu::add_menu_commands();
    menu::add_dialog_commands();
    menu::add_tray_commands();
    install_dialog_host();
    add_display_reset_command();
    gpu::add_emote_command();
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
    spine_hooks().sample_input = [] {
        replay::before_frame(frame_clock().frameCount + 1);
        feed_input_script(frame_clock().frameCount + 1);
        pump_messages();
        sampleInput();
    };
    spine_hooks().postprocess_input = [] {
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
    spine_hooks().compose_window = layer::compose_window;
    spine_hooks().present_window = present_window_layers;
    spine_hooks().reset_dirty = layer::end_frame_reset;
    if (!audio::create_sound_tree()) return false;
    note("acquire:sound");
    // The task root with "SYSTEM":
    if (!create_task_tree()) return false;
    note("acquire:task-tree");
    interpreter_hooks().pump_messages = [] {
        pump_messages();
        return engine().running.load();
    };
    spine_hooks().run_task_pass = run_root_pass;
    return true;
}
bool step_sound_output() { return audio::start_sound_output(); }
bool step_joysticks() {
    count_joysticks();
    return true;
}

bool step_start_time() {
    frame_loop().frameTime = 0;
    // A recorded run notes the clock here (a replay takes it back), so the seed repeats.
    replay::before_frame(0);
    const std::int64_t ms = os().clock->wall_ms();
    frame_clock().startTime = ms / 1000;
    frame_clock().startMilliseconds = static_cast<std::uint16_t>(ms % 1000);
    seed_random(static_cast<std::uint32_t>(ms) ^ now_ms());
    clear_text_buffer_now();
    return true;
}

bool step_character_bridge() {
    // The plug-in is looked for in the title folder, then beside the engine.
    const std::string engine_folder = std::filesystem::path(process().programPath).parent_path().string();
    gpu::bridge::start_bridge(process().exeFolder, engine_folder);
    return true;
}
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
    spine::hold_frames();
    rt().frameThread = std::thread(spine::frame_thread_main);
    rt().frameThreadStarted = true;
    note("acquire:frame-thread");
    return true;
}

bool step_timers() {
    start_engine_timers(now_ms());
    return true;
}

bool step_direct3d() {
    gpu::GpuRequest request;
    request.sprites = gpu::sprites_requested() || user_settings().gpuSprites;
    request.width = title_config().screenWidth;
    request.height = title_config().screenHeight;
    request.sixteenBitTextures = user_settings().sixteenBitTextures;
    request.dither = user_settings().ditherSixteenBit;
    // The player's drawing methods 1 and 0 (settings slot 8 = 2 or 3) keep every picture on the
    // processor: no device, whatever the title's settings or a character plug-in would use it
    // for; the GPU commands then do nothing. `--gpu` is a developer's explicit request and wins.
    const bool allowed = user_settings().direct3dAllowed || gpu::sprites_requested();
    if (!allowed) trace("GPU", "drawing method %d: the GPU device stays off", user_settings().drawMethod);
    const int r = allowed ? gpu::start_device(request) : 0;
    gpu::add_gpu_commands();
    spine_hooks().gpu_frame = gpu::frame_step;
    spine_hooks().feed_time = gpu::bridge::feed_frame;
    return r >= 0;
}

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

constexpr std::size_t kInitStepCount = std::size(kInitSteps);
std::array<InitStepFn, kInitStepCount>& init_step_overrides() {
    static std::array<InitStepFn, kInitStepCount> table{};
    return table;
}

}  // namespace

bool spine::build_engine_tables() { return step_tables(); }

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
        if (spine::lifecycle_probe() != nullptr && spine::lifecycle_probe()->fail_at_step == s.name) return false;
        InitStepFn extra = init_step_overrides()[i];
        if (!s.run()) return false;
        if (extra != nullptr && !extra()) return false;
    }
    spine::let_frames_run();
    return true;
}

}  // namespace kv
