#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "script/commands.h"
#include "script/kbn_writer.h"
#include "script/tasks.h"
#include "core/engine_state.h"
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
    for (int k = 1; k <= 38; ++k) {
        reset_engine_state();
        LifecycleProbe probe;
        probe.fail_at_step = k;
        set_lifecycle_probe(&probe);
        EXPECT_EQ(run_engine(), 2) << "step " << k;
        set_lifecycle_probe(nullptr);
        EXPECT_EQ(probe.log.back(), k >= 13 ? "release:folder-lock" : "release:exe-lock") << "step " << k;
        std::vector<std::string> want;
        if (k >= 35) want.push_back("release:pixel-workers");
        if (k >= 22) want.push_back("release:windows");
        if (k >= 26) want.push_back("release:task-tree");
        if (k >= 13) want.push_back("release:folder-lock");
        EXPECT_EQ(releases(probe), want) << "step " << k;
        EXPECT_FALSE(has(probe, "init:" + std::to_string(k + 1))) << "step " << k;
        // Every lock is free again: a new engine can start in the same folder.
        EXPECT_TRUE(plat_->ipc->try_lock(engine().folderInstanceName)) << "step " << k;
    }
}

TEST_F(Lifecycle, NormalRunEndsWithStatusZeroAndReleasesEverything) {
    LifecycleProbe probe;
    set_lifecycle_probe(&probe);
    EXPECT_EQ(run_engine(), 0);
    EXPECT_TRUE(has(probe, "init:38"));
    EXPECT_EQ(releases(probe),
              (std::vector<std::string>{"release:pixel-workers", "release:windows", "release:task-tree",
                                        "release:folder-lock"}));
    EXPECT_EQ(engine().frameCount, 3u);
}

TEST_F(Lifecycle, ThreadedFramesRunOnTheFrameThreadAndStopFirst) {
    init_step_override(18) = [] {
        engine().threadedFrames = true;
        return true;
    };
    LifecycleProbe probe;
    set_lifecycle_probe(&probe);
    int rc = run_engine();
    init_step_override(18) = nullptr;
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(releases(probe),
              (std::vector<std::string>{"release:frame-thread", "release:pixel-workers", "release:windows",
                                        "release:task-tree", "release:folder-lock"}));
    EXPECT_GE(engine().frameCount, 3u);
    EXPECT_EQ(engine().frameThreadState, 9);
}

TEST_F(Lifecycle, ThreadedFramesTakeWindowEventsFromTheMainThread) {
    // Keys, the pointer, the wheel and focus changes reach the window procedure on the
    // main thread while the frame thread runs; the close button ends the run.
    init_step_override(18) = [] {
        engine().threadedFrames = true;
        return true;
    };
    std::ofstream(dir_ / "input.txt") << "1 key 65 down\n2 mouse 10 10\n3 wheel 120\n4 key 65 up\n"
                                         "5 focus none\n6 focus 0\n7 key 66 down\n8 key 66 up\n12 close\n";
    int rc = run_with({"--input", (dir_ / "input.txt").string()});
    init_step_override(18) = nullptr;
    EXPECT_EQ(rc, 0);
    EXPECT_GE(engine().frameCount, 1u);
    EXPECT_EQ(engine().frameThreadState, 9);
}

TEST_F(Lifecycle, SecondInstanceIsRefusedThroughEitherLock) {
    // Work out the lock names the engine will use for this folder.
    std::string problem;
    ASSERT_TRUE(fill_process_paths(dir_.string(), plat_->programs->executable_path(), problem));
    for (bool folder_lock : {false, true}) {
        std::string name = folder_lock ? engine().folderInstanceName : engine().instanceName;
        auto held = plat_->ipc->try_lock(name);
        ASSERT_TRUE(held);
        LifecycleProbe probe;
        set_lifecycle_probe(&probe);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run_engine(), 0);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("another instance"), std::string::npos);
        EXPECT_EQ(has(probe, "init:1"), folder_lock);
        EXPECT_FALSE(has(probe, "init:13"));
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
    EXPECT_EQ(engine().frameCount, 3u);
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
        engine().quitRequested = 1;
        return 1;
    }
    interpreter().current->pc = interpreter().currentInstruction;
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
    EXPECT_EQ(engine().frameCount, 1u);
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
    };
    for (const auto& c : cases) {
        LifecycleProbe probe;
        set_lifecycle_probe(&probe);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run_with(c.options), 2) << c.options[1];
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_FALSE(has(probe, "init:1")) << c.options[1];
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
    EXPECT_EQ(engine().frameCount, 0u);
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
        EXPECT_EQ(engine().errorDialogCaption, "License Information");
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
                                          std::vector<const char*>{"kavrin", "--frame-limit-ms", "4294967296"}}) {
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
    std::filesystem::remove_all(dir_ / "kvbin");
    LifecycleProbe probe;
    set_lifecycle_probe(&probe);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_engine(), 2);
    std::string err = ::testing::internal::GetCapturedStderr();
    // The compiled configuration is the first file of the set the start reads (step 18).
    EXPECT_NE(err.find("error 104060: [kvbin\\kvcfg.kbn]"), std::string::npos) << err;
    EXPECT_FALSE(has(probe, "init:19"));
    // The folder is named, and when it holds sources, what to do with them is said.
    EXPECT_NE(err.find(dir_.string() + "/ holds no compiled scripts"), std::string::npos) << err;
    EXPECT_EQ(err.find("dazoz"), std::string::npos) << err;
    std::filesystem::create_directories(dir_ / "src");
    std::ofstream(dir_ / "src" / "main.kvs") << "SYSTEM_START:\n    END_PROGRAM\n";
    reset_engine_state();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_engine(), 2);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("compile them first with dazoz"), std::string::npos) << err;
}

}  // namespace
}  // namespace kv
