// The script compiler: what each construct compiles to (read back with the
// engine's own loaders), programs that run end to end on the headless
// scheduler, and the diagnostics of faulty sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../script/script_fixture.h"
#include "archive/file_service.h"
#include "base/sjis.h"
#include "core/errors.h"
#include "core/process.h"
#include "script/catalogue.h"
#include "script/decode.h"
#include "script/eval.h"
#include "script/runtime.h"
#include "script/system_values.h"
#include "script/variables.h"
#include "save/save_data.h"
#include "script/operators.h"
#include "shell/system_function.h"
#include "tools/dazoz/compiler.h"
#include "tools/dazoz/settings.h"
#include "tools/dazoz/sources.h"

namespace kv {
namespace {

// The lines that SYSTEM_FUNCTION 52 appended to debuglog.txt in the title folder.
std::vector<std::string> debug_log_lines(const std::filesystem::path& dir) {
    // Binary mode reads lines without newline translation, and a missing file simply yields an
    // empty list.
    std::ifstream in(dir / "debuglog.txt", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("//")) lines.push_back(line);  // the run header
    }
    return lines;
}

// Compiles one source under the name main.kvs, the file that every diagnostic check expects.
dazoz::Result compile_one(const std::string& source) { return dazoz::compile({{"main.kvs", source}}); }

class Dazoz : public testing::ScriptEngine {
protected:
    void SetUp() override {
        ScriptEngine::SetUp();
        add_start_ = false;
    }
    // Compiles, loads with the engine's loaders and loads body 0.
    bool load_sources(const std::vector<dazoz::SourceFile>& files) {
        // Each diagnostic is reported as a test failure before r.ok() decides whether loading goes
        // on.
        dazoz::Result r = dazoz::compile(files);
        for (const auto& d : r.diagnostics) ADD_FAILURE() << dazoz::format_diagnostic(d);
        if (!r.ok()) return false;
        // The compiled set replaces the fixture's tables for load(). exeFolder points at the test
        // directory, where the SYSTEM_FUNCTION handler bound to slot 116 appends the debug log
        // that debug_log_lines reads.
        tables_ = r.set;
        process().exeFolder = dir_.string() + "/";
        bind(116, cmd_system_function);
        // Succeeds only if the tables load and body 0, the first source file, loads with result 1.
        return load() && load_script_body(0) == 1;
    }
    bool load_source(const std::string& source) { return load_sources({{"main.kvs", source}}); }
    // Bodies are reached by index and must already be loaded.
    const ScriptBody& body(std::uint32_t n = 0) { return *script_set().bodies[n]; }
    std::vector<int> commands(std::uint32_t n = 0) {
        return std::vector<int>(body(n).commands.begin(), body(n).commands.end());
    }
    // A body's records form one flat array. firstArg gives where an instruction's arguments start,
    // and j counts them in the order they were written.
    const ArgRecord& arg(std::uint32_t instruction, std::uint32_t j) {
        return body().records[body().firstArg[instruction] + j];
    }
    // Runs passes until the program ends; the log lines it wrote.
    std::vector<std::string> run_program(const std::string& source, int max_passes = 200) {
        if (!load_source(source)) return {"<did not load>"};
        for (int i = 0; i < max_passes && !engine().quitRequested; ++i) {
            ++script_runtime().interpreterPasses;
            run_root_pass();
        }
        // These checks fail the test without stopping it, so the log is still returned and
        // compared.
        EXPECT_TRUE(engine().quitRequested) << "the program did not end";
        EXPECT_EQ(error_state().errorText, "");
        return debug_log_lines(dir_);
    }
};

// --- Errors raised while a program runs ----------------------------------------

// Every error an instruction raises names the file and line, and its own detail: the
// headless line is "error <code>: <file>:<line>: <text>".
TEST_F(Dazoz, RuntimeErrorsNameTheirPlaceAndDetail) {
    struct Case {
        const char* what;
        const char* source;
        const char* line;  // the expected start of the headless error line
    } cases[] = {
        {"index out of range", "global int a[3]\nglobal int i\nSYSTEM_START:\ni = 5\na[0] = a[i]\nEND_PROGRAM\n",
         "error 107010: main.kvs:5: "},
        {"a command this build does not have", "SYSTEM_START:\n\nLAYER_SET path = \"bg\", priority = 1\nEND_PROGRAM\n",
         "error 900050: main.kvs:3: 命令 LAYER_SET (番号 1) はこのビルドのエンジンでは使えません。\n"},
        {"a task in a missing group",
         "SYSTEM_START:\nTASK_SET name = \"nowhere/t\", label = \"SYSTEM_START\", priority = 1\nEND_PROGRAM\n",
         "error 100230: main.kvs:2: [nowhere]というセットが存在しません。\n"},
    };
    // Uses a fresh base engine per case, so one program's error cannot be seen by the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptEngine::TearDown();
        ScriptEngine::SetUp();
        ASSERT_TRUE(load_source(c.source));
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < 20 && !engine().quitRequested; ++i) {
            ++script_runtime().interpreterPasses;
            run_root_pass();
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        // rfind from position 0 is a prefix test: stderr must begin with the expected text, which
        // for the last two cases is the whole line.
        EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
    }
    // Which variable, which index, its value and the size it had to stay below.
    const VariableRecord* a = nullptr;
    std::uint32_t id = 0;
    ScriptEngine::TearDown();
    ScriptEngine::SetUp();
    ASSERT_TRUE(load_source(cases[0].source));
    // The first id from kFirstOrdinaryVariable that has a record is taken as the array a, the
    // first declaration. The search gives up after 50 ids.
    for (std::uint32_t k = kFirstOrdinaryVariable; a == nullptr && k < kFirstOrdinaryVariable + 50; ++k) {
        a = variable_record(k);
        id = k;
    }
    ASSERT_NE(a, nullptr);
    ::testing::internal::CaptureStderr();
    // A single pass runs up to the read a[i] with i = 5, whose message names the id found above.
    run_root_pass();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "error 107010: main.kvs:5: 変数 " + std::to_string(id) + " の 1 番目の添字 5 が範囲外です。(大きさ 3)\n");
}

// --- What constructs compile to ---------------------------------------------

TEST_F(Dazoz, IfElseIfElseIsOneBlockWithTestsAndExits) {
    ASSERT_TRUE(load_source(
        "global int x\n"
        "SYSTEM_START:\n"
        "if x == 1\n"        // 0 BLOCK_BEGIN
        "  x = 10\n"         // 1
        "else if x == 2\n"   // 2 BLOCK_EXIT, 3 BLOCK_TEST
        "  x = 20\n"         // 4
        "else\n"             // 5 BLOCK_EXIT
        "  x = 30\n"         // 6
        "end\n"              // 7 BLOCK_END
        "END_PROGRAM\n"));
    // By the source comments, 44 opens a block, 45 exits it, 11 is the else-if test and 48 closes
    // the block. 53 is each assignment and 13 the END_PROGRAM.
    EXPECT_EQ(commands(), (std::vector<int>{44, 53, 45, 11, 53, 45, 53, 48, 13}));
    EXPECT_EQ(arg(0, 1).length, 3u);  // false first condition: the else-if test
    EXPECT_EQ(arg(0, 2).length, 7u);  // the block's end
    EXPECT_EQ(arg(3, 1).length, 6u);  // false second condition: the else branch
    EXPECT_EQ(body().lines[3], 5u);
}

