#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "core/errors.h"
#include "core/frame_clock.h"
#include "core/title_config.h"
#include "graphics/layer/layer_tree.h"
#include "script/commands.h"
#include "script/kbn_writer.h"
#include "script/tasks.h"
#include "core/engine_state.h"
#include "shell/frame_loop.h"
#include "shell/options.h"
#include "shell/spine.h"
#include "shell_fixture.h"

namespace kv {
namespace {

class Lifecycle : public testing::HeadlessEngine {
protected:
    void SetUp() override {
        HeadlessEngine::SetUp();
        ASSERT_TRUE(kbn::write_script_set_to(yielding_title(), dir_.string()));
    }
    void TearDown() override {
        clear_command_bindings();
        HeadlessEngine::TearDown();
    }
    int run_engine(std::vector<std::string> extra = {}) { return run_with({"--frames", "3"}, std::move(extra)); }
    // A headless run on the virtual clock with these engine options and game arguments.
    int run_with(std::vector<std::string> options, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"kavrin", "--headless", "--virtual-clock"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(dir_.string());
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<const char*> argv;
        for (auto& a : args) argv.push_back(a.c_str());
        int rc = engine_main(static_cast<int>(argv.size()), argv.data());
        engine().os = plat_.get();
        return rc;
    }
    static std::vector<std::string> releases(const LifecycleProbe& p) {
        std::vector<std::string> out;
        for (const auto& s : p.log)
            if (s.rfind("release:", 0) == 0 && s != "release:exe-lock") out.push_back(s);
        return out;
    }
    static bool has(const LifecycleProbe& p, const std::string& s) {
        return std::find(p.log.begin(), p.log.end(), s) != p.log.end();
    }
};

TEST_F(Lifecycle, ShutdownReleasesExactlyWhatWasCreatedAfterAFailureAtAnyStep) {
    const std::vector<std::string_view> steps = init_step_names();
    auto position = [&](std::string_view name) {
        const auto at = std::find(steps.begin(), steps.end(), name);
        EXPECT_NE(at, steps.end()) << name;
        return at - steps.begin();
    };
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const std::string failing(steps[k]);
        // What the steps before the failing one acquired.
        auto ran = [&](std::string_view step) { return static_cast<std::ptrdiff_t>(k) > position(step); };
        reset_engine_state();
        LifecycleProbe probe;
        probe.fail_at_step = failing;
        set_lifecycle_probe(&probe);
        EXPECT_EQ(run_engine(), 2) << failing;
        set_lifecycle_probe(nullptr);
        EXPECT_EQ(probe.log.back(), ran("step_folder_lock") ? "release:folder-lock" : "release:exe-lock") << failing;
        std::vector<std::string> want;
        if (ran("step_sound_thread")) want.push_back("release:sound-thread");
        if (ran("step_pixel_workers")) want.push_back("release:pixel-workers");
        if (ran("step_root_trees")) want.push_back("release:sound");
        if (ran("step_create_window")) want.push_back("release:windows");
        if (ran("step_root_trees")) want.push_back("release:task-tree");
        if (ran("step_folder_lock")) want.push_back("release:folder-lock");
        EXPECT_EQ(releases(probe), want) << failing;
        if (k + 1 < steps.size()) {
            EXPECT_FALSE(has(probe, "init:" + std::string(steps[k + 1]))) << failing;
        }
        // Every lock is free again: a new engine can start in the same folder.
        EXPECT_TRUE(plat_->ipc->try_lock(launch_state().folderInstanceName)) << failing;
    }
}

TEST_F(Lifecycle, NormalRunEndsWithStatusZeroAndReleasesEverything) {
    LifecycleProbe probe;
    set_lifecycle_probe(&probe);
    EXPECT_EQ(run_engine(), 0);
    EXPECT_TRUE(has(probe, "init:step_direct3d"));
    EXPECT_EQ(releases(probe),
              (std::vector<std::string>{"release:sound-thread", "release:pixel-workers", "release:sound",
                                        "release:windows", "release:task-tree", "release:folder-lock"}));
    EXPECT_EQ(frame_clock().frameCount, 3u);
}

TEST_F(Lifecycle, ThreadedFramesRunOnTheFrameThreadAndStopFirst) {
    ASSERT_TRUE(set_init_step_override("step_compiled_configuration", [] {
        title_config().threadedFrames = true;
        return true;
    }));
    LifecycleProbe probe;
    set_lifecycle_probe(&probe);
    int rc = run_engine();
    set_init_step_override("step_compiled_configuration", nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(releases(probe),
              (std::vector<std::string>{"release:sound-thread", "release:frame-thread", "release:pixel-workers",
                                        "release:sound", "release:windows", "release:task-tree",
                                        "release:folder-lock"}));
    EXPECT_GE(frame_clock().frameCount, 3u);
    EXPECT_EQ(frame_loop().frameThreadState, 9);
}

TEST_F(Lifecycle, ThreadedFramesTakeWindowEventsFromTheMainThread) {
    // Keys, the pointer, the wheel and focus changes reach the window procedure on the
    // main thread while the frame thread runs; the close button ends the run.
    ASSERT_TRUE(set_init_step_override("step_compiled_configuration", [] {
        title_config().threadedFrames = true;
        return true;
    }));
    std::ofstream(dir_ / "input.txt") << "1 key 65 down\n2 mouse 10 10\n3 wheel 120\n4 key 65 up\n"
                                         "5 focus none\n6 focus 0\n7 key 66 down\n8 key 66 up\n12 close\n";
    int rc = run_with({"--input", (dir_ / "input.txt").string()});
    set_init_step_override("step_compiled_configuration", nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_GE(frame_clock().frameCount, 1u);
    EXPECT_EQ(frame_loop().frameThreadState, 9);
}

TEST_F(Lifecycle, SecondInstanceIsRefusedThroughEitherLock) {
    // Work out the lock names the engine will use for this folder.
    std::string problem;
    ASSERT_TRUE(fill_process_paths(dir_.string(), plat_->programs->executable_path(), problem));
    for (bool folder_lock : {false, true}) {
        std::string name = folder_lock ? launch_state().folderInstanceName : launch_state().instanceName;
        auto held = plat_->ipc->try_lock(name);
        ASSERT_TRUE(held);
        LifecycleProbe probe;
        set_lifecycle_probe(&probe);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run_engine(), 0);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("another instance"), std::string::npos);
        EXPECT_EQ(has(probe, "init:step_copy_arguments"), folder_lock);
        EXPECT_FALSE(has(probe, "init:step_compiler_link"));  // the step after step_folder_lock
        EXPECT_FALSE(has(probe, "acquire:windows"));
        held.reset();
    }
}

TEST_F(Lifecycle, AStartWaitsWhileAnotherEngineIsStarting) {
    // Another engine between its checks of its own title's locks holds the start-up lock
    // for a moment: this start waits its turn and then runs.
    auto held = plat_->ipc->try_lock("kavrin1");
    ASSERT_TRUE(held);
    std::thread other([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held.reset();
    });
    int rc = run_engine();
    other.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(frame_clock().frameCount, 3u);
}

// Command 0 of the title for the runs below.
int g_spins = 0;
int g_stop_at_spin = 0;
int g_signal_at_spin = 0;
int g_signal = SIGTERM;
// Jumps to itself without a wait, for ever: a runaway script.
int spin_forever() {
    ++g_spins;
    if (g_spins == g_signal_at_spin) std::raise(g_signal);
    if (g_spins == g_stop_at_spin) {
        // What a failure without an error code does: a message, then the quit flag.
        request_quit();
        return 1;
    }
    set_task_pc(*interpreter().current, interpreter().currentInstruction);
    return 0;
}

TEST_F(Lifecycle, ARunawayScriptEndsAtTheFrameLimitWithAnError) {
    CommandBinding b{0, spin_forever};
    add_command_bindings(&b, 1);
    g_spins = 0;
    g_stop_at_spin = g_signal_at_spin = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_with({"--frame-limit-ms", "50", "--frames", "3"}), 2);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error 105090: "), std::string::npos) << err;
    EXPECT_NE(err.find("start.txt"), std::string::npos) << err;  // where the script was
    EXPECT_GT(g_spins, 0);
    EXPECT_EQ(frame_clock().frameCount, 1u);
}

