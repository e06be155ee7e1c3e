// The compiler link against a fake compiler (fake_compiler.cpp) that plays every outcome:
// the engine's result, the files it takes, the messages, and that neither the compiler
// nor the shared-memory blocks outlive the link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/compiler_exchange.h"
#include "archive/file_service.h"
#include "core/engine_state.h"
#include "core/frame_clock.h"
#include "core/process.h"
#include "script/commands.h"
#include "script/kbn_writer.h"
#include "shell/compiler_link.h"
#include "shell/spine.h"
#include "shell_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Fixture: a title folder under dir_ whose system/DAZoz/DAZoz entry is a symlink to FAKE_COMPILER,
// so the link starts the fake in place of a compiler.
class CompilerLink : public testing::HeadlessEngine {
protected:
    void SetUp() override {
        HeadlessEngine::SetUp();
        title_ = dir_ / "title";
        fs::create_directories(title_ / "system" / "DAZoz");
        // The timeout variable is cleared so each test begins with the default limit.
        fs::create_symlink(FAKE_COMPILER, title_ / "system" / "DAZoz" / "DAZoz");
        ::unsetenv("KAVRIN_COMPILER_TIMEOUT_MS");
    }
    // Both environment variables are cleared so the next test's fake does not inherit this test's
    // behaviour or timeout; bindings and the file service are also reset.
    void TearDown() override {
        ::unsetenv("KAVRIN_FAKE_COMPILER");
        ::unsetenv("KAVRIN_COMPILER_TIMEOUT_MS");
        clear_command_bindings();
        reset_file_service();
        HeadlessEngine::TearDown();
    }
    // The fake reads its behaviour from KAVRIN_FAKE_COMPILER, e.g. "result=0", "from=<folder>" or
    // "damage=size"; the final 1 overwrites any earlier value.
    void fake(const std::string& words) { ::setenv("KAVRIN_FAKE_COMPILER", words.c_str(), 1); }

    // Runs the start-up step of the link on the title folder; stderr in `err`.
    bool link_step(std::string& err) {
        // The process paths must be filled from the title folder before compiler_link_step can
        // find the compiler; a failure prints the reported problem.
        std::string problem;
        EXPECT_TRUE(fill_process_paths(title_.string(), "kavrin", problem)) << problem;
        ::testing::internal::CaptureStderr();
        // Stderr is captured only around this call, so `err` holds just what the link step wrote.
        bool ok = compiler_link_step(nullptr);
        err = ::testing::internal::GetCapturedStderr();
        return ok;
    }
    // A whole headless start with a virtual clock, stopping after 3 frames; engine().os is pointed
    // back at the fixture's platform after engine_main returns.
    int run_engine() {
        std::string t = title_.string();
        const char* argv[] = {"kavrin", "--headless", "--virtual-clock", "--frames", "3", t.c_str()};
        int rc = engine_main(6, argv);
        engine().os = plat_.get();
        return rc;
    }
    // The blocks of this title that still exist.
    std::vector<std::string> blocks_left() const {
        // The canonical folder with a trailing slash, every '/' turned into ':', e.g.
        // "/tmp/a/title" gives ":tmp:a:title:"; canonical needs the folder to exist.
        std::string folder = fs::canonical(title_).string() + "/";
        std::string mark;
        for (char c : folder) mark += c == '/' ? ':' : c;  // how the block names spell the folder
        std::vector<std::string> out;
        std::error_code ec;
        // The error_code overload makes a missing /dev/shm yield an empty list instead of
        // throwing.
        for (const auto& e : fs::directory_iterator("/dev/shm", ec)) {
            std::string name = e.path().filename().string();
            // Only names holding both the block prefix and this title's mark count, so blocks that
            // belong to other titles are ignored.
            if (name.find("KAVRINCompilerFileMapObject") != std::string::npos && name.find(mark) != std::string::npos)
                out.push_back(name);
        }
        return out;
    }
    // True while the fake compiler of the last link still runs.
    bool compiler_still_runs() const {
        // The fake writes its process id into the title folder; a missing, unreadable or
        // non-positive id counts as not running, otherwise /proc/<pid> is checked.
        std::ifstream in(title_ / "fake-compiler.pid");
        long pid = 0;
        if (!(in >> pid) || pid <= 0) return false;
        return fs::exists("/proc/" + std::to_string(pid));
    }
    fs::path title_;
};