TEST_F(Dazoz, LoopsBecomeRepeatBlocksAndSubroutinesCallsWithParameterWords) {
    ASSERT_TRUE(load_source(
        "global int i\n"
        "global text t\n"
        "sub f(int a, real b, text c, int d) -> int, text\n"  // 0 skip block; label f at 1
        "  return a + d, c\n"                                  // 1 RETURN
        "end\n"                                                // 2 RETURN, 3 BLOCK_END
        "SYSTEM_START:\n"
        "loop 3\n"                     // 4 REPEAT_BEGIN
        "  while i < 5\n"              // 5 REPEAT_BEGIN, 6 BLOCK_BEGIN, 7 REPEAT_BREAK, 8 BLOCK_END
        "    break 2\n"                // 9 REPEAT_BREAK 2
        "    continue\n"               // 10 REPEAT_NEXT 1
        "  end\n"                      // 11 REPEAT_END
        "end\n"                        // 12 REPEAT_END
        "call f(1, 2.5, \"x\", 4) -> i, t\n"  // 13 CALL, 14 ASSIGN, 15 ASSIGN
        "END_PROGRAM\n"));
    // Following the source comments, 79 is RETURN, with one more at the sub's end, and 55 and 58
    // open and close each repeat. A while becomes a repeat whose body starts with a block (44, 56,
    // 48) holding a break. 56 and 57 are break and continue, 43 is the call and 53 its two result
    // assignments.
    EXPECT_EQ(commands(), (std::vector<int>{44, 79, 79, 48, 55, 55, 44, 56, 48, 56, 57, 58, 58, 43, 53, 53, 13}));
    EXPECT_EQ(arg(0, 2).length, 3u);   // code falling onto the subroutine skips it
    EXPECT_EQ(arg(4, 1).length, 12u);  // the outer loop's end
    EXPECT_EQ(arg(5, 1).length, 11u);
    // The while's guard block ends at instruction 8.
    EXPECT_EQ(arg(6, 2).length, 8u);
    bool ok = true;
    // Evaluates an argument's pooled code as kind 1, an integer, from the argument's offset and
    // length in the pool.
    auto int_of = [&](std::uint32_t ins, std::uint32_t j) {
        const ArgRecord& a = arg(ins, j);
        return evaluate_integer_kind(1, body().pool.data() + a.offset, a.length, ok);
    };
    // break 2 stores its loop count 2, and a bare continue stores 1.
    EXPECT_EQ(int_of(9, 0), 2);
    EXPECT_EQ(int_of(10, 0), 1);
    // Parameters at positions 1 (integers), 17 (reals) and 33 (texts); returned values at 0, 16 and 32.
    EXPECT_EQ(body().paramWords[13], kbn::param_word(2, 1, 1));
    std::vector<int> ids;
    // argCounts gives how many records the call instruction owns.
    for (std::uint32_t j = 0; j < body().argCounts[13]; ++j) ids.push_back(arg(13, j).argId);
    // Besides the four parameters, one argument sits at position 0. a and d take integer positions
    // 1 and 2, b the real position 17 and c the text position 33.
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 17, 33, 2}));
    EXPECT_EQ(body().paramWords[1], kbn::param_word(1, 0, 1));
    EXPECT_EQ(arg(1, 0).argId, 0);
    EXPECT_EQ(arg(1, 1).argId, 32);
    std::int32_t f = find_label("f", 1);
    ASSERT_GE(f, 0);
    // Label f targets instruction 1, just past the skip block at 0.
    EXPECT_EQ(script_set().labels[static_cast<std::size_t>(f)].target, 1u);
}

TEST_F(Dazoz, NamedArgumentsInAnyOrderWithTheirOperators) {
    ASSERT_TRUE(load_source(
        "global int r\n"
        "SYSTEM_START:\n"
        "SYSTEM_FUNCTION text1 = \"a\" + \"b\", result = &r, function = 1\n"
        "frame_rate_set skip = 0, rate += 5\n"
        "wait 30 ms\n"
        "END_PROGRAM\n"));
    // 116 is SYSTEM_FUNCTION, 104 the wait and 13 END_PROGRAM. Argument ids come from the names,
    // whatever order they are written in: text1 is 22, result 1 and function 0.
    EXPECT_EQ(commands(), (std::vector<int>{116, 28, 104, 13}));
    EXPECT_EQ(arg(0, 0).argId, 22);
    EXPECT_EQ(arg(0, 1).argId, 1);
    EXPECT_EQ(arg(0, 2).argId, 0);
    EXPECT_EQ(arg(1, 1).argId, 0);
    EXPECT_EQ(arg(1, 1).op, 1);  // rate += 5
    EXPECT_EQ(arg(2, 0).argId, 1);  // milliseconds
    // The command file names commands and arguments as the catalogue does.
    EXPECT_EQ(command_name(116), "SYSTEM_FUNCTION");
    EXPECT_EQ(argument_name(116, 22), "text1");
    // The loaded command table has one entry per catalogue slot.
    EXPECT_EQ(script_set().commands.size(), static_cast<std::size_t>(kCommandSlots));
}

