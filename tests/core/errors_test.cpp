#include "core/errors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/sjis.h"
#include "core/editor.h"
#include "core/process.h"
#include "core/title_config.h"
#include "tests/shell/shell_fixture.h"

namespace kv {
namespace {

TEST(MessageFormat, FormatsOnlyWhatTheArgumentsAllow) {
    EXPECT_EQ(format_message("[%s] %d", {"a.txt", 42}), "[a.txt] 42");
    EXPECT_EQ(format_message("%5d|%-6s|%08X", {42, "a.txt", 42}), "   42|a.txt |0000002A");
    EXPECT_EQ(format_message("%I64d %ld", {42}), "42 ");  // length modifiers are ours to supply
    // More conversions than arguments print nothing; %n writes nothing anywhere.
    EXPECT_EQ(format_message("%s %s %n %p|", {"x"}), "x   |");
    // A text where a number is expected prints 0; a number where a text is expected prints the number.
    EXPECT_EQ(format_message("%d %s", {"x", 7}), "0 7");
    EXPECT_EQ(format_message("100%%", {}), "100%");
    // Shift-JIS trail bytes equal to '%' are not conversions (0x81 0x25 is not valid SJIS but must not be parsed).
    EXPECT_EQ(format_message("\x81\x25" "d", {1}), "\x81\x25" "d");
    EXPECT_EQ(format_message("%99999999d", {1}), "1");  // absurd widths from a damaged table are ignored
}

using ErrorRoutine = testing::HeadlessEngine;

TEST_F(ErrorRoutine, BuiltInTextsWinAndUnknownCodesGetTheInternalText) {
    clear_error_table();
    set_error_table_entry(0, 104060, "table text");
    set_error_table_entry(1, 555555, "custom %s");
    EXPECT_EQ(sjis::to_utf8(error_text(104060)), "[%s]ファイルが\n存在しません。");
    EXPECT_EQ(error_text(555555), "custom %s");
    EXPECT_NE(sjis::to_utf8(error_text(123456)).find("エラー文字列の指定ミス"), std::string::npos);
    // The frame limit's text is built in only for a table without it: the title's table
    // gives it in the title's language.
    EXPECT_NE(sjis::to_utf8(error_text(105090)).find("ウェイトのないループ"), std::string::npos);
    set_error_table_entry(2, 105090, "over %d ms");
    EXPECT_EQ(error_text(105090), "over %d ms");

    ::testing::internal::CaptureStderr();
    reportErrorf(104060, 1, {"kvbin\\kvt.kbn"});
    reportErrorf(555555, 0, {"second"});
    std::string err = ::testing::internal::GetCapturedStderr();
    // Only the first report shows the dialog; the second, without quit, does not cancel the
    // end the first one asked for.
    EXPECT_EQ(err, "error 104060: [kvbin\\kvt.kbn]ファイルが\\n存在しません。\n");
    EXPECT_EQ(engine().quitRequested, 1);
    EXPECT_EQ(error_state().errorText, "custom second");
    EXPECT_TRUE(error_state().errorReported);
    clear_error_table();
}


// Sets an environment variable (or removes it) for the lifetime of the object.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = std::string(old);
        if (value != nullptr) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvGuard() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

void write_script(const std::filesystem::path& p, const std::string& body) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

// A stand-in editor: writes each of its arguments on a line of `out` (renamed into place when complete).
void write_fake_editor(const std::filesystem::path& p, const std::filesystem::path& out) {
    write_script(p, "out='" + out.string() + "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n");
}

// The editor is started without waiting: poll for its output.
std::optional<std::vector<std::string>> wait_for_lines(const std::filesystem::path& p) {
    for (int i = 0; i < 200; ++i) {
        std::ifstream in(p);
        if (in) {
            std::vector<std::string> lines;
            for (std::string l; std::getline(in, l);) lines.push_back(l);
            return lines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

ScriptPosition g_fake_position;
ScriptPosition fake_position() { return g_fake_position; }

TEST_F(ErrorRoutine, TheLocationComesWithEveryReportWhileAnInstructionRuns) {
    set_script_position_provider(fake_position);
    g_fake_position = {true, sj("シナリオ\\第1章.txt"), 25};
    ::testing::internal::CaptureStderr();
    reportScriptErrorf(104060, 1, {"x.png"});
    // The dialog's text has the location header; the headless line puts the code first,
    // then file:line as terminals and editors read it, then the error's own text.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "error 104060: シナリオ/第1章.txt:25: [x.png]ファイルが\\n存在しません。\n");
    EXPECT_EQ(sjis::to_utf8(error_state().errorText),
              "[対象ファイル]\nシナリオ\\第1章.txt\n\n[場所]\n25 行目\n\n[内容]\n\n[x.png]ファイルが\n存在しません。");
    EXPECT_EQ(error_state().errorFile, g_fake_position.file);
    EXPECT_EQ(error_state().errorLine, 25);

    // Reports that do not ask for the position get it too while an instruction runs
    // (a node-tree or evaluator error raised inside a command).
    reportErrorf(100230, 1, {"ui"});
    EXPECT_EQ(error_state().errorLine, 25);
    EXPECT_EQ(sjis::to_utf8(error_state().errorText).rfind("[対象ファイル]", 0), 0u);

    // With no instruction running the header is left out and the position of the
    // previous report is forgotten.
    g_fake_position = {false, "ignored.txt", 9};
    reportErrorf(104060, 0, {"y.png"});
    EXPECT_EQ(sjis::to_utf8(error_state().errorText), "[y.png]ファイルが\n存在しません。");
    EXPECT_EQ(error_state().errorFile, "");
    EXPECT_EQ(error_state().errorLine, 1);
    reportScriptError(100010, 0);
    EXPECT_EQ(sjis::to_utf8(error_state().errorText), "メモリ不足です。");
    EXPECT_EQ(error_state().errorFile, "");

    // Long messages are cut at 1023 bytes, never inside a double-byte character.
    clear_error_table();
    std::string long_text;
    for (int i = 0; i < 600; ++i) long_text += sj("あ");
    set_error_table_entry(0, 555555, long_text);
    reportError(555555, 0);
    EXPECT_EQ(error_state().errorText, long_text.substr(0, 1022));
    clear_error_table();
    set_script_position_provider(nullptr);
}

TEST(EditorCommand, FormatsFollowTheEditorsFileName) {
    const std::string path = "/titles/my game/100%s \"q\".txt";
    struct Case {
        const char* editor;
        std::vector<std::string> argv;
    } cases[] = {
        {"TeraPad.exe", {"TeraPad.exe", "/jl=25", path}},
        {"C:\\Tools\\EmEditor.EXE", {"C:\\Tools\\EmEditor.EXE", path, "/l", "25"}},
        {"sakura", {"sakura", path, "-Y=25"}},
        {"QXW32.exe", {"QXW32.exe", "-J25", path}},
        {"MIW.exe", {"MIW.exe", path + "+25"}},
        {"whinny", {"whinny", path + "/25"}},
        {"/usr/bin/vim", {"/usr/bin/vim", "+25", path}},
        {"  emacsclient \t -n ", {"emacsclient", "-n", "+25", path}},
        {"code --wait", {"code", "--wait", "--goto", path + ":25"}},
        {"kate", {"kate", "--line", "25", path}},
        {"/opt/vim-like/xvim", {"/opt/vim-like/xvim", path}},  // unknown editors get the file only
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(editor_command(c.editor, path, 25), c.argv) << c.editor;
}

TEST(EditorCommand, DesktopExecLinesLoseTheirFieldCodes) {
    struct Case {
        const char* exec;
        std::vector<std::string> argv;
    } cases[] = {
        {"gedit %U", {"gedit"}},
        {"/usr/share/code/code --unity-launch %F", {"/usr/share/code/code", "--unity-launch"}},
        {"\"/opt/My Editor/ed\" --new %f", {"/opt/My Editor/ed", "--new"}},
        {"\"/opt/a \\\"b\\\"/ed\" %u", {"/opt/a \"b\"/ed"}},
        {"ed --pct=50%% --file=%f", {"ed", "--pct=50%", "--file="}},
        {"ed\\s-n %f", {"ed", "-n"}},
    };
    for (const Case& c : cases) EXPECT_EQ(desktop_exec_argv(c.exec), c.argv) << c.exec;
}

using EditorLaunch = testing::HeadlessEngine;

// The path has spaces, quotes, a Japanese name and shell syntax; each must reach the
// editor as one untouched argument.
TEST_F(EditorLaunch, TheScriptPathReachesTheEditorAsOneArgument) {
    std::filesystem::path title = dir_ / "my title";
    std::filesystem::create_directories(title);
    process().exeFolder = title.string() + "/";
    const std::string error_file = sj("シナリオ\\第1章 \"quoted\" 'x' $(touch y); z.txt");
    const std::string path = title.string() + "/" + sjis::to_utf8(sj("シナリオ/第1章 \"quoted\" 'x' $(touch y); z.txt"));
    EnvGuard visual("VISUAL", nullptr);
    struct Case {
        std::string program;
        std::string extra;
        std::vector<std::string> args;
    } cases[] = {
        {"fake-editor.sh", "", {path}},
        {"vim", "", {"+7", path}},
        {"code", " --wait", {"--wait", "--goto", path + ":7"}},
    };
    for (const Case& c : cases) {
        std::filesystem::path out = dir_ / ("args-" + c.program);
        write_fake_editor(dir_ / "bin" / c.program, out);
        EnvGuard editor("EDITOR", ((dir_ / "bin" / c.program).string() + c.extra).c_str());
        ASSERT_TRUE(open_script_in_editor(error_file, 7)) << c.program;
        auto lines = wait_for_lines(out);
        ASSERT_TRUE(lines) << c.program << ": the editor did not run";
        EXPECT_EQ(*lines, c.args) << c.program;
    }
}

TEST_F(EditorLaunch, TheDesktopsDefaultApplicationIsTheFallback) {
    EnvGuard visual("VISUAL", nullptr);
    EnvGuard editor("EDITOR", "");
    // xdg-mime answers for the file's type; the desktop entry names the program.
    write_script(dir_ / "bin" / "xdg-mime",
                 "if [ \"$2\" = filetype ]; then echo text/plain\n"
                 "elif [ \"$2\" = default ] && [ \"$3\" = text/plain ]; then echo 'kavrin-test-ed.desktop'\n"
                 "else exit 1; fi\n");
    EnvGuard path("PATH", ((dir_ / "bin").string() + ":" + std::getenv("PATH")).c_str());
    plat_->folders.app_data = (dir_ / "data").string();
    std::filesystem::create_directories(dir_ / "data" / "applications");
    std::ofstream(dir_ / "data" / "applications" / "kavrin-test-ed.desktop")
        << "[Desktop Entry]\nName=Ed\nExec=\"/opt/text tools/kate\" -b %U\n\n[Desktop Action new]\nExec=wrong %U\n";
    std::vector<std::string> want{"/opt/text tools/kate", "-b"};
    EXPECT_EQ(find_editor("/t/a.txt"), want);

    // No association: nothing is started.
    write_script(dir_ / "bin" / "xdg-mime", "exit 1\n");
    EXPECT_TRUE(find_editor("/t/a.txt").empty());
    EXPECT_FALSE(open_script_in_editor("a.txt", 1));
}

// Edit leaves the dialog open: it comes back after every Edit until Quit is chosen.
class ScriptedDialogs final : public platform::Dialogs {
public:
    platform::Answer message_box(std::string_view, std::string_view, platform::Buttons) override {
        return platform::Answer::Ok;
    }
    platform::Answer ask(std::string_view, std::string_view, const platform::Question&) override {
        return platform::Answer::Ok;
    }
    bool input_text(std::string_view, std::string_view, std::string_view, std::string&) override { return false; }
    bool error_dialog(std::string_view caption, std::string_view, int, bool edit_button, bool edit_enabled) override {
        calls.push_back({std::string(caption), edit_button, edit_enabled});
        return edits-- > 0;
    }
    struct Call {
        std::string caption;
        bool edit_button, edit_enabled;
    };
    std::vector<Call> calls;
    int edits = 0;
};

TEST_F(EditorLaunch, EditOpensTheEditorAndTheDialogComesBack) {
    engine().headless = false;  // a windowed run: the dialog, not the headless line
    std::filesystem::create_directories(dir_ / "title");
    process().exeFolder = (dir_ / "title").string() + "/";
    title_config().debugMode = true;
    auto dialogs = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs& d = *dialogs;
    d.edits = 1;
    plat_->dialogs = std::move(dialogs);
    write_fake_editor(dir_ / "bin" / "nano", dir_ / "args");
    EnvGuard visual("VISUAL", (dir_ / "bin" / "nano").string().c_str());
    set_script_position_provider(fake_position);
    g_fake_position = {true, "scene\\a.txt", 12};

    reportScriptError(100010, 1);
    ASSERT_EQ(d.calls.size(), 2u);
    EXPECT_EQ(d.calls[0].caption, "KAVRIN Debug Info.");
    EXPECT_TRUE(d.calls[0].edit_button);
    EXPECT_TRUE(d.calls[0].edit_enabled);
    auto lines = wait_for_lines(dir_ / "args");
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (std::vector<std::string>{"+12", (dir_ / "title" / "scene" / "a.txt").string()}));

    // Once per run: a second report does not open the dialog again.
    reportScriptError(100010, 0);
    EXPECT_EQ(d.calls.size(), 2u);
    set_script_position_provider(nullptr);

    // A start-up error has no script to edit; without debug mode there is no Edit button.
    for (bool debug : {true, false}) {
        error_state().errorDialogShown = false;
        title_config().debugMode = debug;
        d.calls.clear();
        reportError(100010, 1);
        ASSERT_EQ(d.calls.size(), 1u);
        EXPECT_EQ(d.calls[0].edit_button, debug);
        EXPECT_FALSE(d.calls[0].edit_enabled);
    }
}

}  // namespace
}  // namespace kv