TEST_F(Lifecycle, StopSignalsEndARunawayRun) {
    CommandBinding b{0, spin_forever};
    add_command_bindings(&b, 1);
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        reset_engine_state();
        g_spins = 0;
        g_stop_at_spin = 0;
        // The signal comes from inside the loop; the frame limit is off.
        g_signal_at_spin = 1000;
        g_signal = signo;
        EXPECT_EQ(run_with({"--frame-limit-ms", "0"}), 128 + signo) << signo;
        EXPECT_EQ(g_spins, 1000) << signo;
    }
}

TEST_F(Lifecycle, ARunStoppedWithoutAnErrorCodeEndsWithStatusTwo) {
    CommandBinding b{0, spin_forever};
    add_command_bindings(&b, 1);
    g_spins = 0;
    g_signal_at_spin = 0;
    g_stop_at_spin = 5;
    EXPECT_EQ(run_engine(), 2);
    EXPECT_EQ(g_spins, 5);
}

TEST_F(Lifecycle, UnusableOptionFilesAreRefusedAtTheStart) {
    std::filesystem::create_directories(dir_ / "folder");
    const struct {
        std::vector<std::string> options;
        const char* says;
    } cases[] = {
        {{"--input", (dir_ / "no-such-input.txt").string()}, "does not exist"},
        {{"--input", (dir_ / "folder").string()}, "is not a file"},
        {{"--screenshot", (dir_ / "no-such-folder" / "shot.png").string()}, "does not exist"},
        {{"--audio-out", (dir_ / "folder").string()}, "is a folder"},
        {{"--audio-out", (dir_ / "no-such-folder" / "sound.wav").string()}, "does not exist"},
    };
    for (const auto& c : cases) {
        LifecycleProbe probe;
        set_lifecycle_probe(&probe);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run_with(c.options), 2) << c.options[1];
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_FALSE(has(probe, "init:step_copy_arguments")) << c.options[1];
    }
}