TEST_F(Dazoz, CataloguedCommandsPlaceNamedArgumentsAtTheirPositions) {
    struct Case {
        const char* line;
        int slot;
        std::vector<int> positions;  // in the order the arguments are written
        std::vector<int> kinds;      // evaluator kinds, same order
    } cases[] = {
        {"TASK_SET run_now = 1, label = \"SYSTEM_START\", int2 = 5, real1 = 2.5, name = \"t\"", 95, {37, 34, 5, 14, 0}, {1, 1, 1, 2, 1}},
        {"TASK_QUERY result = &r, name = \"t\", state = 1", 97, {1, 0, 19}, {1, 1, 1}},
        {"MATH_FUNCTION y = 0.5, x = 3, result = &r, pow = 1", 60, {2, 1, 0, 19}, {2, 1, 1, 1}},
        {"FILE_FIELD_COUNT result = &r, file = \"a.csv\"", 8, {2, 0}, {1, 1}},
        {"FILE_QUERY image = \"bg\", exists = 1, result = &r", 21, {2, 4, 7}, {1, 1, 1}},
        {"SOUND_SET volume = 200, pan += 8, file = \"song\", path = \"bgm\"", 89, {10, 11, 2, 0}, {1, 1, 1, 1}},
        {"SAVE_WRITE file = \"slot1\", variable = &r, dno = 3", 86, {0, 3, 2}, {1, 1, 1}},
        {"MESSAGE_DIALOG result = &r, yes_no = 1, text = \"Quit?\"", 10, {11, 14, 1}, {1, 1, 1}},
        {"FONT_QUERY text = \"あ\", advance = 1, result = &r", 27, {17, 14, 18}, {1, 1, 1}},
        {"VIDEO_QUERY mpeg_type = \"op.mpg\", result = &r", 75, {4, 5}, {1, 1}},
    };
    // All cases go into one program, so instruction i is the command of case i.
    std::string source = "global int r\nSYSTEM_START:\n";
    for (const Case& c : cases) source += std::string(c.line) + "\n";
    ASSERT_TRUE(load_source(source + "END_PROGRAM\n"));
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // ASSERT stops at a wrong slot before its arguments are compared against the wrong case.
        ASSERT_EQ(commands()[i], c.slot) << c.line;
        std::vector<int> positions, kinds;
        for (std::uint32_t j = 0; j < body().argCounts[i]; ++j) {
            positions.push_back(arg(i, j).argId);
            // In this table only real literals (2.5 and 0.5) get kind 2; texts, integers and
            // references all get kind 1.
            kinds.push_back(arg(i, j).kind);
        }
        EXPECT_EQ(positions, c.positions) << c.line;
        EXPECT_EQ(kinds, c.kinds) << c.line;
    }
    // Instruction 5 is the SOUND_SET line, and its second written argument is pan.
    EXPECT_EQ(arg(5, 1).op, 1);  // pan += 8
    // The loaded command file carries the names, value types and range checks.
    EXPECT_EQ(argument_name(89, 10), "volume");
    const ArgDef& volume = script_set().commands[89].args[10];
    // valueType 0 marks an integer argument, the only kind the catalogue check below lets carry a
    // range check code.
    EXPECT_EQ(volume.valueType, 0);
    EXPECT_EQ(volume.checkCode, 12);
    EXPECT_EQ(script_set().commands[86].args[2].checkCode, 16);  // data block numbers 1..1024
    // FONT_QUERY's text argument is not an integer, so its valueType is non-zero.
    EXPECT_EQ(script_set().commands[27].args[17].valueType, 1);
}

TEST(Catalogue, EveryArgumentNameIsAnIdentifierAndReachesItsOwnPosition) {
    // Every slot must map back from its name; NOP and DECODE_ONLY are left out of that round trip.
    for (int slot = 0; slot < kCommandSlots; ++slot) {
        const CatalogueCommand& c = catalogue_command(slot);
        if (c.name != "NOP" && c.name != "DECODE_ONLY") {
            EXPECT_EQ(catalogue_slot(c.name), slot) << c.name;
        }
        EXPECT_LE(c.args.size(), 100u) << c.name;  // the decoder maps positions 0..99
        for (std::size_t p = 0; p < c.args.size(); ++p) {
            const CatalogueArg& a = c.args[p];
            if (a.name.empty()) continue;
            // catalogue_argument returns one position per name, so a name given twice would map to
            // the other position and fail here.
            EXPECT_EQ(catalogue_argument(slot, a.name), static_cast<int>(p)) << c.name << " " << a.name << " is named twice";
            const bool identifier = std::all_of(a.name.begin(), a.name.end(), [](char ch) {
                return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
            });
            // A name must start with a lowercase letter and use only lowercase letters, digits and
            // underscores.
            EXPECT_TRUE(identifier && a.name[0] >= 'a' && a.name[0] <= 'z') << c.name << " " << a.name;
            if (a.valueType != 0) {
                EXPECT_EQ(a.checkCode, 0) << c.name << " " << a.name << ": range checks are for integers";
            }
        }
    }
}

TEST_F(Dazoz, CataloguedUtilityAndTaskCommandsRunWithTheHandlersReading) {
    // The first number is 2^53 + 1, which a double cannot hold, so the logged value shows the
    // integer was kept exact. random with x = 5 and y = 1 must land in 1..5. 2 to the power 0.5
    // prints as 1.414214, and "2*(3+4)-5" gives 9. The helper task exists at once, logs int1 as
    // task_int[0] = 7 and real2 as task_real[1] = 3.000000, and has ended after wait 2.
    auto log = run_program(
        "global int r\n"
        "global real x\n"
        "global text t\n"
        "SYSTEM_START:\n"
        "MATH_FUNCTION result = &r, x = -9007199254740993, abs = 1\n"  // exact: an integer x
        "SYSTEM_FUNCTION function = 52, text1 = str(r)\n"
        "MATH_FUNCTION result = &r, x = 5, y = 1, random = 1\n"
        "SYSTEM_FUNCTION function = 52, text1 = str(r >= 1 && r <= 5)\n"
        "MATH_FUNCTION result = &x, x = 2, y = 0.5, pow = 1\n"
        "MATH_FUNCTION result = &r, text = \"2*(3+4)-5\", calculate = 1\n"
        "SYSTEM_FUNCTION function = 52, text1 = str(x)\n"
        "SYSTEM_FUNCTION function = 52, text1 = str(r)\n"
        "TASK_SET name = \"helper\", label = \"HELPER\", int1 = 7, real2 = 3\n"
        "TASK_QUERY name = \"helper\", result = &r, exists = 1\n"
        "SYSTEM_FUNCTION function = 52, text1 = \"helper exists \" + str(r)\n"
        "wait 2\n"
        "TASK_QUERY name = \"helper\", result = &r, exists = 1\n"
        "SYSTEM_FUNCTION function = 52, text1 = \"helper exists \" + str(r)\n"
        "END_PROGRAM\n"
        "HELPER:\n"
        "SYSTEM_FUNCTION function = 52, text1 = \"helper \" + str(sys.task_int[0])\n"
        "SYSTEM_FUNCTION function = 52, text1 = str(sys.task_real[1])\n"
        "TASK_END\n");
    EXPECT_EQ(log, (std::vector<std::string>{"9007199254740993", "1", "1.414214", "9", "helper exists 1",
                                             "helper 7", "3.000000", "helper exists 0"}));
}

TEST_F(Dazoz, MessageLinesAppendTextAndValuesThenFlush) {
    ASSERT_TRUE(load_source(
        "global int n = 3\n"
        "SYSTEM_START:\n"
        "> あと{n}回 {{ok}}\n"
        "END_PROGRAM\n"));
    // 108 appends text, 112 a value, 108 the rest, and 81 flushes. The doubled braces come out
    // single in the stored tail, as the check below shows.
    EXPECT_EQ(commands(), (std::vector<int>{108, 112, 108, 81, 13}));
    const ArgRecord& text = arg(0, 0);
    // The pool bytes are the Shift-JIS form of the written text.
    std::string bytes(reinterpret_cast<const char*>(body().pool.data() + text.offset), text.length);
    EXPECT_EQ(bytes, sjis::from_utf8("あと"));
    const ArgRecord& tail = arg(2, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body().pool.data() + tail.offset), tail.length),
              sjis::from_utf8("回 {ok}"));
    EXPECT_EQ(arg(1, 0).kind, 1);  // an integer value
    EXPECT_EQ(arg(3, 0).length, 3u);  // the flush carries the source line
}