// A compiled kvbin/Notes.TXT handed over by the compiler wins over a loose kvbin/notes.txt: the
// lookup by "kvbin\\notes.txt" returns the handed-over content, so names match across case and
// backslashes.
TEST_F(CompilerLink, FilesHandedOverAreFoundFirstAndTheStartRuns) {
    fs::create_directories(dir_ / "compiled" / "kvbin");
    std::ofstream(dir_ / "compiled" / "kvbin" / "Notes.TXT") << "from the compiler";
    std::ofstream(dir_ / "compiled" / "kvbin" / "other.bin") << "";
    fs::create_directories(title_ / "kvbin");
    std::ofstream(title_ / "kvbin" / "notes.txt") << "loose";
    fake("from=" + (dir_ / "compiled").string());
    std::string err;
    ASSERT_TRUE(link_step(err)) << err;
    EXPECT_EQ(err, "");
    // Both files in the compiled kvbin folder are handed over, including the empty one.
    ASSERT_EQ(compiler_files().size(), 2u);
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(load_game_file_reporting("kvbin\\notes.txt", data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "from the compiler");
    // With no folder requested, the work folder stays the executable's folder, and neither blocks
    // nor the compiler survive the link.
    EXPECT_EQ(file_sources().workFolder, process().exeFolder);
    EXPECT_TRUE(blocks_left().empty());
    EXPECT_FALSE(compiler_still_runs());
}

// The compiler hands over a compiled script set; the engine runs its 3 frames, and no kvbin folder
// is written into the title.
TEST_F(CompilerLink, AStartRunsTheCompiledSetTheCompilerHandsOver) {
    ASSERT_TRUE(kbn::write_script_set_to(yielding_title(), (dir_ / "compiled").string()));
    fake("from=" + (dir_ / "compiled").string());
    EXPECT_EQ(run_engine(), 0);
    EXPECT_EQ(frame_clock().frameCount, 3u);
    EXPECT_FALSE(fs::exists(title_ / "kvbin"));
}

// A success result with no files falls back to the scripts written into the title folder itself.
TEST_F(CompilerLink, ZeroFilesWithSuccessStartsFromTheOtherSources) {
    ASSERT_TRUE(kbn::write_script_set_to(yielding_title(), title_.string()));
    fake("result=1");
    EXPECT_EQ(run_engine(), 0);
    EXPECT_TRUE(compiler_files().empty());
    EXPECT_EQ(frame_clock().frameCount, 3u);
}

// A reported failure makes engine_main return 2 before any frame, without an engine message, and
// removes the blocks.
TEST_F(CompilerLink, AReportedFailureStopsTheStartAndTheEngineSaysNothing) {
    ASSERT_TRUE(kbn::write_script_set_to(yielding_title(), title_.string()));
    fake("result=0");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_engine(), 2);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_EQ(frame_clock().frameCount, 0u);
    EXPECT_TRUE(blocks_left().empty());
}

