/*
 * Tests the SYSTEM_FUNCTION script command by loading a one-script program of its instructions,
 * running root passes and reading back variables, files and captured standard error. Error codes
 * are matched as "error N:" in that stderr text. The fixture points the configuration folder and
 * the current folder at temporary folders, so file and key-value functions stay inside them.
 * fresh() rebuilds the engine in the same title folder, so files from one run are seen by the
 * next. The source tokenizer is also tested directly, and a subclass swaps in scripted dialog
 * answers.
 */
#include "shell/system_function.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "../script/expr_builder.h"
#include "../script/script_fixture.h"
#include "archive/file_service.h"
#include "base/sjis.h"
#include "core/frame_clock.h"
#include "core/process.h"
#include "script/runtime.h"
#include "script/variables.h"
#include "shell/frame_loop.h"
#include "menu/menu.h"
#include "menu/text_field.h"
#include "platform/platform.h"

namespace kv {

// How gtest prints a token in a failure message.
void PrintTo(const SourceToken& t, std::ostream* o) { *o << "{" << t.kind << " '" << t.text << "'}"; }

namespace {

// The command slot that both the catalogue and the binding use for SYSTEM_FUNCTION.
constexpr int kSlotSystemFunction = slot_number(Slot::SystemFunction);

namespace fs = std::filesystem;
using kbn::Arg;

// Variables of the test scripts.
constexpr std::uint16_t kInt = 1000, kReal = 1001, kText = 1002, kTexts = 1003, kInts = 1004, kState = 1005,
                        kShortTexts = 1006, kShortInts = 1007;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, which fails
// the comparisons that use it.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A variable reference operand: the id sits in the high 32 bits and the element in the low 32. For
// example, ref(1004, 6) is 1004·2^32 + 6.
std::int64_t ref(std::uint32_t id, std::uint32_t element) { return (static_cast<std::int64_t>(id) << 32) + element; }

// One SYSTEM_FUNCTION instruction.
struct Sf {
    // Function number, always sent as operand 0.
    std::int64_t code;
    std::int32_t result = -1;  // result variable id, -1 for none
    // Sent as operands 22, 23 and so on, in order.
    std::vector<std::string> strings = {};
    // Sent as operands 2, 3 and so on, each encoded as an integer expression.
    std::vector<std::int64_t> numbers = {};
    // Lets a test pass an expression, such as a variable reference, where the first number goes.
    std::vector<std::uint8_t> first_number_code = {};  // replaces numbers[0] when given
};

class SystemFunction : public testing::ScriptEngine {
protected:
    // XDG_CONFIG_HOME is set before the base SetUp and restored in TearDown. The key-value store
    // test finds its files under config_/kavrin/registry.
    void SetUp() override {
        config_ = fs::temp_directory_path() / ("kavrin-sf-config-" + std::to_string(::getpid()));
        fs::remove_all(config_);
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_config_ = old;
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        old_cwd_ = fs::current_path();
        ScriptEngine::SetUp();
        // Functions resolve relative paths from the current folder, so the tests run inside the
        // title folder.
        fs::current_path(dir_);
        process().exeFolder = dir_.string() + "/";
        reset_system_function_state();
        // Besides SYSTEM_FUNCTION, opcode 104 is registered for the wait instruction used by the
        // timer test.
        use_catalogue({kSlotSystemFunction, 104});
        bind(kSlotSystemFunction, cmd_system_function);
        // The highest id must cover 1000 to 1007. Each record gives id, type (1 integer, 2 real, 3
        // text), element count ({8} or {3}; none means one) and the initial integer, real or text.
        // The tests rely on these starting values, 7, -1 and "-", to show what a function left
        // untouched.
        tables_.highestVariableId = 1010;
        tables_.variables = {
            {1, 1, 0, kInt, 1, {}, 7, 0.0, {}},
            {1, 1, 0, kReal, 2, {}, 0, 1.5, {}},
            {1, 1, 0, kText, 3, {}, 0, 0.0, kbn::expr_text("old")},
            {1, 1, 0, kTexts, 3, {8}, 0, 0.0, kbn::expr_text("-")},
            {1, 1, 0, kInts, 1, {8}, -1, 0.0, {}},
            {1, 1, 0, kState, 1, {}, 0, 0.0, {}},
            {1, 1, 0, kShortTexts, 3, {3}, 0, 0.0, kbn::expr_text("-")},
            {1, 1, 0, kShortInts, 1, {3}, -1, 0.0, {}},
        };
    }
    void TearDown() override {
        // The current folder is restored before the base TearDown removes the title folder that
        // was current.
        fs::current_path(old_cwd_);
        ScriptEngine::TearDown();
        if (old_config_.empty()) ::unsetenv("XDG_CONFIG_HOME");
        else ::setenv("XDG_CONFIG_HOME", old_config_.c_str(), 1);
        std::error_code ec;
        fs::remove_all(config_, ec);
    }