TEST_F(Dazoz, DeclarationsBecomeVariableDefinitions) {
    // Variable ids start at 1000 in declaration order across files: grid is 1000, speed 1001 and
    // the text in other.kvs 1002. Type 1 is integer and 0 text, and the initial value fills all 3
    // × 4 = 12 elements.
    ASSERT_TRUE(load_sources({{"main.kvs",
                               "global int grid[3][4] = -7\n"
                               "global real speed = 1.5\n"
                               "SYSTEM_START:\n"
                               "END_PROGRAM\n"},
                              {"other.kvs", "local text name = \"かな\"\n"}}));
    const VariableRecord* grid = variable_record(1000);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->type, 1);
    EXPECT_EQ(grid->dimensionCount, 2);
    EXPECT_EQ(grid->elementCount, 12);
    // The last of the 12 elements carries the initial value too.
    EXPECT_EQ(grid->integers[11], -7);
    EXPECT_EQ(variable_record(1001)->reals[0], 1.5);
    // The file-local text is set up when its script body loads.
    EXPECT_EQ(variable_record(1002)->type, 0);
    ASSERT_EQ(load_script_body(1), 1);
    EXPECT_STREQ(text_element(1002, 0), sjis::from_utf8("かな").c_str());
    // highestVariableId counts the file-local text as well.
    EXPECT_EQ(script_set().highestVariableId, 1002u);
    EXPECT_EQ(script_file_name(1), "other.kvs");
}

// --- Programs that run ------------------------------------------------------

TEST_F(Dazoz, ArithmeticAndPrecedence) {
    // 1 + 2 * 3 = 7 and (1 + 2) * 3 = 9. 7 / 2 = 3, -7 / 2 = -3 and -7 % 2 = -1, truncating toward
    // zero. 7 & 3 = 3, 8 ^ 1 = 9 and 3 | 9 = 11, so & binds before ^ and ^ before |. The logic
    // line gives 1, 0, 1 and -1. 7 - 2 - 1 = 4 groups leftwards. Finally i goes 10, 20, 2.
    auto log = run_program(
        "global int i = 7\n"
        "global real r = 2.5\n"
        "global text t\n"
        "sub out(text s)\n"
        "  SYSTEM_FUNCTION function = 52, text1 = s\n"
        "end\n"
        "SYSTEM_START:\n"
        "call out(str(1 + 2 * 3))\n"
        "call out(str((1 + 2) * 3))\n"
        "call out(str(i / 2) + \" \" + str(-i / 2) + \" \" + str(-i % 2))\n"
        "t = str(r * 2)\n"
        "call out(t)\n"
        "call out(str(i & 3 | 8 ^ 1))\n"
        "call out(str(1 < 2 && 2 <= 2 || 0) + str(3 >= 4) + str(!0) + str(~0))\n"
        "call out(str(i - 2 - 1) + \" \" + str(2 * -3))\n"
        "i += 3\n"
        "i *= 2\n"
        "i %= 6\n"
        "call out(str(i))\n"
        "END_PROGRAM\n");
    EXPECT_EQ(log, (std::vector<std::string>{"7", "9", "3 -3 -1", "5.000000", "11", "101-1", "4 -6", "2"}));
}

TEST_F(Dazoz, NestedBlocksAndLoopsWithBreakAndContinueAtSeveralLevels) {
    // At a = 1 the loop logs 11, skips 12, then logs 13 and 14. At a = 2 it logs 21, skips 22, and
    // at 23 continue 2 moves on to the next a. At a = 3 the inner loop breaks at b = 1, and at a =
    // 4 break 2 leaves both loops. Then a counts to 5, the while adds 3 until b = 12 is no longer
    // below 10, and loop 0 never runs.
    auto log = run_program(
        "global int a\n"
        "global int b\n"
        "global text s\n"
        "SYSTEM_START:\n"
        "for a = 1 to 4\n"
        "  for b = 1 to 4\n"
        "    if b == 2\n"
        "      continue\n"
        "    else if b == 3 && a == 2\n"
        "      continue 2\n"
        "    else if a == 3\n"
        "      if b == 1\n"
        "        break\n"
        "      end\n"
        "    end\n"
        "    if a == 4\n"
        "      break 2\n"
        "    end\n"
        "    s += str(a) + str(b) + \" \"\n"
        "  end\n"
        "end\n"
        "SYSTEM_FUNCTION function = 52, text1 = s\n"
        "a = 0\n"
        "loop\n"
        "  a += 1\n"
        "  if a >= 5\n"
        "    break\n"
        "  end\n"
        "end\n"
        "b = 0\n"
        "while b < a * 2\n"
        "  b += 3\n"
        "end\n"
        "loop 0\n"
        "  b = 100\n"
        "end\n"
        "SYSTEM_FUNCTION function = 52, text1 = str(a) + \" \" + str(b)\n"
        "END_PROGRAM\n");
    EXPECT_EQ(log, (std::vector<std::string>{"11 13 14 21 ", "5 12"}));
}

TEST_F(Dazoz, RecursionThroughCallsWithParametersAndReturnValues) {
    // fact(10) = 3628800 and fib(15) = 610 both recurse through the global r, which each inner
    // call overwrites. fib therefore keeps its first result in the parameter first, which must
    // survive the second call. join returns "ab-cd" and 1.25 * 2 = 2.5. The 2000-pass budget
    // leaves room for the many calls.
    auto log = run_program(
        "global int r\n"
        "global real x\n"
        "global text t\n"
        "sub fact(int n) -> int\n"
        "  if n <= 1\n"
        "    return 1\n"
        "  end\n"
        "  call fact(n - 1) -> r\n"
        "  return n * r\n"
        "end\n"
        "sub fib(int n, int first) -> int\n"  // the second parameter keeps a value across the calls
        "  if n < 2\n"
        "    return n\n"
        "  end\n"
        "  call fib(n - 1, 0) -> r\n"
        "  first = r\n"
        "  call fib(n - 2, 0) -> r\n"
        "  return first + r\n"
        "end\n"
        "sub join(text a, real h, text b) -> text, real\n"
        "  return a + \"-\" + b, h * 2\n"
        "end\n"
        "SYSTEM_START:\n"
        "call fact(10) -> r\n"
        "SYSTEM_FUNCTION function = 52, text1 = str(r)\n"
        "call fib(15, 0) -> r\n"
        "SYSTEM_FUNCTION function = 52, text1 = str(r)\n"
        "call join(\"ab\", 1.25, \"cd\") -> t, x\n"
        "SYSTEM_FUNCTION function = 52, text1 = t + \" \" + str(x)\n"
        "END_PROGRAM\n",
        2000);
    EXPECT_EQ(log, (std::vector<std::string>{"3628800", "610", "ab-cd 2.500000"}));
}

