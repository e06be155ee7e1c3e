/*
 * Runs the file-operation and file-query script commands one instruction at a time and checks what
 * they leave behind: folders and files under the temporary title folder, preload cache groups, the
 * value written to a result variable, and the argument lists of started programs. Each run builds
 * a fresh task tree and a two-instruction script, then runs root passes until the quit flag is set
 * or five passes are done. SetUp and TearDown reset the file service and pack index so no located
 * file carries over between tests. Program starts are swapped for a recorder, so no real program
 * is launched.
 */
#include "shell/file_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../script/script_fixture.h"
#include "archive/file_service.h"
#include "archive/pack.h"
#include "archive/pack_writer.h"
#include "core/errors.h"
#include "core/process.h"
#include "script/variables.h"

namespace kv {
namespace {

// Each slot number is used both to bind the command and as the opcode byte of the test instruction
// in run.
constexpr int kSlotFileOperation = slot_number(Slot::FileOperation);
constexpr int kSlotFileQuery = slot_number(Slot::FileQuery);

namespace fs = std::filesystem;
using kbn::Arg;

// Ids of the three result variables declared in SetUp; var(), int_value and variable_record all
// look them up by these same ids.
constexpr std::uint16_t kIntType = 1000, kRealType = 1001, kTextType = 1002;

// One argument of a test instruction.
struct A {
    // The commands pick their action by which positions are present, so the tests mark a question
    // or operation with n(position) alone, whose value defaults to 1.
    int position;
    std::vector<std::uint8_t> code;
};
A s(int position, std::string_view text) { return {position, kbn::expr_text(text)}; }
A n(int position, std::int64_t v = 1) { return {position, kbn::expr_int(v)}; }
A var(int position, std::uint16_t id) { return {position, kbn::expr_variable(id)}; }

// Records what would have been started.
class RecordingPrograms final : public platform::Programs {
public:
    // Both launch calls push onto started and waited together, so the two vectors stay
    // index-aligned and waited[i] tells how started[i] was called.
    bool launch(const std::vector<std::string>& argv, const std::string&) override {
        started.push_back(argv);
        waited.push_back(false);
        return true;
    }
    bool launch_and_wait(const std::vector<std::string>& argv, const std::string&) override {
        started.push_back(argv);
        waited.push_back(true);
        return true;
    }
    std::optional<std::string> capture(const std::vector<std::string>&) override { return std::nullopt; }
    std::string executable_path() override { return {}; }
    bool is_administrator() override { return false; }
    std::vector<std::vector<std::string>> started;
    std::vector<bool> waited;
};

class FileCommands : public testing::ScriptEngine {
protected:
    // The folder commands resolve paths against exeFolder, so it must point at the temporary title
    // folder before any run; highestVariableId 1010 stays above all three variable ids.
    void SetUp() override {
        ScriptEngine::SetUp();
        reset_file_service();
        pack_reset();
        process().exeFolder = dir_.string() + "/";
        use_catalogue({kSlotFileOperation, kSlotFileQuery});
        bind(kSlotFileOperation, cmd_file_operation);
        bind(kSlotFileQuery, cmd_file_query);
        tables_.highestVariableId = 1010;
        tables_.variables = {
            {1, 1, 0, kIntType, 1, {}, -1, 0.0, {}},
            {1, 1, 0, kRealType, 2, {}, 0, -1.0, {}},
            {1, 1, 0, kTextType, 3, {}, 0, 0.0, kbn::expr_text("old")},
        };
    }
    // The pack and file-service resets come before the base TearDown, so the next test starts with
    // no pack index and no remembered file locations.
    void TearDown() override {
        pack_reset();
        reset_file_service();
        ScriptEngine::TearDown();
    }
    // Names are written with their given case, such as "Src.TXT", so the tests show that the
    // commands find them under other cases.
    void write(const fs::path& rel, std::string_view text) {
        fs::create_directories((dir_ / rel).parent_path());
        std::ofstream(dir_ / rel, std::ios::binary) << text;
    }
    // Runs one instruction of `slot` in a fresh engine; returns what the error routine printed.
    std::string run(int slot, const std::vector<A>& args) {
        // quitRequested and errorDialogShown are cleared so an error from the previous run neither
        // stops this run's loop early nor keeps this run's error from being printed.
        destroy_task_tree();
        reset_script_set();
        engine().quitRequested = 0;
        error_state().errorDialogShown = false;
        EXPECT_TRUE(create_task_tree());
        kbn::Instruction i = testing::op(static_cast<std::uint8_t>(slot));
        for (const A& a : args) i.args.push_back(Arg{static_cast<std::uint8_t>(a.position), 1, 0, a.code, false, 0});
        // The test instruction is followed by opcode 13 in the script "files.txt".
        tables_.scripts = {{"files.txt", 0, {i, testing::op(13)}}};
        EXPECT_TRUE(load());
        ::testing::internal::CaptureStderr();
        // The returned text is whatever reached stderr during the passes; an empty string means no
        // error was reported.
        for (int k = 0; k < 5 && !engine().quitRequested; ++k) run_root_pass();
        return ::testing::internal::GetCapturedStderr();
    }
    std::int64_t int_value() { return variable_record(kIntType)->integers[0]; }
};

TEST_F(FileCommands, FoldersAreCreatedFilesCopiedAndDeleted) {
    write("Src.TXT", "source");
    EXPECT_EQ(run(kSlotFileOperation, {s(2, "Data\\Sub"), n(3)}), "");
    // Backslashes act as separators and the created names are lower case: "Data\\Sub" becomes
    // data/sub.
    EXPECT_TRUE(fs::is_directory(dir_ / "data" / "sub"));
    EXPECT_EQ(run(kSlotFileOperation, {s(0, "src.txt"), s(1, "DATA/sub/copy.txt"), n(4)}), "");
    EXPECT_TRUE(fs::exists(dir_ / "data" / "sub" / "copy.txt"));
    // A folder that is not empty stays; the file goes first, then the emptied folder.
    run(kSlotFileOperation, {s(2, "data\\sub"), n(5)});
    EXPECT_TRUE(fs::exists(dir_ / "data" / "sub"));
    // The file at position 0 and the folder at position 2 are handled in one instruction, file
    // first, so the folder is empty by the time it is removed.
    run(kSlotFileOperation, {s(0, "data\\sub\\copy.txt"), s(2, "data\\sub\\"), n(5)});
    EXPECT_FALSE(fs::exists(dir_ / "data" / "sub"));
    // Deleting never removes a folder named as the file.
    run(kSlotFileOperation, {s(0, "data"), n(5)});
    EXPECT_TRUE(fs::is_directory(dir_ / "data"));
    // Paths cannot leave the title folder: ".." stops at it, other absolute paths do nothing.
    const fs::path outside = dir_.parent_path() / ("kavrin-escape-" + std::to_string(::getpid()));
    // Two ".." steps from the title folder stop at it, so the folder is created directly inside
    // the title folder under the outside name.
    run(kSlotFileOperation, {s(2, "..\\..\\" + outside.filename().string()), n(3)});
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(fs::is_directory(dir_ / outside.filename()));
    run(kSlotFileOperation, {s(0, "src.txt"), s(1, (outside.string() + ".txt")), n(4)});
    EXPECT_FALSE(fs::exists(outside.string() + ".txt"));
    // A file created by a command is found by the file service at once.
    run(kSlotFileOperation, {s(0, "src.txt"), s(1, "fresh.png"), n(4)});
    // kSourceLoose shows the copy was found as a plain file on disk rather than inside a pack.
    FileLocation loc;
    EXPECT_EQ(locate_file("fresh.png", loc, false), kSourceLoose);
}

TEST_F(FileCommands, PreloadFillsTheNumberedGroup) {
    write("cg/a.png", "a");
    write("se/b.ogg", "b");
    // Group value 2 fills cache_group(1): script groups run from 1 to 4 and are stored at indexes
    // 0 to 3.
    EXPECT_EQ(run(kSlotFileOperation, {s(0, "CG\\A"), n(16, 2)}), "");
    EXPECT_EQ(run(kSlotFileOperation, {s(0, "se\\b"), n(17, 4)}), "");
    run(kSlotFileOperation, {s(0, "cg\\a"), n(16, 5)});  // groups are 1 to 4
    ASSERT_EQ(cache_group(1).files.size(), 1u);
    // The name without extension was resolved to the existing .png and kept lower case with
    // backslashes.
    EXPECT_EQ(cache_group(1).files[0].name, "cg\\a.png");
    ASSERT_EQ(cache_group(3).files.size(), 1u);
    EXPECT_EQ(cache_group(3).files[0].name, "se\\b.ogg");
    EXPECT_EQ(cache_group(0).files.size() + cache_group(2).files.size(), 0u);
}

TEST_F(FileCommands, QueriesAnswerByTargetAndQuestion) {
    write("cg/loose.png", "12345");
    std::string problem;
    // One pack entry "cg\\packed.png" exists only inside data.kpf, so queries can tell pack
    // contents from loose files.
    ASSERT_TRUE(pack::write_pack_file((dir_ / "data.kpf").string(), {{"cg\\packed.png", "", {1, 2, 3}, -1}}, {},
                                      problem));
    ASSERT_EQ(build_pack_index(), 0);
    struct Case {
        const char* what;
        std::vector<A> args;
        std::int64_t want;
    } cases[] = {
        {"folder exists", {s(0, "CG"), n(4)}, 1},
        {"missing folder", {s(0, "nope"), n(4)}, 0},
        {"a file is not a folder", {s(0, "cg\\loose.png"), n(4)}, 0},
        {"image only in a pack", {s(2, "cg\\packed"), n(4)}, 1},
        {"file names are not probed", {s(1, "cg\\packed"), n(4)}, 0},
        {"file in a pack", {s(1, "cg\\packed.png"), n(4)}, 1},
        {"sound probing finds no image", {s(3, "cg\\loose"), n(4)}, 0},
        {"loose file size", {s(1, "cg\\loose.png"), n(5)}, 5},
        {"size only for file names", {s(2, "cg\\loose"), n(5)}, 0},
        {"no size for a pack entry", {s(1, "cg\\packed.png"), n(5)}, 0},
        {"the last given target counts", {s(0, "nope"), s(1, "cg\\loose.png"), n(4)}, 1},
        {"the first given question counts", {s(1, "cg\\loose.png"), n(4), n(5)}, 1},
        {"no target", {n(4)}, 0},
    };
    // Every case gets the integer variable at position 7 as the place for its answer.
    for (const Case& c : cases) {
        std::vector<A> args = c.args;
        args.push_back(var(7, kIntType));
        EXPECT_EQ(run(kSlotFileQuery, args), "") << c.what;
        EXPECT_EQ(int_value(), c.want) << c.what;
    }
    // A size asked into the real variable arrives converted: 5 bytes become 5.0.
    run(kSlotFileQuery, {s(1, "cg\\loose.png"), n(5), var(7, kRealType)});
    EXPECT_EQ(variable_record(kRealType)->reals[0], 5.0);
    // A text variable takes only the associated program.
    std::string err = run(kSlotFileQuery, {s(1, "cg\\loose.png"), n(4), var(7, kTextType)});
    EXPECT_NE(err.find("error 101140"), std::string::npos) << err;
    // Question 6 answers with the first word of VISUAL, here "kv-editor"; the previous value is
    // saved and restored after the checks.
    const char* old_visual = std::getenv("VISUAL");
    std::string saved = old_visual != nullptr ? old_visual : "";
    ::setenv("VISUAL", "kv-editor --wait", 1);
    EXPECT_EQ(run(kSlotFileQuery, {s(2, "cg\\loose"), n(6), var(7, kTextType)}), "");
    EXPECT_EQ(std::string(text_element(kTextType, 0)), "kv-editor");
    run(kSlotFileQuery, {s(2, "cg\\packed"), n(6), var(7, kTextType)});  // not a file on disk
    EXPECT_EQ(std::string(text_element(kTextType, 0)), "");
    run(kSlotFileQuery, {s(0, "cg"), n(6), var(7, kTextType)});
    EXPECT_EQ(std::string(text_element(kTextType, 0)), "");
    if (old_visual != nullptr) ::setenv("VISUAL", saved.c_str(), 1);
    else ::unsetenv("VISUAL");
}

// Checks which targets start a program and with what argument list, using a recorder in place of
// the real program launcher.
TEST_F(FileCommands, OpeningStartsArgvListsOnly) {
    write("Manual.html", "<html>");
    write("tool.sh", "#!/bin/sh\n");
    fs::permissions(dir_ / "tool.sh", fs::perms::owner_all);
    auto recorder = std::make_unique<RecordingPrograms>();
    RecordingPrograms& r = *recorder;
    // The real launcher is kept and put back at the end so later tests use it again.
    std::unique_ptr<platform::Programs> real = std::move(plat_->programs);
    plat_->programs = std::move(recorder);
    const std::string title = dir_.string();
    struct Case {
        std::string target, params;
        bool wait;
        std::vector<std::string> want;  // empty: nothing is started
    } cases[] = {
        {"http://Example.com/Page?a=1;b", "", false, {"xdg-open", "http://Example.com/Page?a=1;b"}},
        {"manual.HTML", "ignored", false, {"xdg-open", title + "/Manual.html"}},
        {"TOOL.sh", "-a \"b c\" $(id)", true, {title + "/tool.sh", "-a", "b c", "$(id)"}},
        {"..\\..\\bin\\sh", "", false, {}},
        {"/bin/sh", "-c id", false, {}},
        {"missing.txt", "", false, {}},
        {"javascript:alert(1)", "", false, {}},
    };
    for (const Case& c : cases) {
        r.started.clear();
        r.waited.clear();
        // Position 7 starts and waits; position 6 starts without waiting.
        std::vector<A> args{s(0, c.target), s(8, c.params), n(c.wait ? 7 : 6)};
        EXPECT_EQ(run(kSlotFileOperation, args), "") << c.target;
        if (c.want.empty()) {
            EXPECT_TRUE(r.started.empty()) << c.target;
            continue;
        }
        ASSERT_EQ(r.started.size(), 1u) << c.target;
        EXPECT_EQ(r.started[0], c.want) << c.target;
        EXPECT_EQ(r.waited[0], c.wait) << c.target;
    }
    plat_->programs = std::move(real);
}

}  // namespace
}  // namespace kv