// Each row names the fake's behaviour and a piece of the message expected on stderr.
TEST_F(CompilerLink, EveryFailureStopsTheStartCleanly) {
    const struct {
        const char* words;
        const char* says;  // empty: the engine says nothing (the compiler spoke)
    } cases[] = {
        {"damage=size", "KAVRINコンパイラとデータ通信が出来ませんでした。"},
        {"damage=count", "cannot fit"},
        {"damage=name-past", "does not fit in the block"},
        {"damage=no-zero", "does not end with its zero byte"},
        {"damage=data-past", "run past the block"},
        {"damage=huge", "at most"},
        {"damage=folder", "has no end"},
        {"folder=/", "not a folder of the title"},
        {"folder=../", "not a folder of the title"},
        {"crash", "KAVRINコンパイラが異常終了しました。"},
        {"exit", ""},
        {"hang", "KAVRINコンパイラが応答しないため終了させました。"},
        {"hang-after", "KAVRINコンパイラが応答しないため終了させました。"},
    };
    for (const auto& c : cases) {
        // Only the compilers that hang wait out a short limit; the others keep the
        // default, which no slow machine reaches.
        if (std::string(c.words).rfind("hang", 0) == 0) ::setenv("KAVRIN_COMPILER_TIMEOUT_MS", "300", 1);
        else ::unsetenv("KAVRIN_COMPILER_TIMEOUT_MS");
        // The file service and the pid file are reset every case, so files or a process id left by
        // the previous case cannot pass or fail this one.
        reset_file_service();
        fs::remove(title_ / "fake-compiler.pid");
        fake(c.words);
        std::string err;
        EXPECT_FALSE(link_step(err)) << c.words;
        // An empty expectation means the engine must print nothing at all.
        if (*c.says == '\0') {
            EXPECT_EQ(err, "") << c.words;
        } else {
            EXPECT_NE(err.find(c.says), std::string::npos) << c.words << ": " << err;
        }
        // Whatever the failure, no files are kept, no block is left and the compiler is not
        // running.
        EXPECT_TRUE(compiler_files().empty()) << c.words;
        EXPECT_TRUE(blocks_left().empty()) << c.words;
        EXPECT_FALSE(compiler_still_runs()) << c.words;
    }
}

// A relative "folder=data" resolves inside the title: the work folder becomes its canonical path
// with a trailing slash, and the process changes into it.
TEST_F(CompilerLink, AWorkFolderInsideTheTitleBecomesTheCurrentFolder) {
    fs::create_directories(title_ / "data");
    fake("folder=data");
    std::string err;
    ASSERT_TRUE(link_step(err)) << err;
    EXPECT_EQ(file_sources().workFolder, fs::canonical(title_ / "data").string() + "/");
    EXPECT_EQ(fs::current_path(), fs::canonical(title_ / "data"));
}

// A text file in place of the compiler cannot be started; the step fails with the start message
// and still leaves no block behind.
TEST_F(CompilerLink, ACompilerThatCannotStartIsSaid) {
    fs::remove(title_ / "system" / "DAZoz" / "DAZoz");
    std::ofstream(title_ / "system" / "DAZoz" / "DAZoz") << "not a program";
    std::string err;
    EXPECT_FALSE(link_step(err));
    EXPECT_NE(err.find("KAVRINコンパイラを起動できませんでした。"), std::string::npos) << err;
    EXPECT_TRUE(blocks_left().empty());
}

// Without the system folder the step fails with error 100000 while the title has no compiled
// scripts; once a compiled set is written into the title, the step succeeds and the engine runs.
TEST_F(CompilerLink, WithoutACompilerLooseCompiledFilesRunAndNothingElseDoes) {
    fs::remove_all(title_ / "system");
    std::string err;
    EXPECT_FALSE(link_step(err));
    EXPECT_NE(err.find("error 100000"), std::string::npos) << err;
    EXPECT_NE(err.find("holds neither compiled scripts"), std::string::npos) << err;
    ASSERT_TRUE(kbn::write_script_set_to(yielding_title(), title_.string()));
    EXPECT_TRUE(link_step(err)) << err;
    EXPECT_EQ(run_engine(), 0);
}

// With scripts from packs, the step succeeds even though the fake is set to fail, and no pid file
// appears, so the fake never ran.
TEST_F(CompilerLink, ScriptsFromPacksNeverStartTheCompiler) {
    file_sources().scriptsFromPacks = true;
    fake("result=0");
    std::string problem;
    ASSERT_TRUE(fill_process_paths(title_.string(), "kavrin", problem));
    EXPECT_TRUE(compiler_link_step(nullptr));
    EXPECT_FALSE(fs::exists(title_ / "fake-compiler.pid"));
}

}  // namespace
}  // namespace kv