TEST_F(Dazoz, TextsAndArrays) {
    // grid[i][j] = 10i + j, so the anti-diagonal sum is 3 + 12 + 21 = 36, and names[0] keeps its
    // initial "?". num("40") + 2 = 42, the equal texts compare as 1 and "a" != "a" as 0, giving
    // "4210".
    auto log = run_program(
        "global int grid[3][4]\n"
        "global text names[3] = \"?\"\n"
        "global int i\n"
        "global int j\n"
        "global int sum\n"
        "SYSTEM_START:\n"
        "for i = 0 to 2\n"
        "  for j = 0 to 3\n"
        "    grid[i][j] = i * 10 + j\n"
        "  end\n"
        "end\n"
        "for i = 0 to 2\n"
        "  sum += grid[i][3 - i]\n"
        "end\n"
        "names[1] = \"日本\"\n"
        "names[2] = names[1] + \"語\"\n"
        "names[2] += \"!\"\n"
        "SYSTEM_FUNCTION function = 52, text1 = str(sum) + names[0] + names[2]\n"
        "SYSTEM_FUNCTION function = 52, text1 = str(num(\"40\") + 2) + str(names[1] == \"日本\") + str(\"a\" != \"a\")\n"
        "END_PROGRAM\n");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], sjis::from_utf8("36?日本語!"));
    EXPECT_EQ(log[1], "4210");
}

// The save commands take a whole variable where the reference names no element.
TEST_F(Dazoz, SaveCommandsTakeWholeVariablesAndSingleElements) {
    // Save data goes under the test directory, and the save commands are added before the program
    // is compiled and loaded.
    file_sources().saveFolder = (dir_ / "save").string() + "/";
    save::add_save_commands();
    auto log = run_program(
        "global int board[2][3] = 4\n"
        "global int copy[2][3]\n"
        "global int one\n"
        "SYSTEM_START:\n"
        "board[1][2] = 9\n"
        "SAVE_WRITE dno = 1, variable = &board\n"
        "SAVE_WRITE dno = 2, variable = &board[1][2]\n"
        "SAVE_WRITE file = \"progress\"\n"
        "SAVE_LOAD file = \"progress\", dno = 1, variable = &copy\n"
        "SAVE_LOAD file = \"progress\", dno = 2, variable = &one\n"
        "SYSTEM_FUNCTION function = 52, text1 = str(copy[1][2]) + \" \" + str(copy[0][0]) + \" \" + str(one)\n"
        "END_PROGRAM\n");
    // dno 1 holds the whole board, so copy gets 9 at [1][2] and 4 elsewhere. dno 2 holds the
    // single element 9, which is read into one.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "9 4 9");
    // The whole variable is the variable marker; one element a reference.
    EXPECT_EQ(arg(1, 1).kind, 1);
    const std::uint8_t* code = body().pool.data() + arg(1, 1).offset;
    // kOpTarget as the first pooled byte marks a whole variable, while the element reference in
    // the second SAVE_WRITE starts with something else.
    EXPECT_EQ(code[0], kOpTarget);
    const std::uint8_t* element = body().pool.data() + arg(2, 1).offset;
    EXPECT_NE(element[0], kOpTarget);
}

TEST_F(Dazoz, GotoAndLabelsAcrossFiles) {
    // goto crosses into other.kvs, and the sub there, defined after END_PROGRAM, is still
    // callable, so n = 1 doubles to 2.
    ASSERT_TRUE(load_sources({{"main.kvs",
                               "global int n\n"
                               "SYSTEM_START:\n"
                               "n = 1\n"
                               "goto ELSEWHERE\n"},
                              {"other.kvs",
                               "ELSEWHERE:\n"
                               "call twice(n) -> n\n"
                               "SYSTEM_FUNCTION function = 52, text1 = str(n)\n"
                               "END_PROGRAM\n"
                               "sub twice(int v) -> int\n"
                               "  return v * 2\n"
                               "end\n"}}));
    // Repeats run_program's pass loop without its checks, then reads the log.
    for (int i = 0; i < 20 && !engine().quitRequested; ++i) {
        ++script_runtime().interpreterPasses;
        run_root_pass();
    }
    EXPECT_EQ(debug_log_lines(dir_), (std::vector<std::string>{"2"}));
}

TEST_F(Dazoz, TheCountingSampleRuns) {
    // The sample's sources are read from their folder under KAVRIN_SOURCE_DIR, compiled together
    // and run for up to 50 passes.
    const char* source_dir = KAVRIN_SOURCE_DIR;
    std::vector<dazoz::SourceFile> files;
    std::string problem;
    ASSERT_TRUE(dazoz::read_sources(std::string(source_dir) + "/examples/counting", files, problem)) << problem;
    ASSERT_TRUE(load_sources(files));
    for (int i = 0; i < 50 && !engine().quitRequested; ++i) {
        ++script_runtime().interpreterPasses;
        run_root_pass();
    }
    EXPECT_EQ(error_state().errorText, "");
    EXPECT_EQ(debug_log_lines(dir_), (std::vector<std::string>{"10! = 3628800", "1 2 Fizz 4 Buzz Fizz 7 8 Fizz Buzz 11 Fizz 13 14 FizzBuzz ",
                                               "squares: 1 4 9 16 25 36 49"}));
}

// --- Diagnostics ------------------------------------------------------------

