/*
 * Exercises the platform layer through its headless backend: named locks, shared memory, child
 * processes, thread priority, the virtual clock, headless windows and dialogs, launching programs,
 * durable file replacement, the key-value store and the library opener. Each fixture test gets its
 * own temporary folder, and the runtime and configuration environment variables are pointed into
 * it before the test creates a platform. Most tests build a fresh platform with `create`, so no
 * state carries from one test to the next except through the file system and the environment.
 */
#include "platform/platform.h"
#include "platform/library_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kv::platform {
namespace {

// Builds a headless platform; with the default virtual clock, time moves only through `sleep_ms`.
// The error text from `create` is dropped, so a failed creation shows up as a null pointer.
std::unique_ptr<Platform> headless(bool virtual_clock = true) {
    Options o;
    o.backend = Backend::Headless;
    o.virtual_clock = virtual_clock;
    std::string err;
    return create(o, err);
}

class PlatformTest : public ::testing::Test {
protected:
    // The process id keeps concurrent test programs apart, and `remove_all` first clears anything
    // a previous run with the same id left behind.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("kavrin-platform-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ::setenv("KAVRIN_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    }
    // Removes the lock files, store contents and other files the test wrote under the folder.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(PlatformTest, NamedLocksAreExclusiveAndFreedWithTheirHolder) {
    auto p = headless();
    // A successful `try_lock` hands back a holder; an empty result means the name is already held.
    auto a = p->ipc->try_lock(":home:user:title:");
    ASSERT_TRUE(a);
    EXPECT_FALSE(p->ipc->try_lock(":home:user:title:"));
    EXPECT_TRUE(p->ipc->try_lock(":home:user:other:"));
    // Dropping the holder releases the lock, so the same name can be taken again straight away.
    a.reset();
    EXPECT_TRUE(p->ipc->try_lock(":home:user:title:"));
    // Very long names still make a usable lock file.
    std::string long_name(1000, 'x');
    // 1000 characters is longer than the 255-byte name limit of common Linux file systems; the
    // test asserts only that the lock still excludes a second taker.
    auto b = p->ipc->try_lock(long_name);
    ASSERT_TRUE(b);
    EXPECT_FALSE(p->ipc->try_lock(long_name));
}

TEST_F(PlatformTest, SharedMemoryIsSeenByASecondOpening) {
    auto p = headless();
    // `true` creates the region as its owner; `false` opens an existing one, as the next test
    // shows.
    auto owner = p->ipc->shared_memory("kavrin-test-shm", 4096, true);
    ASSERT_TRUE(owner);
    owner->data()[10] = 42;
    auto other = p->ipc->shared_memory("kavrin-test-shm", 4096, false);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->data()[10], 42);
}

TEST_F(PlatformTest, SharedMemoryIsRefusedWhenSmallerThanAskedAndGoesWithItsOwner) {
    auto p = headless();
    auto owner = p->ipc->shared_memory("kavrin-test-shm-small", 16, true);
    ASSERT_TRUE(owner);
    // A 16-byte region cannot serve a 4096-byte request, while an opening with the same size
    // succeeds.
    EXPECT_FALSE(p->ipc->shared_memory("kavrin-test-shm-small", 4096, false));
    EXPECT_TRUE(p->ipc->shared_memory("kavrin-test-shm-small", 16, false));
    // Once the owner is gone, the name no longer opens, so the region goes with its owner.
    owner.reset();
    EXPECT_FALSE(p->ipc->shared_memory("kavrin-test-shm-small", 16, false));
}

