#include <gtest/gtest.h>

#include <algorithm>

#include "script/commands.h"
#include "script/kbn_writer.h"
#include "script/tasks.h"
#include "shell/core/engine_state.h"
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
    int run_engine(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"kavrin", "--headless", "--virtual-clock", "--frames", "3", dir_.string()};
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
                                          std::vector<const char*>{"kavrin", "--script-key", "123456789"}}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(engine_main(static_cast<int>(argv.size()), argv.data()), 2);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("usage:"), std::string::npos);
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
}

}  // namespace
}  // namespace kv