    // The operand numbers follow the Sf fields: 0 is the code, 1 the result variable, 2 and up the
    // numbers, 22 and up the strings.
    static kbn::Instruction instruction(const Sf& f) {
        kbn::Instruction i = testing::op(kSlotSystemFunction);
        i.args.push_back(Arg{0, 1, 0, kbn::expr_int(f.code), false, 0});
        if (f.result >= 0)
            i.args.push_back(Arg{1, 1, 0, kbn::expr_variable(static_cast<std::uint16_t>(f.result)), false, 0});
        for (std::size_t k = 0; k < f.numbers.size(); ++k) {
            auto code = k == 0 && !f.first_number_code.empty() ? f.first_number_code : kbn::expr_int(f.numbers[k]);
            i.args.push_back(Arg{static_cast<std::uint8_t>(2 + k), 1, 0, code, false, 0});
        }
        for (std::size_t k = 0; k < f.strings.size(); ++k)
            i.args.push_back(Arg{static_cast<std::uint8_t>(22 + k), 1, 0, kbn::expr_text(f.strings[k]), false, 0});
        return i;
    }
    // Loads the functions followed by END_PROGRAM; run() then runs them.
    void load_program(const std::vector<Sf>& fs, std::vector<kbn::Instruction> tail = {}) {
        kbn::Script s{"sf.txt", 0, {}};
        for (const Sf& f : fs) s.instructions.push_back(instruction(f));
        for (auto& t : tail) s.instructions.push_back(std::move(t));
        // Opcode 13 ends the program after the last function.
        s.instructions.push_back(testing::op(13));
        tables_.scripts = {s};
        ASSERT_TRUE(load());
    }
    void run_passes() {
        // Each pass bumps interpreterPasses as a frame would. The 20-pass cap bounds a program
        // that never sets quitRequested.
        for (int i = 0; i < 20 && !engine().quitRequested; ++i) {
            ++script_runtime().interpreterPasses;
            run_root_pass();
        }
    }
    // Runs the functions; returns what the error dialog printed.
    std::string run(const std::vector<Sf>& fs) {
        load_program(fs);
        ::testing::internal::CaptureStderr();
        run_passes();
        return ::testing::internal::GetCapturedStderr();
    }
    // A new engine in the same title folder, for the next run.
    void fresh() {
        // The task tree is destroyed before the script set and engine state are reset.
        // reset_engine_state clears os and headless, so both are set again here, along with the
        // folders, before a new tree is built.
        destroy_task_tree();
        reset_script_set();
        reset_engine_state();
        engine().os = plat_.get();
        engine().headless = true;
        file_sources().workFolder = dir_.string() + "/";
        process().exeFolder = dir_.string() + "/";
        ASSERT_TRUE(create_task_tree());
    }

    std::int64_t int_at(std::uint32_t id, std::size_t i) { return variable_record(id)->integers[i]; }
    std::string text_at(std::uint32_t id, std::int64_t i) { return text_element(id, i); }