TEST_F(PlatformTest, AStartedProgramIsWatchedAndCanBeEnded) {
    auto p = headless();
    // Polls every millisecond with no time limit, so a child that never ends hangs the test.
    auto wait_end = [](platform::ChildProcess& c) {
        while (!c.has_ended()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // `false` is looked up on the PATH and exits with status 1 without a signal.
    auto fails = p->programs->start({"false"}, "");
    ASSERT_TRUE(fails);
    wait_end(*fails);
    EXPECT_EQ(fails->exit_status(), 1);
    EXPECT_EQ(fails->end_signal(), 0);
    auto sleeper = p->programs->start({"sleep", "100"}, "");
    ASSERT_TRUE(sleeper);
    EXPECT_FALSE(sleeper->has_ended());
    // `has_ended` is true right after `end()`, so ending waits for the child, and the kill is
    // reported as SIGKILL.
    sleeper->end();
    EXPECT_TRUE(sleeper->has_ended());
    EXPECT_EQ(sleeper->end_signal(), SIGKILL);
    EXPECT_FALSE(p->programs->start({"/nonexistent/kavrin-program"}, ""));
}

// A raised thread runs at nice -10, and only that thread; where raising is not permitted
// the thread keeps its priority and the reason is given.
TEST_F(PlatformTest, RaisingAThreadsPriorityTouchesThatThreadAlone) {
    // On Linux, `getpriority` with `PRIO_PROCESS` and 0 reads the nice value of the calling
    // thread.
    const int before = ::getpriority(PRIO_PROCESS, 0);
    bool raised = false;
    int nice_inside = 0;
    std::string problem;
    std::thread t([&] {
        raised = raise_thread_priority(problem);
        // The nice value is read by thread id because on Linux it belongs to each thread, not to
        // the whole process.
        nice_inside = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    });
    t.join();
    if (raised) {
        EXPECT_EQ(nice_inside, -10);
    } else {
        EXPECT_FALSE(problem.empty());
        EXPECT_EQ(nice_inside, before);
    }
    // The main thread must still have its starting value whether or not the raise succeeded.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))), before);
}

TEST_F(PlatformTest, VirtualClockMovesOnlyWhenSleeping) {
    auto p = headless(true);
    std::uint32_t t = p->clock->now_ms();
    // A real 5 ms sleep leaves the virtual clock where it was.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(p->clock->now_ms(), t);
    p->clock->sleep_ms(17);
    // The clock moves by exactly the 17 ms slept, for example from 0 to 17.
    EXPECT_EQ(p->clock->now_ms(), t + 17);
}

TEST_F(PlatformTest, HeadlessKeepsTheLastPictureAndQueuesEvents) {
    auto p = headless();
    ASSERT_TRUE(p->windows->open(0, {"t", 2, 2, true, false}));
    std::uint32_t px[4] = {1, 2, 3, 4};
    p->windows->present(0, px, 2, 2);
    // The headless backend records the pixels of the last present and how many presents there
    // were.
    const Picture* pic = headless_picture(*p, 0);
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->pixels, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(pic->presents, 1u);
    // The game window has the focus from the start.
    Event e;
    // The focus event is already queued before any input, and it is the only one.
    ASSERT_TRUE(p->windows->next_event(e));
    EXPECT_EQ(e.kind, EventKind::FocusGained);
    EXPECT_FALSE(p->windows->has_event());
    // A posted event comes back out of the same queue that `next_event` reads.
    p->windows->post_event({EventKind::CloseRequested, 0, 0, 0, 0, {}});
    ASSERT_TRUE(p->windows->next_event(e));
    EXPECT_EQ(e.kind, EventKind::CloseRequested);
}

// The engine binary's headless windows count presents without keeping a copy of each frame.
TEST_F(PlatformTest, HeadlessWindowsWithoutKeptPicturesOnlyCountPresents) {
    Options o;
    o.backend = Backend::Headless;
    // Without kept pictures, a present updates only the count and the size.
    o.keep_presented_pictures = false;
    std::string error;
    auto p = create(o, error);
    ASSERT_NE(p, nullptr) << error;
    ASSERT_TRUE(p->windows->open(0, {"t", 2, 2, true, false}));
    std::uint32_t px[4] = {1, 2, 3, 4};
    p->windows->present(0, px, 2, 2);
    const Picture* pic = headless_picture(*p, 0);
    ASSERT_NE(pic, nullptr);
    EXPECT_TRUE(pic->pixels.empty());
    EXPECT_EQ(pic->presents, 1u);
    EXPECT_EQ(pic->width, 2);
    std::vector<std::uint32_t> shot;
    int w = 0, h = 0;
    // With no pixels kept there is nothing to copy, so the screenshot fails.
    EXPECT_FALSE(p->windows->screenshot(0, shot, w, h));
}

TEST_F(PlatformTest, HeadlessMessageBoxesWriteOneLineAndAnswerFromOptions) {
    Options o;
    o.backend = Backend::Headless;
    o.headless_answer = Answer::No;
    std::string err;
    auto p = create(o, err);
    ::testing::internal::CaptureStderr();
    // The answer comes from `headless_answer` in the options; nothing waits for a user.
    EXPECT_EQ(p->dialogs->message_box("Cap", "line1\nline2", Buttons::YesNo), Answer::No);
    // The newline in the text is written as backslash and n, so each box takes exactly one line of
    // stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "message: Cap: line1\\nline2\n");
}

TEST_F(PlatformTest, HeadlessScriptBoxesFitTheAnswerToTheirButtons) {
    struct Case {
        Answer given;
        Buttons buttons;
        Answer expected;
    };
    // An answer the buttons cannot give is mapped onto one they can: Cancel becomes No, No becomes
    // Cancel, Yes and No become Ok, and Ok becomes Yes.
    const Case cases[] = {
        {Answer::Cancel, Buttons::YesNoCancel, Answer::Cancel}, {Answer::Cancel, Buttons::YesNo, Answer::No},
        {Answer::No, Buttons::OkCancel, Answer::Cancel},        {Answer::Yes, Buttons::OkCancel, Answer::Ok},
        {Answer::No, Buttons::Ok, Answer::Ok},                  {Answer::Ok, Buttons::YesNo, Answer::Yes},
    };
    for (const Case& c : cases) {
        Options o;
        o.backend = Backend::Headless;
        o.headless_answer = c.given;
        std::string err;
        auto p = create(o, err);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(p->dialogs->ask("Cap", "Text", Question{c.buttons, 1, DialogIcon::None}), c.expected);
        ::testing::internal::GetCapturedStderr();
    }
    Options o;
    o.backend = Backend::Headless;
    o.headless_text = "typed";
    std::string err, answer;
    auto p = create(o, err);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(p->dialogs->input_text("Cap", "Name?", "initial", answer));
    EXPECT_EQ(answer, "typed");
    // Text input logs its caption and prompt and returns `headless_text` in place of the initial
    // value.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "input: Cap: Name?\n");
}

TEST_F(PlatformTest, LaunchPassesArgumentsWithoutAShell) {
    auto p = headless();
    std::string out = (dir_ / "out.txt").string();
    // An argument full of shell syntax must arrive as one literal argument.
    std::string tricky = "a b; touch " + (dir_ / "pwned").string() + " \"$(id)\" '";
    // `sh -c` takes "sh" as `$0`, the tricky string as `$1` and the output path as `$2`; if a
    // shell split the arguments, the embedded `touch` would create the pwned file.
    ASSERT_TRUE(p->programs->launch({"/bin/sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", tricky, out}));
    // Waits up to two seconds for the file to appear, then 20 ms more because the file can exist
    // before printf has finished writing it.
    for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream f(out);
    std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, tricky);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));
    // `capture` returns the program's standard output; it is empty when the program cannot be run.
    auto cap = p->programs->capture({"printf", "%s", "hello world"});
    ASSERT_TRUE(cap);
    EXPECT_EQ(*cap, "hello world");
    EXPECT_FALSE(p->programs->capture({"/nonexistent/program"}));
}