TEST_F(Lifecycle, ASettingsToolThatCannotStartIsSaid) {
    // The tool is there and executable, but it is no program.
    const auto tool = dir_ / std::filesystem::u8path("エンジン設定");
    {
        std::ofstream f(tool, std::ios::binary);
        f << "\x01\x02 not a program\n";
    }
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_engine({"/kvcfg"}), 2);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("設定ツールを起動できませんでした"), std::string::npos) << err;
}

TEST_F(Lifecycle, ADamagedLabelExpressionFailsTheStart) {
    // A jump whose constant label name has one damaged byte: its operand length now
    // runs past the end of the expression, which the link step at body load evaluates.
    kbn::ScriptSetTables tables = yielding_title();
    kbn::Instruction jump;
    jump.command = 42;
    std::vector<std::uint8_t> label = kbn::expr_text("SYSTEM_START");
    label[1] = 0xFF;
    jump.args.push_back(kbn::Arg{0, 3, 0, label, false, 0});
    tables.scripts[0].instructions.push_back(jump);
    ASSERT_TRUE(kbn::write_script_set_to(tables, dir_.string()));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_engine(), 2);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error 160030"), std::string::npos) << err;
    EXPECT_EQ(frame_clock().frameCount, 0u);
}

TEST_F(Lifecycle, StartOptionsEndTheStartWithoutAWindow) {
    for (const char* opt : {"/info", "/INFO"}) {
        reset_engine_state();  // each option is a run of its own: the dialog is once per run
        LifecycleProbe probe;
        set_lifecycle_probe(&probe);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run_engine({opt}), 0);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("error 100000: Kavrin uses the following libraries."), std::string::npos) << err;
        EXPECT_EQ(error_state().errorDialogCaption, "License Information");
        EXPECT_FALSE(has(probe, "acquire:windows"));
    }
}

TEST_F(Lifecycle, MissingTitleFolderIsAClearMessage) {
    const char* argv[] = {"kavrin", "--headless", "/nonexistent/kavrin-title"};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(engine_main(3, argv), 2);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("does not exist"), std::string::npos) << err;
}

TEST_F(Lifecycle, BadOptionsAreRefusedWithUsage) {
    for (std::vector<const char*> argv : {std::vector<const char*>{"kavrin", "--frames", "x"},
                                          std::vector<const char*>{"kavrin", "--bogus"},
                                          std::vector<const char*>{"kavrin", "--script-key", "123456789"},
                                          std::vector<const char*>{"kavrin", "--frame-limit-ms", "-1"},
                                          std::vector<const char*>{"kavrin", "--frame-limit-ms", "4294967296"},
                                          std::vector<const char*>{"kavrin", "--record"},
                                          std::vector<const char*>{"kavrin", "--replay", ""},
                                          std::vector<const char*>{"kavrin", "--compare-hashes", "a.hashes"}}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(engine_main(static_cast<int>(argv.size()), argv.data()), 2);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("usage:"), std::string::npos);
    }
}

TEST(LaunchOptions, TheFrameLimitIsOnForHeadlessAndCountedRunsUnlessGiven) {
    const struct {
        std::vector<const char*> argv;
        std::uint32_t limit;
    } cases[] = {
        {{"kavrin", "--headless"}, kDefaultFrameLimitMs},
        {{"kavrin", "--frames", "30"}, kDefaultFrameLimitMs},
        {{"kavrin"}, 0},
        {{"kavrin", "--headless", "--frame-limit-ms", "0"}, 0},
        {{"kavrin", "--frame-limit-ms", "250"}, 250},
    };
    for (const auto& c : cases) {
        LaunchOptions o;
        std::string error;
        ASSERT_TRUE(parse_launch_options(static_cast<int>(c.argv.size()), c.argv.data(), o, error)) << error;
        EXPECT_EQ(effective_frame_limit_ms(o), c.limit) << c.argv.back();
    }
}