TEST(DazozErrors, EachFaultGivesOneDiagnosticAtItsPlace) {
    struct Case {
        const char* what;
        std::string source;
        std::uint32_t line, column;
        const char* message;
    } cases[] = {
        {"unknown command", "SYSTEM_START:\n  FLY_AWAY speed = 3\n", 2, 3, "unknown command 'FLY_AWAY'"},
        {"unknown argument", "SYSTEM_START:\nWAIT frames = 1, hours = 2\n", 2, 18, "WAIT has no argument 'hours'"},
        {"wrong type", "SYSTEM_START:\nWAIT frames = \"ten\"\n", 2, 15, "argument 'frames' of WAIT must be a number, not text"},
        {"wrong type in assignment", "global int a\nSYSTEM_START:\na = \"x\"\n", 3, 5, "cannot assign text to a int variable"},
        {"output without a reference", "global int a\nSYSTEM_START:\nSYSTEM_FUNCTION function = 1, result = a\n", 3, 40, "write a variable reference"},
        {"undeclared variable", "SYSTEM_START:\nglobal int a\nWAIT frames = a + bb\n", 3, 19, "undeclared variable 'bb'"},
        {"undeclared assignment", "SYSTEM_START:\n\tcount += 1\n", 2, 2, "undeclared variable 'count'"},
        {"unknown system value", "SYSTEM_START:\nWAIT frames = sys.no_such\n", 2, 19, "unknown system value 'sys.no_such'"},
        {"read-only system value", "SYSTEM_START:\nsys.frame_count = 1\n", 2, 1, "read-only"},
        {"unconvertible character", "SYSTEM_START:\nglobal text t\nt = \"ok 😀\"\n", 3, 9, "'😀' (U+1F600) has no Shift-JIS form"},
        {"unconvertible in a message", "SYSTEM_START:\n> αβ 🎉\n", 2, 6, "(U+1F389)"},
        // Sources saved in Shift-JIS or Latin-1: the first byte that is not UTF-8, named as such.
        {"text saved in Shift-JIS", "SYSTEM_START:\nglobal text t\nt = \"ok \x82\xB1\x82\xF1\"\n", 3, 9, "the byte '\x82' is not UTF-8"},
        {"message saved in Latin-1", "SYSTEM_START:\n> caf\xE9 au lait\n", 2, 6, "the byte '\xE9' is not UTF-8"},
        {"text parameter computed in reals", "global real r\nsub f(text a)\nend\nSYSTEM_START:\ncall f(str(r))\n", 5, 8, "text parameters"},
        {"unterminated block", "SYSTEM_START:\nloop\n  if 1\n  end\n", 2, 1, "'loop' is never closed with 'end'"},
        {"end without block", "SYSTEM_START:\nend\n", 2, 1, "'end' without an open block"},
        // A block whose first line is wrong still opens: its else and end raise nothing more.
        {"undeclared in an if", "SYSTEM_START:\nloop\nif nope > 1\n  wait 1\nelse\n  wait 2\nend\nend\n", 3, 4, "undeclared variable 'nope'"},
        {"undeclared in a while", "SYSTEM_START:\nwhile nope\n  break\nend\n", 2, 7, "undeclared variable 'nope'"},
        {"undeclared for variable", "SYSTEM_START:\nfor nope = 1 to 3\n  continue\nend\n", 2, 5, "undeclared variable 'nope'"},
        {"undeclared loop count", "SYSTEM_START:\nloop nope\nend\n", 2, 6, "undeclared variable 'nope'"},
        {"unknown label", "SYSTEM_START:\ngoto NOWHERE\n", 2, 6, "unknown label 'NOWHERE'"},
        {"break outside loops", "SYSTEM_START:\nbreak\n", 2, 1, "only 0 loops are open"},
        {"real with an integer operator", "global real r\nSYSTEM_START:\nr = r % 2\n", 3, 7, "needs integers"},
        {"integer operator computed in reals", "global int i\nglobal real r\nSYSTEM_START:\nr = i % 2 + r\n", 4, 7, "computed in reals"},
        {"unterminated text", "SYSTEM_START:\nWAIT frames = \"abc\n", 2, 15, "not closed"},
        {"wrong parameter type", "sub f(int a)\nend\nSYSTEM_START:\ncall f(\"x\")\n", 4, 8, "parameter 'a' of 'f' is int"},
        {"too many indices", "global int a[2]\nSYSTEM_START:\na[0][1] = 1\n", 3, 1, "needs 1 index"},
        {"constant index out of range", "global int a[2]\nSYSTEM_START:\na[2] = 1\n", 3, 2, "outside 0..1"},
        {"unknown task label", "SYSTEM_START:\nTASK_SET name = \"t\", label = \"NOWHERE\"\n", 2, 30, "unknown label 'NOWHERE'"},
        {"negative wait", "SYSTEM_START:\nwait -5\n", 2, 6, "a wait cannot be negative"},
        {"negative wait in ms", "SYSTEM_START:\nwait 2 - 3 ms\n", 2, 6, "a wait cannot be negative"},
        {"negative WAIT frames", "SYSTEM_START:\nWAIT frames = -1.5\n", 2, 15, "a wait cannot be negative"},
        {"negative WAIT ms", "SYSTEM_START:\nWAIT ms = -(4 * 2)\n", 2, 11, "a wait cannot be negative"},
    };
    // Each case must give one diagnostic in main.kvs at the exact line and column, and its message
    // need only contain the fragment. Columns count characters from 1: "\tcount" reports column 2,
    // and "> αβ 🎉" puts the emoji at 6, so each two-byte UTF-8 letter counts once. In "WAIT frames
    // = 1, hours = 2", hours starts at 18.
    for (const Case& c : cases) {
        dazoz::Result r = compile_one(c.source);
        std::string all;
        for (const auto& d : r.diagnostics) all += dazoz::format_diagnostic(d) + "\n";
        // ASSERT with every diagnostic printed, so a case that yields none or several shows them
        // all.
        ASSERT_EQ(r.diagnostics.size(), 1u) << c.what << ":\n" << all;
        const dazoz::Diagnostic& d = r.diagnostics[0];
        EXPECT_EQ(d.file, "main.kvs") << c.what;
        EXPECT_EQ(d.line, c.line) << c.what << ": " << dazoz::format_diagnostic(d);
        EXPECT_EQ(d.column, c.column) << c.what << ": " << dazoz::format_diagnostic(d);
        EXPECT_NE(d.message.find(c.message), std::string::npos) << c.what << ": " << d.message;
    }
}

TEST(DazozErrors, TaskLabelsAndWaitsThatAreFineCompile) {
    // None of these may give a diagnostic: a label built from an expression is left to run time,
    // and a wait whose value depends on a variable, like n - 5, is accepted.
    dazoz::Result r = compile_one(
        "global int n\n"
        "SYSTEM_START:\n"
        "TASK_SET name = \"t\", label = \"SPRITE\"\n"
        "TASK_SET name = \"u\", label = \"SPR\" + \"ITE\"\n"  // computed: checked when it runs
        "wait 0\nwait n - 5\nWAIT ms = 3\n"
        "SPRITE:\n");
    for (const auto& d : r.diagnostics) ADD_FAILURE() << dazoz::format_diagnostic(d);
}