TEST_F(PlatformTest, LaunchTellsWhenAProgramCannotBeStarted) {
    auto p = headless();
    // Not a program: executable bits on bytes that are no program (never handed to a shell).
    const auto junk = dir_ / "junk";
    {
        std::ofstream f(junk, std::ios::binary);
        f << "\x01\x02 not a program\n";
    }
    // `owner_all` makes the file executable, but its bytes are not a program, so running it must
    // fail without falling back to a shell.
    std::filesystem::permissions(junk, std::filesystem::perms::owner_all);
    const struct {
        std::vector<std::string> argv;
        std::string working_dir;
    } cases[] = {
        {{"/nonexistent/program"}, ""},
        {{"kavrin-no-such-program-on-the-path"}, ""},
        {{junk.string()}, ""},
        {{dir_.string()}, ""},
        {{"/bin/true"}, (dir_ / "no-such-folder").string()},
    };
    for (const auto& c : cases) {
        // Both `launch` and `launch_and_wait` must report each of these failures rather than start
        // something that dies later.
        EXPECT_FALSE(p->programs->launch(c.argv, c.working_dir)) << c.argv[0] << " in '" << c.working_dir << "'";
        EXPECT_FALSE(p->programs->launch_and_wait(c.argv, c.working_dir)) << c.argv[0];
    }
    // The same program succeeds with a folder that exists, so the last case fails only because of
    // its missing working folder.
    EXPECT_TRUE(p->programs->launch({"/bin/true"}, dir_.string()));
}