    fs::path config_;
    fs::path old_cwd_;
    std::string old_config_;
};

TEST_F(SystemFunction, ResultsFollowTheResultVariablesType) {
    // Function 1 gives 502 as a number, stored as 502.0 in a real and as 502 in an integer. 21031
    // gives text. The unknown code 99999 reports no error.
    std::string err = run({{1, kReal}, {1, kInt}, {21031, kText}, {99999, kInt}});
    EXPECT_EQ(err, "");
    EXPECT_EQ(variable_record(kReal)->reals[0], 502.0);
    EXPECT_EQ(int_at(kInt, 0), 502);
    EXPECT_EQ(text_at(kText, 0), "/usr/share");

    // A result the variable cannot hold.
    struct Case {
        std::int64_t code;
        std::uint16_t var;
    } cases[] = {{1, kText}, {21031, kInt}, {21031, kReal}};
    // A text result into a number variable, or a number into a text one, ends with 101140.
    for (const Case& c : cases) {
        fresh();
        err = run({{c.code, c.var}});
        EXPECT_NE(err.find("error 101140:"), std::string::npos) << c.code << " into " << c.var << ": " << err;
    }
}

TEST_F(SystemFunction, DebugLogAppendsUnderOneRunHeaderAndDeletes) {
    // The old content must be gone after the first write of the run.
    std::ofstream(dir_ / "debuglog.txt") << "previous run\n";
    // Function 52 writes its text followed by a line break. The first write in a run replaces the
    // file with a header framed by two rule lines, and later writes append below it.
    run({{52, -1, {"first line"}}, {52, -1, {sj("二行目")}}});
    std::string log = read_file(dir_ / "debuglog.txt");
    const std::string rule = "//----------------------------------------------------------------------------\n";
    ASSERT_EQ(log.rfind(rule, 0), 0u) << log;
    EXPECT_EQ(log.find("previous run"), std::string::npos);
    // header_end is the closing rule of the header. No third rule may follow, so the second line
    // got no header of its own.
    std::size_t header_end = log.find(rule, rule.size());
    ASSERT_NE(header_end, std::string::npos);
    EXPECT_EQ(log.find(rule, header_end + rule.size()), std::string::npos) << "one header: " << log;
    EXPECT_EQ(log.substr(header_end + rule.size()), "first line\n" + sj("二行目") + "\n");

    fresh();
    // Function 51 deletes the log.
    run({{51}});
    EXPECT_FALSE(fs::exists(dir_ / "debuglog.txt"));
}

struct TokenCase {
    const char* name;
    std::string line;
    bool in_comment;
    std::vector<SourceToken> items;
    std::int64_t count;
    bool ends_in_comment;
};

TEST(SourceTokenizer, Cases) {
    const std::string table = sj("表あ");  // the first has "\" as its trail byte
    // A word or quoted text with no terminator before the end of the line is dropped, as are the
    // "b" of "a b" and a trailing lone lead byte. A line comment, or a line ending inside a block
    // comment, adds a kind-0 "\r".
    TokenCase cases[] = {
        {"assignment", "x+=1\r", false, {{32, "x"}, {12, "+="}, {32, "1"}, {16, "\r"}}, 4, false},
        {"comment closed, then line comment", "old */ y //z */", true,
         {{kTokenCommentText, "old */"}, {32, "y"}, {0, "\r"}}, 2, false},
        {"comment inside the line", "/* c */y\r", false, {{kTokenCommentText, "/* c */"}, {32, "y"}, {16, "\r"}}, 2,
         false},
        {"comment text stays without a next token", "a /*b*/", false, {{32, "a"}, {kTokenCommentText, "/*b*/"}}, 1,
         false},
        {"comment left open", "p /* open", false, {{32, "p"}}, 1, true},
        {"carriage return inside a comment", "still\r more", true, {{0, "\r"}}, 1, true},
        {"quoted text", "\"a b\" c\r", false, {{31, "\"a b\""}, {32, "c"}, {16, "\r"}}, 3, false},
        {"quoted text ends at a carriage return", "\"ab\rx", false, {{31, "\"ab\r"}}, 1, false},
        {"quoted text open at the end", "\"ab", false, {}, 0, false},
        {"word open at the end", "a b", false, {{32, "a"}}, 1, false},
        {"line comment", "a // b \"c", false, {{32, "a"}, {0, "\r"}}, 2, false},
        {"words take dots, slashes, underscores", "-5 .5 a/b_c.d\r", false,
         {{32, "-5"}, {32, ".5"}, {32, "a/b_c.d"}, {16, "\r"}}, 4, false},
        {"two-character operators", "++*=/=+-\r", false, {{11, "++"}, {14, "*="}, {15, "/="}, {16, "+"}, {32, "-"}, {16, "\r"}}, 6,
         false},
        {"single-character kinds", "\\(),@$#\t \t;=\r", false,
         {{51, "\\"}, {52, "("}, {53, ")"}, {54, ","}, {55, "@"}, {56, "$"}, {57, "#"}, {16, "="}, {16, "\r"}}, 9,
         false},
        {"#= gives the # token", "#=1\r", false, {{57, "#"}, {32, "1"}, {16, "\r"}}, 3, false},
        {"double-byte characters in words", table + "x(" + table + "\r", false,
         {{32, table + "x"}, {52, "("}, {32, table}, {16, "\r"}}, 4, false},
        {"lone lead byte at the end", "a \x82", false, {{32, "a"}}, 1, false},
    };
    for (const TokenCase& c : cases) {
        // Each case starts from its own comment state; nothing carries between calls.
        SourceTokens t = tokenize_source_line(c.line, c.in_comment);
        EXPECT_EQ(t.items, c.items) << c.name;
        EXPECT_EQ(t.count, c.count) << c.name;
        EXPECT_EQ(t.inComment, c.ends_in_comment) << c.name;
    }
}

TEST_F(SystemFunction, TokenizerFillsTheArraysAndTheCommentState) {
    // Operands are the line, then references to the texts array, the kinds array and the
    // comment-state variable. The result is the token count, 4.
    EXPECT_EQ(run({{22, kInt, {"x+=1\r"}, {ref(kTexts, 0), ref(kInts, 0), ref(kState, 0)}}}), "");
    EXPECT_EQ(int_at(kInt, 0), 4);
    EXPECT_EQ(text_at(kTexts, 0), "x");
    EXPECT_EQ(text_at(kTexts, 1), "+=");
    EXPECT_EQ(text_at(kTexts, 2), "1");
    EXPECT_EQ(text_at(kTexts, 3), "\r");
    EXPECT_EQ(text_at(kTexts, 4), "-");
    // Element 4 keeps its initial -1, so only as many kinds are written as there are tokens.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(int_at(kInts, i), (std::vector<int>{32, 12, 32, 16, -1}[i])) << i;
    EXPECT_EQ(int_at(kState, 0), 0);

    // A line that starts inside a comment, closes it and ends with "//".
    fresh();
    load_program({{22, kInt, {"c */ y // z"}, {ref(kTexts, 0), ref(kInts, 0), ref(kState, 0)}}});
    // The state is stored after loading, because loading sets variables to their initial values.
    // The line therefore starts inside a comment.
    store_number(kState, 0, 1);
    run_passes();
    EXPECT_EQ(int_at(kInt, 0), 2);
    EXPECT_EQ(text_at(kTexts, 0), "y");  // the comment's text was replaced
    EXPECT_EQ(int_at(kInts, 0), 32);
    // The kind-0 token from the trailing "//" is written, and the state ends at 0 since the line
    // comment does not stay open.
    EXPECT_EQ(int_at(kInts, 1), 0);
    EXPECT_EQ(int_at(kState, 0), 0);
}

TEST_F(SystemFunction, TokenizerNeverWritesOutsideItsArrays) {
    // Texts from element 1 of a three-element array (given by a reference
    // operand), kinds from element 6 of an eight-element one.
    Sf f{22, kInt, {"a b c d e\r"}, {0, ref(kInts, 6), ref(kState, 0)}};
    // The texts operand is the reference expression read from kShortTexts element 1, rather than a
    // number.
    f.first_number_code = testing::postfix("`$1006[ 1 ]").code;
    load_program({f});
    run_passes();
    // The count is still all six tokens, although only two texts (elements 1 and 2 of three) and
    // two kinds (elements 6 and 7 of eight) fit. Elements before each start stay as they were.
    EXPECT_EQ(int_at(kInt, 0), 6);
    EXPECT_EQ(text_at(kShortTexts, 0), "-");
    EXPECT_EQ(text_at(kShortTexts, 1), "a");
    EXPECT_EQ(text_at(kShortTexts, 2), "b");
    EXPECT_EQ(int_at(kInts, 5), -1);
    EXPECT_EQ(int_at(kInts, 6), 32);
    EXPECT_EQ(int_at(kInts, 7), 32);

    // Wrong types and variables that do not exist.
    struct Case {
        const char* name;
        std::int64_t texts, kinds, state;
        const char* error;
    } cases[] = {
        {"texts into a number array", ref(kInts, 0), ref(kInts, 0), ref(kState, 0), "error 101140:"},
        {"kinds into a text array", ref(kTexts, 0), ref(kTexts, 0), ref(kState, 0), "error 101140:"},
        {"state in a text", ref(kTexts, 0), ref(kInts, 0), ref(kText, 0), "error 101140:"},
        {"no such variable", ref(5000, 0), ref(kInts, 0), ref(kState, 0), "error 108010:"},
        {"id beyond 32 bits of element", -1, ref(kInts, 0), ref(kState, 0), "error 108010:"},
    };
    // After each failure neither the texts array nor the result variable is written; both keep
    // their initial values.
    for (const Case& c : cases) {
        fresh();
        std::string err = run({{22, kInt, {"a b\r"}, {c.texts, c.kinds, c.state}}});
        EXPECT_NE(err.find(c.error), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(text_at(kTexts, 0), "-") << c.name;
        EXPECT_EQ(int_at(kInt, 0), 7) << c.name;
    }
}

TEST_F(SystemFunction, TextLengthsUpToTheFirstEmptyText) {
    // Function 23 stores the byte length of each text from kTexts element 1 into kInts from
    // element 0. It stops at the first empty text, whose 0 is still written, and returns how many
    // texts came before it.
    load_program({{23, kInt, {}, {ref(kTexts, 1), ref(kInts, 0)}}});
    const std::string texts[] = {"skipped", "ab", sj("日本"), "", "zz"};
    for (std::int64_t i = 0; i < 5; ++i) store_text(kTexts, i, texts[i].c_str());
    run_passes();
    EXPECT_EQ(int_at(kInt, 0), 2);
    EXPECT_EQ(int_at(kInts, 0), 2);
    // The two double-byte characters are 4 bytes long.
    EXPECT_EQ(int_at(kInts, 1), 4);
    EXPECT_EQ(int_at(kInts, 2), 0);
    EXPECT_EQ(int_at(kInts, 3), -1);

    // Without an empty text the end of the text array ends the count; the
    // number array's end only stops the writing.
    fresh();
    // kShortTexts holds three "-" texts with no empty one. The count is 3, but writing starts at
    // element 1 of three, so only two lengths land.
    load_program({{23, kInt, {}, {ref(kShortTexts, 0), ref(kShortInts, 1)}}});
    run_passes();
    EXPECT_EQ(int_at(kInt, 0), 3);
    EXPECT_EQ(int_at(kShortInts, 0), -1);
    EXPECT_EQ(int_at(kShortInts, 1), 1);
    EXPECT_EQ(int_at(kShortInts, 2), 1);
}

TEST_F(SystemFunction, KeyValueStoreDeletions) {
    // Values are stored as files under config_/kavrin/registry/<hive>/<key path>/<value>.
    auto& store = *plat_->store;
    const fs::path root = config_ / "kavrin" / "registry";
    ASSERT_TRUE(store.set("HKEY_CURRENT_USER", "Software\\Kavrin\\Demo", "Volume", "200"));
    ASSERT_TRUE(store.set("HKEY_CURRENT_USER", "Software\\Kavrin\\Keep", "Other", "1"));
    ASSERT_TRUE(store.set("HKEY_LOCAL_MACHINE", "Software\\Kavrin\\Machine", "A", "1"));
    ASSERT_TRUE(store.set("HKEY_LOCAL_MACHINE", "Software\\Kavrin\\Machine", "B", "2"));
    ASSERT_TRUE(store.set("HKEY_LOCAL_MACHINE", "Software\\Kavrin\\Gone", "C", "3"));
    ASSERT_TRUE(fs::exists(root / "HKEY_CURRENT_USER" / "Software" / "Kavrin" / "Demo" / "Volume"));
    // 33 and 36 delete values under HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE; 37 deletes a
    // HKEY_LOCAL_MACHINE key. The last line gives a key of parent steps, and the test then checks
    // the configuration folder is still there.
    run({{33, -1, {"Software\\Kavrin\\Demo", "Volume"}},
         {33, -1, {"Software\\Kavrin\\Keep", "Missing"}},
         {36, -1, {"Software\\Kavrin\\Machine", "A"}},
         {37, -1, {"Software\\Kavrin\\Gone"}},
         {37, -1, {"..\\..\\.."}}});
    // 33 deletes the key once its value went; a value that was not there keeps the key.
    EXPECT_FALSE(fs::exists(root / "HKEY_CURRENT_USER" / "Software" / "Kavrin" / "Demo"));
    EXPECT_EQ(store.get("HKEY_CURRENT_USER", "Software\\Kavrin\\Keep", "Other"), "1");
    EXPECT_FALSE(store.get("HKEY_LOCAL_MACHINE", "Software\\Kavrin\\Machine", "A"));
    EXPECT_EQ(store.get("HKEY_LOCAL_MACHINE", "Software\\Kavrin\\Machine", "B"), "2");
    EXPECT_FALSE(fs::exists(root / "HKEY_LOCAL_MACHINE" / "Software" / "Kavrin" / "Gone"));
    EXPECT_TRUE(fs::exists(config_));
}

TEST_F(SystemFunction, OpenerGetsTheTextAsOneArgument) {
    fs::create_directories(dir_ / "bin");
    const fs::path out = dir_ / "opened.txt";
    {
        std::ofstream script(dir_ / "bin" / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" << out.string() << ".tmp\"\nmv \""
               << out.string() << ".tmp\" \"" << out.string() << "\"\n";
    }
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
    std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path).c_str(), 1);
    const std::string text = "http://example.com/a b?x=1&y=2; touch pwned $(touch pwned2) `id` 'q\"";
    run({{120, -1, {text}}});
    // The opener runs on its own, so the test polls for up to 5 seconds (500 × 10 ms).
    for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::setenv("PATH", old_path.c_str(), 1);
    // One argument, holding the whole text. No command in the text ran, as the missing pwned files
    // show.
    EXPECT_EQ(read_file(out), "1\n" + text + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
    EXPECT_FALSE(fs::exists(dir_ / "pwned2"));
}

TEST_F(SystemFunction, FilesRelativeToTheCurrentFolder) {
    fs::create_directories(dir_ / "sub");
    fs::create_directories(dir_ / "data");
    std::ofstream(dir_ / "data" / "a.bin", std::ios::binary) << std::string("\x01\x00\x02", 3);
    // 32 changes folder (".." returns), 15 writes a text file with CRLF appended, and 12 copies a
    // file. Backslashes act as separators. A missing target folder makes 15 and 12 write nothing
    // without reporting an error.
    std::string err = run({{32, -1, {"sub"}},
                           {15, -1, {"out.txt", "hello"}},
                           {15, -1, {"missing\\out.txt", "lost"}},
                           {12, -1, {"data\\a.bin", "copy.bin"}},
                           {12, -1, {"data\\a.bin", "missing\\copy.bin"}},
                           {32, -1, {".."}}});
    EXPECT_EQ(err, "");
    EXPECT_EQ(read_file(dir_ / "sub" / "out.txt"), "hello\r\n");
    EXPECT_EQ(read_file(dir_ / "sub" / "copy.bin"), std::string("\x01\x00\x02", 3));
    EXPECT_FALSE(fs::exists(dir_ / "sub" / "missing"));
    EXPECT_EQ(fs::canonical(fs::current_path()), fs::canonical(dir_));

    // A game file that does not exist stops the run with 104060 and writes nothing.
    fresh();
    // After 104060 the later write never runs.
    err = run({{12, -1, {"data\\none.bin", "none.bin"}}, {15, -1, {"after.txt", "x"}}});
    EXPECT_NE(err.find("error 104060:"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir_ / "none.bin"));
    EXPECT_FALSE(fs::exists(dir_ / "after.txt"));
}

TEST_F(SystemFunction, FolderListsReplaceTheDroppedFileList) {
    fs::create_directories(dir_ / "pics" / "sub");
    for (const char* n : {"b.png", "A.PNG", "c.txt", "png", "d.png.txt"}) std::ofstream(dir_ / "pics" / n) << "x";
    // Function 21 lists files whose extension matches "png" regardless of case. Names such as
    // "png" and "d.png.txt" are left out. The number 1 also lists folders with a trailing "/".
    run({{21, -1, {"pics", "png"}, {1}}});
    EXPECT_EQ(dropped_files(), (std::vector<std::string>{"A.PNG", "b.png", "sub/"}));
    fresh();
    // An empty extension lists every file in the folder, and the folder "sub" is then absent.
    run({{21, -1, {"pics", ""}}});
    EXPECT_EQ(dropped_files(), (std::vector<std::string>{"A.PNG", "b.png", "c.txt", "d.png.txt", "png"}));

    // The list stops at 8192 entries with a message.
    fs::create_directories(dir_ / "many");
    // 8200 entries exceed the limit, so the list holds exactly kMaxListedFiles and the run prints
    // the message.
    for (int i = 0; i < 8200; ++i) std::ofstream(dir_ / "many" / (std::to_string(i) + ".k"));
    fresh();
    std::string err = run({{21, -1, {"many", "k"}}});
    EXPECT_EQ(dropped_files().size(), kMaxListedFiles);
    EXPECT_NE(err.find("リストが 8192 個に達しました. 取得を中断します。"), std::string::npos) << err;
}

TEST_F(SystemFunction, ScriptTimerPauseShiftsTheRunningTimers) {
    std::vector<kbn::Instruction> tail;
    // The wait ends the first pass, so the two 20014 calls run only in a later pass, after the
    // clock has moved.
    kbn::Instruction wait = testing::op(104);
    wait.args.push_back(Arg{0, 1, 0, kbn::expr_int(1), false, 0});
    tail.push_back(wait);
    tail.push_back(instruction({20014}));
    tail.push_back(instruction({20014}));
    load_program({{20013}, {20011}, {27}}, std::move(tail));
    // Timer 2 is stopped, while the others run from base 100.
    frame_clock().timerRunning[2] = false;
    for (auto& t : frame_clock().timerBase) t = 100;
    ++script_runtime().interpreterPasses;
    run_root_pass();
    EXPECT_TRUE(frame_loop().scriptTimerPause);
    EXPECT_TRUE(frame_loop().dragPauseEnabled);
    EXPECT_TRUE(frame_loop().forcedRedraw);
    clock().sleep_ms(500);
    // Resuming moves the base of each running timer forward by the 500 ms paused (100 to 600). The
    // stopped timer keeps 100. The second 20014 leaves the bases at 600.
    run_passes();
    EXPECT_FALSE(frame_loop().scriptTimerPause);
    EXPECT_EQ(frame_clock().timerBase[0], 600u);
    EXPECT_EQ(frame_clock().timerBase[1], 600u);
    EXPECT_EQ(frame_clock().timerBase[2], 100u);
    EXPECT_EQ(frame_clock().timerBase[3], 600u);
}

// Answers the edit dialog and the path dialogs from the test, and keeps what it was asked.
class ScriptedAnswers final : public platform::Dialogs {
public:
    platform::Answer message_box(std::string_view, std::string_view, platform::Buttons) override {
        return platform::Answer::Ok;
    }
    platform::Answer ask(std::string_view, std::string_view, const platform::Question&) override {
        return platform::Answer::Ok;
    }
    bool input_text(std::string_view, std::string_view, std::string_view, std::string&) override { return false; }
    // Records the caption and starting text, then answers with text and reports OK or cancel
    // according to ok.
    bool answer_text(std::string_view caption, std::string_view initial, std::string& out) override {
        askedCaption = std::string(caption);
        askedInitial = std::string(initial);
        out = text;
        return ok;
    }
    // Each path request is kept for the test, and every request gets the same text as its answer.
    std::string choose_path(const platform::PathRequest& r) override {
        requests.push_back(r);
        return text;
    }
    bool error_dialog(std::string_view, std::string_view, int code, bool, bool) override {
        // Prints the same "error N:" form the tests search for in the captured stderr.
        std::fprintf(stderr, "error %d:\n", code);
        return false;
    }
    bool ok = true;
    std::string text, askedCaption, askedInitial;
    std::vector<platform::PathRequest> requests;
};

class SystemFunctionDialogs : public SystemFunction {
protected:
    void SetUp() override {
        SystemFunction::SetUp();
        auto d = std::make_unique<ScriptedAnswers>();
        answers_ = d.get();
        // The platform's own dialogs are kept and put back in TearDown. answers_ stays valid while
        // engine().os owns the object.
        kept_ = std::exchange(engine().os->dialogs, std::move(d));
        menu::reset_menus();
    }
    void TearDown() override {
        menu::reset_menus();
        engine().os->dialogs = std::move(kept_);
        SystemFunction::TearDown();
    }
    ScriptedAnswers* answers_ = nullptr;
    std::unique_ptr<platform::Dialogs> kept_;
};

TEST_F(SystemFunctionDialogs, TheEditBoxOpensTakesTextAndCloses) {
    // 10102 opens the edit box with a text and a rectangle, and 10105 reads its text back. After
    // this run the box is still shown and focused.
    EXPECT_EQ(run({{10102, -1, {"abc"}, {10, 20, 100, 22}}, {20005}, {10105, kText}}), "");
    EXPECT_EQ(text_at(kText, 0), "abc");
    EXPECT_TRUE(menu::edit_box_shown());
    EXPECT_TRUE(menu::edit_box_focused());
    fresh();
    // After 10103 the box is hidden, and reading it again gives an empty text.
    EXPECT_EQ(run({{10104, -1, {"xyz"}}, {20006}, {10105, kTexts}, {10103}, {10105, kText}}), "");
    EXPECT_EQ(text_at(kTexts, 0), "xyz");
    EXPECT_FALSE(menu::edit_box_shown());
    EXPECT_EQ(text_at(kText, 0), "");
}

TEST_F(SystemFunctionDialogs, TheEditDialogKeepsTheTextOfOkOnly) {
    answers_->text = "one\ntwo";
    // 10201 opens the edit dialog with "first" as its starting text and returns 1 on OK. 10205
    // then gives the answer with "\n" turned into "\r\n".
    EXPECT_EQ(run({{10201, kInt, {"first"}}, {10205, kText}}), "");
    EXPECT_EQ(int_at(kInt, 0), 1);
    EXPECT_EQ(text_at(kText, 0), "one\r\ntwo");
    EXPECT_EQ(answers_->askedCaption, "編集");
    EXPECT_EQ(answers_->askedInitial, "first");
    answers_->ok = false;
    answers_->text = "ignored";
    fresh();
    // On cancel 10201 returns 0, and 10205 still gives the text from the earlier OK, even after
    // fresh().
    EXPECT_EQ(run({{10201, kInt, {"second"}}, {10205, kText}}), "");
    EXPECT_EQ(int_at(kInt, 0), 0);
    EXPECT_EQ(text_at(kText, 0), "one\r\ntwo");
}

TEST_F(SystemFunctionDialogs, FileAndFolderDialogsAskWithTheirFiltersAndGiveThePath) {
    answers_->text = "/tmp/\xE3\x81\x82.png";  // "あ" in UTF-8
    // 25 and 26 ask for a file to save with the *.bmp and *.png filters respectively; 21000 asks
    // for a folder, titled by its string. Each answer is stored in the result variable.
    EXPECT_EQ(run({{25, kText, {"save01"}}, {26, kTexts, {"save02"}}, {21000, kShortTexts, {"Pick"}}}), "");
    ASSERT_EQ(answers_->requests.size(), 3u);
    const struct {
        platform::PathKind kind;
        const char* pattern;
        const char* initial;
    } expected[] = {{platform::PathKind::SaveFile, "*.bmp", "save01"},
                    {platform::PathKind::SaveFile, "*.png", "save02"},
                    {platform::PathKind::Folder, "", ""}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers_->requests[i].kind, expected[i].kind);
        EXPECT_EQ(answers_->requests[i].filterPattern, expected[i].pattern);
        EXPECT_EQ(answers_->requests[i].initial, expected[i].initial);
    }
    EXPECT_EQ(answers_->requests[2].title, "Pick");
    EXPECT_EQ(text_at(kText, 0), "/tmp/\x82\xA0.png");  // the path in Shift-JIS
    EXPECT_EQ(text_at(kShortTexts, 0), "/tmp/\x82\xA0.png");
}

}  // namespace
}  // namespace kv
