/*
 * Tests appendDebugLog and deleteDebugLog on a headless engine whose exeFolder is the fixture's
 * temporary directory, where debuglog.txt lives. Each engine run writes a ruled header with the
 * date and time before its first line. error_state().debugLogBytes counts the bytes written and
 * decides when the size warning appears. new_run resets engine state to act as a restart in the
 * same folder. The cases cover the header, deleting the log, the budget warning, a folder that
 * cannot be opened and several writing threads.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "base/sjis.h"
#include "core/errors.h"
#include "core/process.h"
#include "tests/shell/shell_fixture.h"

namespace kv {
namespace {

class DebugLog : public testing::HeadlessEngine {
protected:
    void SetUp() override {
        HeadlessEngine::SetUp();
        process().exeFolder = dir_.string() + "/";
    }
    std::string log() const {
        std::ifstream in(dir_ / "debuglog.txt", std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // A new run of the engine in the same title folder.
    void new_run() {
        // reset_engine_state clears exeFolder (see engine_state_test), so it and the platform
        // pointer are set again; without this the next run would not write into dir_.
        reset_engine_state();
        engine().os = plat_.get();
        process().exeFolder = dir_.string() + "/";
    }
};

const std::string kRule = "//----------------------------------------------------------------------------";

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    // The search resumes one byte past each hit, so overlapping matches are counted too.
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST_F(DebugLog, EveryRunStartsWithItsHeaderAndDeleteFirstStartsAfresh) {
    std::ofstream(dir_ / "debuglog.txt") << "old run\n";
    appendDebugLog("debuglog.txt", true, "first %d", 1);
    appendDebugLog("debuglog.txt", true, "second %s", "line");  // deleteFirst counts on the first line only
    std::string text = log();
    const std::string mark = sj("//■");
    std::regex header(kRule + "\n" + mark + R"(\d\d/\d\d/\d\d time=\d\d:\d\d:\d\d)" + "\n" + kRule + "\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, header)) << text;
    EXPECT_EQ(m.position(0), 0);
    // Only the two new lines follow the header, which shows that deleteFirst removed the "old run"
    // text.
    EXPECT_EQ(text.substr(static_cast<std::size_t>(m.length(0))), "first 1\nsecond line\n");
    // The byte counter matches the file size with the header included.
    EXPECT_EQ(error_state().debugLogBytes, text.size());

    // The next run appends under a header of its own.
    new_run();
    appendDebugLog("debuglog.txt", false, "third");
    text = log();
    EXPECT_EQ(count(text, mark), 2u);
    // The first run's lines are followed directly by the second header's rule, so the second run
    // appended to the file rather than rewriting it.
    EXPECT_EQ(text.find("first 1\nsecond line\n" + kRule), static_cast<std::size_t>(m.length(0)));
    EXPECT_EQ(text.substr(text.size() - 6), "third\n");

    deleteDebugLog();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "debuglog.txt"));
}

TEST_F(DebugLog, PastTheBudgetEveryLineBringsTheWarning) {
    const std::string warning = sj("log が 10MB を超えました。");
    error_state().debugLogBytes = kDebugLogBudget - 1000;  // room for the run header and the line
    ::testing::internal::CaptureStderr();
    appendDebugLog("debuglog.txt", false, "%s", "below the budget");
    std::string err = ::testing::internal::GetCapturedStderr();
    // Below the budget nothing goes to stderr.
    EXPECT_EQ(err, "");

    // Five bytes are left and "reaches\n" is eight, so this line crosses the budget. From then on
    // every line, "beyond" included, brings the warning both to stderr and into the log.
    error_state().debugLogBytes = kDebugLogBudget - 5;
    ::testing::internal::CaptureStderr();
    appendDebugLog("debuglog.txt", false, "reaches");
    appendDebugLog("debuglog.txt", false, "beyond");
    err = ::testing::internal::GetCapturedStderr();
    // Shown in a message box without caption, and written to the log too.
    EXPECT_EQ(count(err, "message: : log が 10MB を超えました。"), 2u) << err;
    EXPECT_NE(err.find("debuglog.txt を削除していただくか"), std::string::npos) << err;
    std::string text = log();
    EXPECT_EQ(count(text, warning), 2u);
    EXPECT_NE(text.find("reaches\n" + warning), std::string::npos);
}

TEST_F(DebugLog, ALogThatCannotBeOpenedLosesTheLineQuietly) {
    // The folder does not exist, so the open fails; nothing is printed and no bytes are counted.
    process().exeFolder = (dir_ / "missing").string() + "/";
    ::testing::internal::CaptureStderr();
    appendDebugLog("debuglog.txt", true, "lost");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(error_state().debugLogBytes, 0u);
}

TEST_F(DebugLog, LinesFromSeveralThreadsStayWhole) {
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) appendDebugLog("debuglog.txt", false, "thread %d line %03d end", t, i);
        });
    }
    for (auto& th : threads) th.join();
    std::istringstream in(log());
    std::regex line(R"(thread \d line \d\d\d end)");
    int lines = 0;
    for (std::string l; std::getline(in, l);) {
        // Lines starting with "//" belong to the run header and are skipped. Every other line must
        // be one whole thread line, which shows that no two writes were interleaved.
        if (l.rfind("//", 0) == 0) continue;
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        ++lines;
    }
    // All 800 lines arrive, so none were lost.
    EXPECT_EQ(lines, kThreads * kLines);
    // Even with four threads writing at once, the run gets exactly one header.
    EXPECT_EQ(count(log(), sj("//■")), 1u);
}

}  // namespace
}  // namespace kv