// Saves killed before their rename leave "<name>.~XXXXXX" files; the next save of the same
// file removes those a minute old, and leaves a young one (a writer still at work), other
// files' temporaries and anything not shaped like one.
TEST_F(PlatformTest, AReplacementRemovesTheStaleTemporariesOfItsFile) {
    namespace fs = std::filesystem;
    const fs::path file = dir_ / "slot.sd";
    // Writes a half-saved temporary and sets its modification time `age_s` seconds in the past.
    auto make = [&](const char* name, int age_s) {
        std::ofstream(dir_ / name) << "half a save";
        fs::last_write_time(dir_ / name, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
    };
    // The first two, at 3600 s and 120 s, are over a minute old and go; the young one, the other
    // file's and "~toolong" (seven characters after the tilde, not six) stay.
    make("slot.sd.~a1B2c3", 3600);
    make("slot.sd.~d4E5f6", 120);
    make("slot.sd.~young1", 0);
    make("other.sd.~g7H8i9", 3600);
    make("slot.sd.~toolong", 3600);
    const std::uint8_t bytes[] = {1, 2, 3};
    int error = 0;
    // The removal happens as part of this save of `slot.sd`; `error` is printed only when the
    // replacement fails.
    ASSERT_TRUE(replace_file_durably(file.string(), bytes, sizeof bytes, error)) << error;
    EXPECT_EQ(fs::file_size(file), 3u);
    for (const char* gone : {"slot.sd.~a1B2c3", "slot.sd.~d4E5f6"}) EXPECT_FALSE(fs::exists(dir_ / gone)) << gone;
    for (const char* kept : {"slot.sd.~young1", "other.sd.~g7H8i9", "slot.sd.~toolong"})
        EXPECT_TRUE(fs::exists(dir_ / kept)) << kept;
}

TEST_F(PlatformTest, KeyValueStoreStaysInsideItsFolder) {
    auto p = headless();
    // Keys use registry-style roots and backslash-separated paths.
    ASSERT_TRUE(p->store->set("HKEY_CURRENT_USER", "Software\\Kavrin\\Demo", "Volume", "200"));
    EXPECT_EQ(p->store->get("HKEY_CURRENT_USER", "Software\\Kavrin\\Demo", "Volume"), "200");
    EXPECT_FALSE(p->store->get("HKEY_CURRENT_USER", "Software\\Kavrin\\Demo", "Missing"));
    // Parent references in the path or the root, and a forward slash inside a key, are refused,
    // and so is a parent reference in a value name.
    EXPECT_FALSE(p->store->set("HKEY_CURRENT_USER", "..\\..\\..", "x", "1"));
    EXPECT_FALSE(p->store->set("..", "a", "x", "1"));
    EXPECT_FALSE(p->store->set("HKEY_CURRENT_USER", "a/b", "x", "1"));
    EXPECT_FALSE(p->store->get("HKEY_CURRENT_USER", "a", "../../x"));
}

TEST_F(PlatformTest, KeyValueStoreDeletesValuesAndLeafKeysOnly) {
    auto p = headless();
    auto& s = *p->store;
    ASSERT_TRUE(s.set("HKEY_CURRENT_USER", "Software\\Kavrin", "Top", "1"));
    ASSERT_TRUE(s.set("HKEY_CURRENT_USER", "Software\\Kavrin\\Demo", "Volume", "200"));
    // An empty value name stores the key's default value.
    ASSERT_TRUE(s.set("HKEY_CURRENT_USER", "Software\\Kavrin\\Demo", "", "default"));
    EXPECT_TRUE(s.erase("HKEY_CURRENT_USER", "Software\\Kavrin\\Demo", "Volume"));
    EXPECT_FALSE(s.get("HKEY_CURRENT_USER", "Software\\Kavrin\\Demo", "Volume"));
    EXPECT_FALSE(s.erase("HKEY_CURRENT_USER", "Software\\Kavrin\\Demo", "Volume"));
    // A key with a sub-key stays, with its values; a leaf key goes with its values.
    EXPECT_FALSE(s.erase_key("HKEY_CURRENT_USER", "Software\\Kavrin"));
    EXPECT_EQ(s.get("HKEY_CURRENT_USER", "Software\\Kavrin", "Top"), "1");
    EXPECT_TRUE(s.erase_key("HKEY_CURRENT_USER", "Software\\Kavrin\\Demo"));
    EXPECT_FALSE(s.get("HKEY_CURRENT_USER", "Software\\Kavrin\\Demo", ""));
    EXPECT_FALSE(s.erase_key("HKEY_CURRENT_USER", "Software\\Kavrin\\Demo"));
    // With `Demo` gone, `Software\Kavrin` is a leaf and is erased together with `Top`.
    EXPECT_TRUE(s.erase_key("HKEY_CURRENT_USER", "Software\\Kavrin"));
    // Never the root itself, never outside the store.
    EXPECT_FALSE(s.erase_key("HKEY_CURRENT_USER", ""));
    EXPECT_FALSE(s.erase_key("HKEY_CURRENT_USER", "..\\.."));
    EXPECT_FALSE(s.erase("HKEY_CURRENT_USER", "Software", "../x"));
    // The store's root folder for this hive stays under the configuration folder even after
    // everything in it is erased.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "config" / "kavrin" / "registry" / "HKEY_CURRENT_USER"));
}

// A library opened on first use: a missing library or function is a message naming it, the
// pointers stay empty, and nothing after the first failure is taken.
TEST(LibraryOpener, FillsPointersOrSaysWhatIsMissing) {
    using Version = const char* (*)();
    // `first_found` says whether the first lookup succeeded before the failure.
    struct Case {
        const char* soname;
        const char* first;   // taken first
        const char* second;  // then this one
        const char* problem; // expected in the message; nullptr: none
        bool first_found;
    };
    // The last case asks for a missing function first, so `zlibVersion`, which exists, must stay
    // unresolved.
    const Case cases[] = {
        {"libz.so.1", "zlibVersion", "zlibCompileFlags", nullptr, true},
        {"libkavrin-no-such-library.so.7", "zlibVersion", "zlibCompileFlags",
         "Test library cannot be loaded: libkavrin-no-such-library.so.7", false},
        {"libz.so.1", "kv_no_such_function", "zlibVersion", "Test library (libz.so.1) has no kv_no_such_function", false},
    };
    for (const Case& c : cases) {
        LibraryOpener opener(c.soname, "Test library");
        Version first = nullptr;
        Version second = nullptr;
        // Lookups run in order; once one fails, the opener stops resolving.
        opener.take(c.first, first);
        opener.take(c.second, second);
        if (c.problem == nullptr) {
            EXPECT_EQ(opener.problem(), "") << c.soname;
            ASSERT_NE(first, nullptr);
            EXPECT_NE(second, nullptr);
            // zlib's version string starts with its major version, '1'.
            EXPECT_EQ(first()[0], '1') << "zlib's version";
        } else {
            EXPECT_NE(opener.problem().find(c.problem), std::string::npos) << opener.problem();
            EXPECT_EQ(first != nullptr, c.first_found) << c.soname;
            EXPECT_EQ(second, nullptr) << c.soname << ": nothing is taken after a failure";
        }
    }
}

}  // namespace
}  // namespace kv::platform