// Expressions nest (brackets, parentheses, conversions) at most 256 deep; runs
// of operators of any length compile, since nothing walks them recursively.
// Before the bound, each of the long shapes overflowed the stack.
TEST(DazozErrors, DeepNestingIsRefusedAndLongChainsCompile) {
    auto times = [](std::string_view s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // The expression starts at column 5, after "x = ".
    const std::string head = "global int x\nglobal int a[4]\nSYSTEM_START:\nx = ";
    // The column is where the level past 256 is reported. The 257th '(' is at 5 + 256. Each "a["
    // is two columns, so the 257th bracket is at 5 + 2 * 256 + 1. A "num(str(" pair is eight
    // columns and two levels, so the pair reaching level 257 starts at 5 + 8 * 128. Exactly 256
    // levels still compile.
    struct Case {
        const char* what;
        std::string expression;
        std::uint32_t column;  // 0: compiles
    } cases[] = {
        {"3,419 parentheses", times("(", 3419) + "1" + times(")", 3419), 5 + 256},
        {"3,007 indexes", times("a[", 3007) + "0" + times("]", 3007), 5 + 2 * 256 + 1},
        {"3,000 conversions", times("num(str(", 1500) + "1" + times("))", 1500), 5 + 8 * 128},
        {"256 parentheses", times("(", 256) + "1" + times(")", 256), 0},
        {"257 parentheses", times("(", 257) + "1" + times(")", 257), 5 + 256},
        {"256 indexes", times("a[", 256) + "0" + times("]", 256), 0},
        {"40,000 signs", times("-", 40000) + "x", 0},
        {"40,000 mixed signs", times("-~!+", 10000) + "x", 0},
        {"130,000 terms", 'x' + times("+1", 129999), 0},
        {"130,000 mixed terms", 'x' + times(" * 1 - x + 2 / 1 < 3 == 1 && 1 || x", 130000 / 9), 0},
    };
    for (const Case& c : cases) {
        dazoz::Result r = compile_one(head + c.expression + "\n");
        if (c.column == 0) {
            // A case marked 0 must compile, and the first diagnostic is shown when it does not.
            EXPECT_TRUE(r.ok()) << c.what << ": " << (r.ok() ? "" : dazoz::format_diagnostic(r.diagnostics[0]));
            continue;
        }
        // A too-deep case must give one diagnostic with exactly this text.
        ASSERT_EQ(r.diagnostics.size(), 1u) << c.what;
        EXPECT_EQ(dazoz::format_diagnostic(r.diagnostics[0]),
                  "main.kvs:4:" + std::to_string(c.column) +
                      ": error: expression nested more than 256 levels deep (brackets, parentheses and conversions)")
            << c.what;
    }
}

TEST_F(Dazoz, LongChainsAndDeepNestingComputeWhatTheySay) {
    auto times = [](std::string_view s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // 40001 minus signs, an odd count, give -7. !!!7 is 0, and 4000 complements of 0 stay 0. 7 +
    // 20000 - 14 = 19993. 255 nested "(1 + " add 255 to 7 for 262, staying under the limit of 256.
    // ---1 is -1, so 100 - 10 - 1 - (-1) = 90.
    EXPECT_EQ(run_program("global int x = 7\nglobal int y\nSYSTEM_START:\n"
                          "y = " + times("-", 40001) + "x\n"
                          "SYSTEM_FUNCTION function = 52, text1 = str(y)\n"
                          "y = " + times("~", 4000) + times("!", 3) + "x\n"
                          "SYSTEM_FUNCTION function = 52, text1 = str(y)\n"
                          "y = x" + times(" + 1", 20000) + " - x * 2\n"
                          "SYSTEM_FUNCTION function = 52, text1 = str(y)\n"
                          "y = " + times("(1 + ", 255) + "x" + times(")", 255) + "\n"
                          "SYSTEM_FUNCTION function = 52, text1 = str(y)\n"
                          "y = 100 - 10 - 1 - " + times("-", 3) + "1\n"
                          "SYSTEM_FUNCTION function = 52, text1 = str(y)\n"
                          "END_PROGRAM\n"),
              (std::vector<std::string>{"-7", "0", "19993", "262", "90"}));
}

TEST(DazozErrors, DiagnosticsShowEveryByte) {
    using namespace std::literals;
    // printable leaves valid UTF-8 characters as they are, and writes NUL, tab, DEL and bytes that
    // are not part of valid UTF-8 as \x with two hex digits.
    EXPECT_EQ(dazoz::printable("a\0b\xFF\xC3(\t\x7F é ✓ 😀 \xED\xA0\x80"sv),
              "a\\x00b\\xFF\\xC3(\\x09\\x7F é ✓ 😀 \\xED\\xA0\\x80");
    struct Case {
        std::string source;
        const char* shown;
    } cases[] = {
        {std::string("SYSTEM_START:\nx\0 = 1\n"sv), "main.kvs:2:2: error: unexpected character '\\x00'"},
        {"SYSTEM_START:\n\xFF = 1\n", "main.kvs:2:1: error: unexpected character '\\xFF'"},
    };
    // In a source, the bad byte is reported where it stands, as at column 2 for the NUL after "x".
    for (const Case& c : cases) {
        dazoz::Result r = compile_one(c.source);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(dazoz::format_diagnostic(r.diagnostics[0]), c.shown);
    }
    // The file name goes through the same escaping, embedded NUL included, which is why it is
    // built from a string_view literal that keeps the NUL.
    dazoz::Result r = dazoz::compile({{std::string("bad\xFE\0name.kvs"sv), "SYSTEM_START:\nNOPE\n"}});
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(dazoz::format_diagnostic(r.diagnostics[0]), "bad\\xFE\\x00name.kvs:2:1: error: unknown command 'NOPE'");
}

// A compile into a title folder leaves exactly its own compiled scripts in kvbin/.
TEST(DazozOutput, CompiledFilesOfDeletedSourcesAreRemovedAndNothingElse) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "dazoz_stale";
    // Starts from an empty folder so leftovers of an earlier run cannot change the listing.
    std::filesystem::remove_all(dir);
    auto touch = [&](const std::string& name) {
        std::filesystem::create_directories((dir / name).parent_path());
        std::ofstream(dir / name) << "keep";
    };
    // Three sources write scripts up to kvt00002. The second compile has one source, so the
    // higher-numbered scripts in kvbin must go while kvt00000 stays.
    dazoz::Result three = dazoz::compile({{"main.kvs", "SYSTEM_START:\n"}, {"b.kvs", ""}, {"c.kvs", ""}});
    ASSERT_TRUE(three.ok());
    // write_script_set_to writes the compiled files into kvbin under the folder.
    ASSERT_TRUE(kbn::write_script_set_to(three.set, dir.string()));
    ASSERT_TRUE(std::filesystem::exists(dir / "kvbin/kvt00002.kbn"));
    // Files the compile does not own: other names in kvbin, the same script names outside kvbin or
    // in a subfolder, and files of the title.
    for (const char* other : {"kvbin/notes.txt", "kvbin/kvt.bak", "kvt00001.kbn", "kvbin/old/kvt00001.kbn", "bg.png"})
        touch(other);
    std::filesystem::create_directories(dir / "kvbin/kvt00009.kbn");  // a folder of that name
    dazoz::Result one = dazoz::compile({{"main.kvs", "SYSTEM_START:\n"}});
    ASSERT_TRUE(one.ok());
    ASSERT_TRUE(kbn::write_script_set_to(one.set, dir.string()));
    std::vector<std::string> left;
    // generic_string uses '/', so the expected list holds on every platform, and sorting fixes the
    // order.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        left.push_back(std::filesystem::relative(e.path(), dir).generic_string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"bg.png", "kvbin", "kvbin/kvc.kbn", "kvbin/kvcfg.kbn", "kvbin/kve.kbn",
                                              "kvbin/kvl.kbn", "kvbin/kvt.bak", "kvbin/kvt.kbn", "kvbin/kvt00000.kbn",
                                              "kvbin/kvt00009.kbn", "kvbin/kvt_list.kbn", "kvbin/kvv.kbn", "kvbin/notes.txt",
                                              "kvbin/old", "kvbin/old/kvt00001.kbn", "kvt00001.kbn"}));
    std::filesystem::remove_all(dir);
}