TEST_F(Lifecycle, AMissingScriptSetEndsTheStartWithStatusTwo) {
    // Neither compiled scripts nor a compiler: the start is refused where the compiler
    // link would run, with the library notices and what to do.
    std::filesystem::remove_all(dir_ / "kvbin");
    LifecycleProbe probe;
    set_lifecycle_probe(&probe);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_engine(), 2);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error 100000: "), std::string::npos) << err;
    EXPECT_FALSE(has(probe, "init:step_tables"));  // the step after step_compiler_link
    EXPECT_NE(err.find(dir_.string() + "/ holds neither compiled scripts"), std::string::npos) << err;
    EXPECT_NE(err.find("dazoz install"), std::string::npos) << err;
    EXPECT_EQ(err.find("is not a pack archive"), std::string::npos) << err;

    // The pack that held the scripts arrived empty, or as something else under its name: the
    // start says that it was skipped, not only that there are no scripts.
    for (const std::string& bytes : {std::string(), std::string("<html>Not Found</html>")}) {
        std::ofstream(dir_ / "Data.kpf", std::ios::binary) << bytes;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run_engine(), 2);
        err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("holds neither compiled scripts"), std::string::npos) << err;
        EXPECT_NE(err.find("data.kpf is not a pack archive"), std::string::npos) << err;
    }
}

// The frame step's hand-over, as the engine wires it: after the last initialisation
// step the test draws into window 0's root set and shows a set in window 1, which
// is not open, and runs frame steps. Window 0 gets its picture when it changed and
// not again while it stays unchanged; window 1's set is neither composed nor presented.
struct HandOver {
    std::uint64_t presents_first = 0, presents_second = 0;
    int width = 0, height = 0;
    std::uint32_t first_pixel = 0, window1_canvas = 0;
    bool window1_presented = true;
    bool ran = false;
};
HandOver g_hand_over;

bool draw_and_run_two_frames() {
    HandOver& h = g_hand_over;
    const EngineState& e = engine();
    const int w = title_config().screenWidth, ht = title_config().screenHeight;
    const std::vector<std::uint32_t> fill(static_cast<std::size_t>(w) * static_cast<std::size_t>(ht), 0xFF102030u);
    NamedNode* a = layer::create_layer("W0/a", 1);
    NamedNode* other = layer::create_layer_set("other/", w, ht, 1);
    NamedNode* b = layer::create_layer("other/b", 1);
    if (a == nullptr || other == nullptr || b == nullptr) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(fill.data());
    if (!layer::set_layer_image(a, bytes, w, ht, false) || !layer::set_layer_image(b, bytes, w, ht, false)) return false;
    if (!layer::show_layer_set(1, other)) return false;
    runFrame();
    const platform::Picture* pic = platform::headless_picture(*e.os, 0);
    if (pic == nullptr || pic->pixels.empty()) return false;
    h.presents_first = pic->presents;
    h.width = pic->width;
    h.height = pic->height;
    h.first_pixel = pic->pixels[0];
    h.window1_canvas = layer::layer_of(other)->ownPixels.words()[0];
    const platform::Picture* pic1 = platform::headless_picture(*e.os, 1);
    h.window1_presented = pic1 != nullptr && pic1->presents != 0;
    runFrame();
    h.presents_second = pic->presents;
    h.ran = true;
    return true;
}

TEST_F(Lifecycle, TheFrameStepHandsChangedPicturesToOpenWindows) {
    g_hand_over = HandOver{};
    ASSERT_TRUE(set_init_step_override("step_direct3d", draw_and_run_two_frames));  // the last step
    set_keep_presented_pictures(true);  // the test reads what the headless window was handed
    const int rc = run_with({"--frames", "5"});
    set_keep_presented_pictures(false);
    set_init_step_override("step_direct3d", nullptr);
    EXPECT_EQ(rc, 0);
    const HandOver& h = g_hand_over;
    ASSERT_TRUE(h.ran);
    EXPECT_GE(h.presents_first, 1u);
    EXPECT_EQ(h.first_pixel, 0xFF102030u);
    EXPECT_EQ(h.presents_second, h.presents_first);  // unchanged: not presented again
    EXPECT_EQ(h.window1_canvas, 0u);                 // window 1 is not open: its set was not composed
    EXPECT_FALSE(h.window1_presented);
}

}  // namespace
}  // namespace kv