TEST(DazozErrors, AllErrorsOfARunAreReportedInOrder) {
    // a.kvs is passed second but its diagnostic comes first, and the two in b.kvs follow in line
    // order.
    dazoz::Result r = dazoz::compile({{"b.kvs", "SYSTEM_START:\nNOPE\nx = 1\n"}, {"a.kvs", "if 1\n"}});
    ASSERT_EQ(r.diagnostics.size(), 3u);
    EXPECT_EQ(dazoz::format_diagnostic(r.diagnostics[0]), "a.kvs:1:1: error: 'if' is never closed with 'end'");
    EXPECT_EQ(dazoz::format_diagnostic(r.diagnostics[1]), "b.kvs:2:1: error: unknown command 'NOPE'");
    EXPECT_EQ(dazoz::format_diagnostic(r.diagnostics[2]), "b.kvs:3:1: error: undeclared variable 'x'");
}

TEST(DazozErrors, ErrorTableCoversTheReportedCodesInBothLanguages) {
    // The two languages must list the same codes at the same indices, in at most 256 entries.
    auto ja = dazoz::error_table(dazoz::Language::Japanese);
    auto en = dazoz::error_table(dazoz::Language::English);
    ASSERT_EQ(ja.size(), en.size());
    EXPECT_LE(ja.size(), 256u);
    for (std::size_t i = 0; i < ja.size(); ++i) {
        EXPECT_EQ(ja[i].code, en[i].code);
        // The same placeholders in the same order: the engine passes the same arguments.
        auto placeholders = [](const std::string& s) {
            std::string p;
            for (std::size_t k = 0; k + 1 < s.size(); ++k) {
                if (s[k] == '%') p.push_back(s[++k]);
            }
            return p;
        };
        EXPECT_EQ(placeholders(ja[i].text), placeholders(en[i].text)) << ja[i].code;
    }
    // Codes that must each have a text in the table.
    for (int code : {101000, 101300, 101600, 108180, 160010, 105010, 109010, 109020}) {
        EXPECT_TRUE(std::any_of(ja.begin(), ja.end(), [&](const kbn::ErrorEntry& e) { return e.code == code; })) << code;
    }
    EXPECT_EQ(dazoz::library_error_texts(dazoz::Language::English)[2], "No such file or directory");
}

}  // namespace
}  // namespace kv

namespace kv::dazoz {
namespace {

TEST(TitleSettings, EveryKeyReachesTheConfiguration) {
    // A line starting with '#' is skipped, and a title may be quoted and is stored in Shift-JIS.
    // The order lists become fixed-size arrays of extension codes padded with zeros.
    SourceFile f{"title.cfg",
                 "# the demo\n"
                 "width = 1280\nheight = 720\ntitle = \"デモ Title\"\nshow_after_first_frame = 1\n"
                 "threaded_frames = 1\ndebug = 1\nresizable = 1\nframed = 0\nloose_first = 0\n"
                 "loose_first_packed = 1\nsound = 2\nimage_order = webp, png\nsound_order = wav\n"};
    kbn::CompiledConfig c;
    std::vector<Diagnostic> d;
    ASSERT_TRUE(read_title_settings(f, c, d)) << (d.empty() ? "" : format_diagnostic(d[0]));
    EXPECT_EQ(c.width, 1280u);
    EXPECT_EQ(c.height, 720u);
    EXPECT_EQ(c.title, sjis::from_utf8("デモ Title"));
    // The four switches set to 1 each store 1, so their sum is 4.
    EXPECT_EQ(c.showAfterFirstFrame + c.threadedFrames + c.debugMode + c.resizable, 4u);
    EXPECT_EQ(c.framed, 0u);
    EXPECT_EQ(c.looseFirst, 0u);
    EXPECT_EQ(c.looseFirstPacked, 1u);
    EXPECT_EQ(c.sound, 2u);
    EXPECT_EQ(c.imageOrder, (std::array<std::uint8_t, 8>{6, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(c.soundOrder, (std::array<std::uint8_t, 4>{2, 0, 0, 0}));
    // The longest title the engine takes: 128 bytes of Shift-JIS.
    std::string longest;
    // 64 copies of a two-byte character make 128 bytes, and width 128 with height 16 are the
    // smallest sizes the cases below accept.
    for (int i = 0; i < 64; ++i) longest += "あ";
    ASSERT_TRUE(read_title_settings({"title.cfg", "title = " + longest + "\nwidth = 128\nheight = 16\n"}, c, d));
    EXPECT_EQ(c.title.size(), 128u);
}

TEST(TitleSettings, ProblemsNameTheirLineAndColumn) {
    auto times = [](std::string_view s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // where is the start of the value, for instance column 9 after "title = " and column 10 after
    // "height = ". A zero height with a non-zero width is reported at 1:1.
    struct Case {
        std::string text;
        const char* where;  // "line:column"
        const char* message;
    } cases[] = {
        {"width = 9000\nheight = 100\n", "1:9", "128 to 8192"},
        {"width = 100\nheight = 100\n", "1:9", "128 to 8192"},
        {"width = 640\nheight = 15\n", "2:10", "16 to 8192"},
        {"title = " + std::string(129, 'x') + "\n", "1:9", "129 bytes in Shift-JIS; at most 128"},
        {"title = \"" + times("あ", 65) + "\"\n", "1:9", "130 bytes in Shift-JIS; at most 128"},
        {"\n  colour = red\n", "2:3", "unknown setting 'colour'"},
        {"framed = yes\n", "1:10", "0 or 1"},
        {"sound = 3\n", "1:9", "'sound' takes"},
        {"image_order = png, tiff\n", "1:15", "unknown extension 'tiff'"},
        {"image_order = png, png\n", "1:15", "given twice"},
        {"title = \xF0\x9F\x98\x80\n", "1:9", "no Shift-JIS form"},
        {"title = caf\xE9\n", "1:9", "the byte '\xE9' is not UTF-8"},
        {"just words\n", "1:1", "expected 'key = value'"},
        {"width = 640\nheight = 0\n", "1:1", "both 0"},
    };
    for (const Case& c : cases) {
        kbn::CompiledConfig cfg;
        std::vector<Diagnostic> d;
        // Every case must fail with exactly one diagnostic at the given place.
        EXPECT_FALSE(read_title_settings({"title.cfg", c.text}, cfg, d)) << c.text;
        ASSERT_FALSE(d.empty()) << c.text;
        ASSERT_EQ(d.size(), 1u) << c.text;
        EXPECT_EQ(std::to_string(d[0].line) + ":" + std::to_string(d[0].column), c.where) << c.text;
        EXPECT_NE(d[0].message.find(c.message), std::string::npos) << d[0].message;
    }
}

}  // namespace
}  // namespace kv::dazoz
