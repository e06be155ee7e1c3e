/*
 * Runs whole scripts through the interpreter to check the variable commands: declaring integer,
 * real and text variables, element and whole-variable assignment with operators, the text and
 * array utilities, and the information queries. VariableProgram builds a kbn::Script one
 * instruction at a time from postfix target expressions and literal arguments. The fixture's run
 * appends the end command, rebuilds the task tree, loads the script and runs interpreter passes
 * until the engine asks to quit or 20 passes go by. Each test then reads variable records directly
 * through the v, i, r and t accessors, and compares the error code parsed from captured stderr
 * with the one it expects.
 */
#include "script/variable_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/errors.h"
#include "expr_builder.h"
#include "script/runtime.h"
#include "script/variables.h"
#include "script_fixture.h"
#include "core/engine_state.h"

namespace kv {
namespace {

using kbn::Arg;
using testing::postfix;

// The command bytes the helpers put into instructions; SetUp registers every one of them except
// kEnd with use_catalogue.
constexpr std::uint8_t kDeclareInt = 50, kDeclareReal = 25, kDeclareText = 92, kAssign = 53, kUtility = 102,
                       kInfo = 103, kEnd = 13;

// Wraps the compiled code of e as an argument at position pos. Kind defaults to 1 and op to 0, so
// callers change them only where a case needs another kind or operator.
Arg arg(std::uint8_t pos, const testing::Expr& e, std::uint8_t kind = 1, std::uint8_t op = 0) {
    return Arg{pos, kind, op, e.code, false, 0};
}
// Literal arguments: num and text use kind 1 and real uses kind 2, which is how RealOperators
// feeds an integer value into a real element.
Arg num(std::uint8_t pos, std::int64_t v) { return Arg{pos, 1, 0, kbn::expr_int(v), false, 0}; }
Arg real(std::uint8_t pos, double v) { return Arg{pos, 2, 0, kbn::expr_real(v), false, 0}; }
Arg text(std::uint8_t pos, std::string_view s) { return Arg{pos, 1, 0, kbn::expr_text(s), false, 0}; }
// A variable reference given as a postfix program such as "$1000[ 3 ]" or "v$1000", compiled into
// the argument's expression.
Arg var(std::uint8_t pos, const std::string& program) { return arg(pos, postfix(program)); }

// Collects the instructions of one test script; each instruction gets as its line the 1-based
// position at which it was added.
struct VariableProgram {
    kbn::Script script{"vars.txt", 0, {}};
    void add(std::uint8_t command, std::vector<Arg> args) {
        kbn::Instruction i;
        i.command = command;
        i.line = static_cast<std::uint32_t>(script.instructions.size() + 1);
        i.args = std::move(args);
        script.instructions.push_back(std::move(i));
    }
    // Declarations put the target at position 0 and the initial value at position 1; the indices
    // written in the target give the shape.
    void declare_int(const std::string& target, std::int64_t v) { add(kDeclareInt, {var(0, target), num(1, v)}); }
    void declare_real(const std::string& target, double v) { add(kDeclareReal, {var(0, target), real(1, v)}); }
    void declare_text(const std::string& target, std::string_view v) {
        add(kDeclareText, {var(0, target), text(1, v)});
    }
    // The operator rides on the target argument, not on the value. The value's position is forced
    // to 1, so a value built for any position lands in the value slot.
    void assign(const std::string& target, Arg value, std::uint8_t op = 0) {
        Arg t = var(0, target);
        t.op = op;
        value.argId = 1;
        add(kAssign, {t, value});
    }
    // VAR_UTILITY / VARIABLE_INFO with flags and further arguments.
    void utility(const std::string& source, const std::string& result, std::vector<Arg> more) {
        std::vector<Arg> args{var(0, source)};
        // An empty result leaves out position 1, so the utility works on the source itself, as the
        // second program in WidthAndCaseConversions shows.
        if (!result.empty()) args.push_back(var(1, result));
        args.insert(args.end(), more.begin(), more.end());
        add(kUtility, std::move(args));
    }
    void info(const std::string& source, const std::string& result, std::vector<Arg> more) {
        // Unlike utility, info always passes a result variable at position 1, ahead of the option
        // arguments.
        std::vector<Arg> args{var(0, source), var(1, result)};
        args.insert(args.end(), more.begin(), more.end());
        add(kInfo, std::move(args));
    }
};

// An option that is simply present: the number 1 placed at the option's position, since the
// position is what selects the option.
Arg flag(std::uint8_t pos) { return num(pos, 1); }

class VariableCommands : public testing::ScriptEngine {
protected:
    void SetUp() override {
        ScriptEngine::SetUp();
        // With 1100 as the highest id, every id the tests use (1000 to 1010) lies inside the
        // store.
        tables_.highestVariableId = 1100;
        use_catalogue({kDeclareInt, kDeclareReal, kDeclareText, kAssign, kInfo, kUtility});
    }

    // Loads the program on a fresh engine and runs it to its end. Returns the
    // error code reported (0: none); stderr (errors, message boxes) is kept in log_.
    ErrorCode run(VariableProgram p) {
        // The end command goes onto run's own copy of the program, so the caller's VariableProgram
        // is left unchanged.
        p.add(kEnd, {});
        // Each run starts from a cleared task tree, script set, error table, quit request and
        // error state, so an earlier run in the same test leaves no flag or text behind.
        destroy_task_tree();
        reset_script_set();
        clear_error_table();
        EngineState& e = engine();
        e.quitRequested = 0;
        error_state().errorReported = false;
        error_state().errorDialogShown = false;
        error_state().errorText.clear();
        EXPECT_TRUE(create_task_tree());
        tables_.scripts = {p.script};
        ::testing::internal::CaptureStderr();
        bool loaded = load();
        passes_ = 0;
        // The 20-pass cap ends a program that never reaches its end; passes_ ends as the number of
        // passes actually made.
        for (; loaded && passes_ < 20 && !e.quitRequested; ++passes_) {
            ++script_runtime().interpreterPasses;
            run_root_pass();
        }
        log_ = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(loaded) << log_;
        // The code is the number after the first "error " in the log, e.g. a line containing
        // "error 101140" gives 101140; -1 means an error was flagged but no such text was printed.
        if (!error_state().errorReported) return 0;
        std::size_t at = log_.find("error ");
        return at == std::string::npos ? -1 : std::atoi(log_.c_str() + at + 6);
    }

    // These accessors dereference the record directly, so they must only be given ids inside the
    // store.
    static const VariableRecord& v(std::uint32_t id) { return *variable_record(id); }
    static std::int64_t i(std::uint32_t id, std::size_t e = 0) { return v(id).integers[e]; }
    static double r(std::uint32_t id, std::size_t e = 0) { return v(id).reals[e]; }
    static std::string t(std::uint32_t id, std::int64_t e = 0) { return text_element(id, e); }

    std::string log_;
    // Number of interpreter passes the last run made; ArrayShapeProblemsShowAMessageAndYield
    // expects 2.
    int passes_ = 0;
};

TEST_F(VariableCommands, DeclarationsTakeTheirShapeFromTheIndices) {
    VariableProgram p;
    p.declare_int("$1000[ 3 4 ]", 7);
    p.declare_real("$1001", 2.5);
    p.declare_text("$1002[ 2 ]", "ab");
    // Declaring again replaces the storage, type and shape.
    p.declare_int("$1003[ 5 ]", 1);
    p.declare_text("$1003", "x");
    ASSERT_EQ(run(p), 0) << log_;
    EXPECT_EQ(v(1000).type, kTypeInteger);
    EXPECT_EQ(v(1000).dimensionCount, 2);
    EXPECT_EQ(v(1000).dimensions[0], 3u);
    EXPECT_EQ(v(1000).dimensions[1], 4u);
    EXPECT_EQ(v(1000).elementCount, 12);
    // Element 11 is the last of 3 × 4 = 12 elements, so the declared value fills every element.
    EXPECT_EQ(i(1000, 11), 7);
    EXPECT_EQ(v(1001).dimensionCount, 0);
    EXPECT_DOUBLE_EQ(r(1001), 2.5);
    EXPECT_EQ(t(1002, 1), "ab");
    EXPECT_EQ(v(1003).type, kTypeText);
    EXPECT_EQ(v(1003).elementCount, 1);
    EXPECT_EQ(t(1003), "x");
}

TEST_F(VariableCommands, BadDeclarationsFailAndLeaveTheVariable) {
    tables_.errors = {{101100, "too many elements, limit %d"}};
    struct Case {
        std::string target;
        ErrorCode error;
    } cases[] = {
        {"$1000[ 0 ]", 101110},
        {"$1000[ 2000 2001 ]", 101100},
        {"$1000[ -1 ]", 101100},  // the low 32 bits: 4294967295
        {"$1000[ 1 1 1 1 1 1 1 1 1 ]", kErrorTooManyDimensions},
        {"5", 160030},  // a target that names no variable
    };
    // Each case first declares $1000[ 3 ] filled with 4 and then tries a bad declaration of the
    // same variable. The earlier shape and values must survive, e.g. 2000 × 2001 = 4002000 is over
    // the 4000000 limit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        VariableProgram p;
        p.declare_int("$1000[ 3 ]", 4);
        p.declare_int(c.target, 9);
        EXPECT_EQ(run(p), c.error) << log_;
        EXPECT_EQ(v(1000).dimensionCount, 1);
        EXPECT_EQ(v(1000).dimensions[0], 3u);
        EXPECT_EQ(i(1000, 2), 4);
        // The error table entry set at the top supplies the text for 101100; the limit 4000000
        // must be substituted for its %d.
        if (c.error == 101100) {
            EXPECT_NE(error_state().errorText.find("limit 4000000"), std::string::npos) << error_state().errorText;
        }
    }
}

TEST_F(VariableCommands, IntegerOperators) {
    struct Case {
        std::int64_t start;
        std::uint8_t op;
        std::int64_t value;
        std::int64_t expected;
    } cases[] = {
        {17, 0, 5, 5},   {17, 1, 5, 22},         {17, 2, 5, 12},  {17, 3, 5, 85},
        {17, 4, 5, 3},   {17, 4, 0, 17},         {17, 5, 5, 2},   {-17, 5, 5, -2},
        {17, 5, 0, 17},  {12, 6, 10, 8},         {12, 7, 10, 14}, {12, 8, 10, 6},
        {INT64_MAX, 1, 1, INT64_MIN},            {INT64_MIN, 4, -1, INT64_MIN},
        {INT64_MIN, 5, -1, 0},                   {17, 9, 5, 17},  // no such operator
    };
    // As the expected values show, ops 1 to 8 add, subtract, multiply, divide, take the remainder,
    // and, or and xor. A zero divisor and op 9 leave 17, INT64_MAX + 1 wraps to INT64_MIN,
    // INT64_MIN / -1 stays INT64_MIN, and -17 % 5 is -2.
    constexpr std::size_t n = std::size(cases);
    VariableProgram p;
    p.declare_int("$1000[ " + std::to_string(n) + " ]", 0);
    // Each case gets its own element of one array, so a single run covers every case. The first
    // assignment sets the start with op 0 and the second applies the case's operator.
    for (std::size_t k = 0; k < n; ++k) {
        std::string element = "$1000[ " + std::to_string(k) + " ]";
        p.assign(element, num(1, cases[k].start));
        p.assign(element, num(1, cases[k].value), cases[k].op);
    }
    ASSERT_EQ(run(p), 0) << log_;
    for (std::size_t k = 0; k < n; ++k) {
        EXPECT_EQ(i(1000, k), cases[k].expected) << cases[k].start << " op " << int(cases[k].op) << " " << cases[k].value;
    }
}

TEST_F(VariableCommands, RealOperators) {
    struct Case {
        std::uint8_t op;
        double value;
        double expected;
    } cases[] = {
        {0, 2.0, 2.0},  {1, 2.0, 9.5},  {2, 2.0, 5.5},  {3, 2.0, 15.0}, {4, 2.0, 3.75},
        {4, 0.0, 7.5},  {5, 2.0, 1.0},  // 7 % 2 on the truncated values
        {5, 0.5, 7.5},  // the divisor truncates to 0: nothing happens
        {6, 6.9, 6.0},  {7, 8.0, 15.0}, {8, 5.0, 2.0},
    };
    constexpr std::size_t n = std::size(cases);
    VariableProgram p;
    // Every element starts at 7.5, so the bitwise ops work on 7: op 6 with 6.9 gives 7 & 6 = 6, op
    // 7 with 8.0 gives 7 | 8 = 15, and op 8 with 5.0 gives 7 ^ 5 = 2.
    p.declare_real("$1000[ " + std::to_string(n) + " ]", 7.5);
    for (std::size_t k = 0; k < n; ++k) {
        p.assign("$1000[ " + std::to_string(k) + " ]", real(1, cases[k].value), cases[k].op);
    }
    // An integer value (kind 1) into a real element.
    p.declare_real("$1001", 0.5);
    // 0.5 + 3 = 3.5, which shows that the integer value is added as a number.
    p.assign("$1001", num(1, 3), 1);
    ASSERT_EQ(run(p), 0) << log_;
    for (std::size_t k = 0; k < n; ++k) {
        EXPECT_DOUBLE_EQ(r(1000, k), cases[k].expected) << "op " << int(cases[k].op) << " " << cases[k].value;
    }
    EXPECT_DOUBLE_EQ(r(1001), 3.5);
}

TEST_F(VariableCommands, TextAssignAndAppend) {
    // 4090 bytes leaves room for exactly five more under the 4095-byte limit that the two appends
    // probe from either side.
    const std::string long_text(4090, 'a');
    VariableProgram p;
    p.declare_text("$1000[ 4 ]", "ab");
    p.assign("$1000[ 0 ]", text(1, "cd"), 0);
    p.assign("$1000[ 1 ]", text(1, "cd"), 1);
    p.assign("$1000[ 2 ]", text(1, long_text), 0);
    p.assign("$1000[ 2 ]", text(1, "0123456789"), 1);  // 4100 bytes: unchanged
    p.assign("$1000[ 3 ]", text(1, long_text), 0);
    p.assign("$1000[ 3 ]", text(1, "01234"), 1);  // exactly 4095: appended
    ASSERT_EQ(run(p), 0) << log_;
    EXPECT_EQ(t(1000, 0), "cd");
    EXPECT_EQ(t(1000, 1), "abcd");
    EXPECT_EQ(t(1000, 2), long_text);
    EXPECT_EQ(t(1000, 3), long_text + "01234");

    VariableProgram q;
    q.declare_text("$1000", "ab");
    // Operator 2 on a text element reports 101140 and leaves the text as it was.
    q.assign("$1000", text(1, "cd"), 2);
    EXPECT_EQ(run(q), 101140);
    EXPECT_EQ(t(1000), "ab");
}

TEST_F(VariableCommands, WholeVariableAssignmentFillsEveryElementAndIgnoresTheOperator) {
    VariableProgram p;
    p.declare_int("$1000[ 3 ]", 1);
    // The v form targets the whole variable and ignores op 1, so every element becomes 9 rather
    // than 1 + 9 = 10.
    p.assign("v$1000", num(1, 9), 1);
    p.declare_real("$1001[ 2 2 ]", 1.0);
    p.assign("v$1001", num(1, 3), 3);  // integer kind, stored as a real
    p.declare_text("$1002[ 2 ]", "a");
    p.assign("v$1002", text(1, "zz"), 1);
    ASSERT_EQ(run(p), 0) << log_;
    for (std::size_t e = 0; e < 3; ++e) EXPECT_EQ(i(1000, e), 9);
    for (std::size_t e = 0; e < 4; ++e) EXPECT_DOUBLE_EQ(r(1001, e), 3.0);
    EXPECT_EQ(v(1001).dimensionCount, 2);
    EXPECT_EQ(t(1002, 0), "zz");
    EXPECT_EQ(t(1002, 1), "zz");

    VariableProgram q;
    q.assign("v$5", num(1, 1));  // system values take element assignments only
    EXPECT_EQ(run(q), 101150);
}

// Shift-JIS samples: 漢 8ABF, ア 8341 (trail 'A'), ダ 835F, ａ 8281, Ａ 8260,
// α 83BF, Α 839F, Ё 8446 / ё 8476, Н 844E / н 847E, О 844F / о 8480.
TEST_F(VariableCommands, WidthAndCaseConversions) {
    struct Case {
        int option;
        std::string in, out;
    } cases[] = {
        {11, "Ab1 ~\\", "\x82\x60\x82\x82\x82\x50\x81\x40\x81\x50\x81\x8F"},
        {11, "\xB6\xDE\xB1\xA4\x8A\xBF", "\x83\x4A\x81\x4A\x83\x41\x81\x41\x8A\xBF"},  // ｶﾞｱ､漢
        {12, "\x82\x60\x82\x82\x82\x50\x81\x40\x83\x4A\x81\x4A\x8A\xBF", "Ab1 \xB6\xDE\x8A\xBF"},
        {12, "\x83\x5F", "\x83\x5F"},  // ダ has no single-byte form
        {7, "ab\x82\x81\x83\x41z", "AB\x82\x81\x83\x41Z"},
        {8, "ab\x82\x81\x83\xBF\x84\x76\x84\x7E\x84\x80", "AB\x82\x60\x83\x9F\x84\x46\x84\x4E\x84\x4F"},
        {9, "AB\x82\x60\x83\x41", "ab\x82\x60\x83\x41"},  // the trail byte 'A' of ア stays
        {10, "AB\x82\x60\x83\x9F\x84\x46\x84\x4E\x84\x4F\x83\x41",
         "ab\x82\x81\x83\xBF\x84\x76\x84\x7E\x84\x80\x83\x41"},
    };
    constexpr std::size_t n = std::size(cases);
    VariableProgram p;
    p.declare_text("$1000[ " + std::to_string(n) + " ]", "");
    p.declare_text("$1001[ " + std::to_string(n) + " ]", "");
    // Each case copies its input into $1000[k] and converts it into $1001[k], so that afterwards
    // the source can be checked as unchanged.
    for (std::size_t k = 0; k < n; ++k) {
        std::string e = "[ " + std::to_string(k) + " ]";
        p.assign("$1000" + e, text(1, cases[k].in));
        p.utility("$1000" + e, "$1001" + e, {flag(static_cast<std::uint8_t>(cases[k].option))});
    }
    ASSERT_EQ(run(p), 0) << log_;
    for (std::size_t k = 0; k < n; ++k) {
        EXPECT_EQ(t(1000, static_cast<std::int64_t>(k)), cases[k].in) << k;  // the source is left alone
        EXPECT_EQ(t(1001, static_cast<std::int64_t>(k)), cases[k].out) << "option " << cases[k].option << " case " << k;
    }

    // Several text options run one after the other; without a result the source changes.
    VariableProgram q;
    q.declare_text("$1000", "ab");
    q.utility("$1000", "", {flag(11), flag(8)});
    ASSERT_EQ(run(q), 0) << log_;
    // Option 11 widens "ab" and option 8 then upper-cases the wide letters.
    EXPECT_EQ(t(1000), "\x82\x60\x82\x61");

    VariableProgram w;
    w.declare_int("$1000", 1);
    w.declare_text("$1001", "");
    w.utility("$1000", "$1001", {flag(7)});
    // A text option on an integer source reports 108220.
    EXPECT_EQ(run(w), 108220);

    // A lead byte at the very end (no script literal can hold one) stands alone.
    EXPECT_EQ(sjis_lower("A\x83", true), "a\x83");
    EXPECT_EQ(sjis_to_half_width("\x82\x60\x82"), "A\x82");
    // The length counts characters: 'a', the two-byte character and the trailing lone lead byte
    // make 3.
    EXPECT_EQ(sjis_length("a\x8A\xBF\x83"), 3);
}

TEST_F(VariableCommands, SubstringAndRemoval) {
    // "ab漢cd": five characters.
    const std::string s = "ab\x8A\xBF" "cd";
    struct Case {
        int option;  // 3 substring, 2 remove
        std::int64_t start, count;
        ErrorCode error;
        std::string out;
    } cases[] = {
        {3, 2, 2, 0, "b\x8A\xBF"},  {3, 0, 1, 0, "a"},        {3, 1, 1, 0, "a"},
        {3, 1, 0, 0, ""},           {3, 5, 1, 0, "d"},        {3, 6, 1, 120010, ""},
        {3, 5, 2, 120020, ""},      {3, 1, 6, 120020, ""},    {2, 3, 1, 0, "abcd"},
        {2, 1, 0, 0, s},            {2, 1, 5, 0, ""},         {2, 6, 0, 120110, ""},
        {2, 4, 3, 120120, ""},
    };
    // Start is 1-based and counts characters, not bytes: start 2 count 2 takes 'b' and the
    // two-byte character, and start 0 acts like 1. A start past the five characters or a range
    // past the end fails, and the result keeps "old".
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "option " << c.option << " start " << c.start << " count " << c.count);
        VariableProgram p;
        p.declare_text("$1000", s);
        p.declare_text("$1001", "old");
        // Positions 4 and 5 carry the start and the count, after the option flag.
        p.utility("$1000", "$1001", {flag(static_cast<std::uint8_t>(c.option)), num(4, c.start), num(5, c.count)});
        ASSERT_EQ(run(p), c.error) << log_;
        EXPECT_EQ(t(1001), c.error == 0 ? c.out : "old");
    }
}

TEST_F(VariableCommands, NumberTextConversion) {
    struct Case {
        std::string in;
        ErrorCode error;
        std::int64_t integer;
        double real;
    } cases[] = {
        {"0x10", 0, 16, 16.0},      {"0xFFFFFFFFFFFFFFFF", 0, -1, -1.0},
        {"-42", 0, -42, -42.0},     {"12.5", 0, 12, 12.5},
        {"", 0, 0, 0.0},            {"12a", 108210, 0, 0.0},
        {"99999999999999999999", 0, INT64_MAX, 9223372036854775807.0},
    };
    // Hex texts are read as 64 bits, so all F's give -1. "12.5" gives integer 12 and real 12.5,
    // and a value too large for an integer clamps to INT64_MAX. "12a" reports 108210 and leaves
    // the integer at its declared 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        VariableProgram p;
        p.declare_text("$1000", c.in);
        p.declare_int("$1001", 0);
        p.declare_real("$1002", 0.0);
        p.utility("$1000", "$1001", {flag(6)});
        p.utility("$1000", "$1002", {flag(6)});
        ASSERT_EQ(run(p), c.error) << log_;
        EXPECT_EQ(i(1001), c.integer);
        if (c.error == 0) {
            EXPECT_DOUBLE_EQ(r(1002), c.real);
        }
    }

    VariableProgram p;
    p.declare_int("$1000", -7);
    p.declare_real("$1001", 1.5);
    p.declare_text("$1002[ 2 ]", "");
    p.utility("$1000", "$1002[ 0 ]", {flag(6)});
    p.utility("$1001", "$1002[ 1 ]", {flag(6)});
    ASSERT_EQ(run(p), 0) << log_;
    // An integer prints plainly and a real with six decimal places: 1.5 becomes "1.500000".
    EXPECT_EQ(t(1002, 0), "-7");
    EXPECT_EQ(t(1002, 1), "1.500000");

    VariableProgram q;
    q.declare_int("$1000", 1);
    q.declare_real("$1001", 0.0);
    q.utility("$1000", "$1001", {flag(6)});
    // Option 6 between two numeric variables reports 108200.
    EXPECT_EQ(run(q), 108200);
}

TEST_F(VariableCommands, InsertAndDeleteInOneDimensionalArrays) {
    struct Case {
        int option;  // 14 insert, 15 delete
        std::int64_t at;
        std::vector<std::int64_t> out;
    } cases[] = {
        {14, 2, {10, 11, 0, 12, 13}}, {14, 0, {0, 10, 11, 12, 13}}, {14, 4, {10, 11, 12, 13, 0}},
        {14, 9, {10, 11, 12, 13, 0}}, {15, 1, {10, 12, 13, 14, 0}}, {15, 4, {10, 11, 12, 13, 0}},
    };
    // The size always stays 5. Inserting at 2 shifts 12 and 13 right and drops 14, and an index
    // past the end (9) acts like the last index 4. Deleting at 1 shifts the tail left and zeroes
    // the last slot.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "option " << c.option << " at " << c.at);
        VariableProgram p;
        p.declare_int("$1000[ 5 ]", 0);
        for (int k = 0; k < 5; ++k) p.assign("$1000[ " + std::to_string(k) + " ]", num(1, 10 + k));
        // The option number is the argument position, and its value is the index.
        p.utility("$1000", "", {num(static_cast<std::uint8_t>(c.option), c.at)});
        ASSERT_EQ(run(p), 0) << log_;
        ASSERT_EQ(v(1000).elementCount, 5);
        EXPECT_EQ(std::vector<std::int64_t>(v(1000).integers.get(), v(1000).integers.get() + 5), c.out);
    }

    // Texts move with their elements.
    VariableProgram p;
    p.declare_text("$1000[ 3 ]", "");
    p.assign("$1000[ 0 ]", text(1, "a"));
    p.assign("$1000[ 1 ]", text(1, "b"));
    p.assign("$1000[ 2 ]", text(1, "c"));
    // Trace: a,b,c; insert at 0 gives "",a,b; delete 2 gives "",a,""; delete 0 gives a,"","".
    p.utility("$1000", "", {num(14, 0)});
    p.utility("$1000", "", {num(15, 2)});
    p.utility("$1000", "", {num(15, 0)});
    ASSERT_EQ(run(p), 0) << log_;
    EXPECT_EQ(t(1000, 0), "a");
    EXPECT_EQ(t(1000, 1), "");
    EXPECT_EQ(t(1000, 2), "");
}

TEST_F(VariableCommands, ResizeByOperator) {
    VariableProgram p;
    p.declare_int("$1000[ 4 ]", 3);
    // Operator 1 on the option makes the size relative: 4 + 2 = 6. The new elements 4 and 5 are 0,
    // and the existing ones keep 3.
    Arg add = num(13, 2);
    add.op = 1;
    p.utility("$1000", "", {add});  // 6
    p.declare_text("$1001[ 3 ]", "t");
    // Without an operator the value is the new size, so the text array shrinks to one element and
    // keeps element 0.
    p.utility("$1001", "", {num(13, 1)});
    ASSERT_EQ(run(p), 0) << log_;
    EXPECT_EQ(v(1000).elementCount, 6);
    EXPECT_EQ(v(1000).dimensions[0], 6u);
    EXPECT_EQ(i(1000, 3), 3);
    EXPECT_EQ(i(1000, 5), 0);
    EXPECT_EQ(v(1001).elementCount, 1);
    EXPECT_EQ(t(1001), "t");
}

TEST_F(VariableCommands, ArrayShapeProblemsShowAMessageAndYield) {
    struct Case {
        std::string array;
        Arg option;
        std::string message;
    } cases[] = {
        {"$1000[ 2 2 ]", num(13, 3), "配列サイズを変更しようとしましたが"},
        {"$1000[ 2 2 ]", num(14, 0), "配列挿入処理をしようとしましたが"},
        {"$1000", num(15, 0), "配列削除処理をしようとしましたが"},
        {"$1000[ 4 ]", num(13, 0), "変更後の配列サイズが不正です。"},
    };
    // Resizing or inserting into a 2-D array, deleting from a scalar, and resizing to 0 print a
    // message box instead of raising an error. run returns 0, the array is untouched, and the
    // command yields, so the following assignment runs only in a second pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        VariableProgram p;
        p.declare_int(c.array, 5);
        p.declare_int("$1001", 0);
        p.utility("$1000", "", {c.option});
        p.assign("$1001", num(1, 1));  // runs in the next pass
        ASSERT_EQ(run(p), 0) << log_;
        EXPECT_NE(log_.find(c.message), std::string::npos) << log_;
        EXPECT_EQ(i(1001), 1);
        EXPECT_EQ(passes_, 2);
        EXPECT_EQ(i(1000, 0), 5);
    }
}

TEST_F(VariableCommands, ResetBySelectedClassAndType) {
    // The defined values 5, 1.5 and "x" differ from what the program assigns, so any reset is
    // visible.
    auto def = [](std::uint16_t id, std::uint8_t cls, std::uint8_t type, std::uint8_t scope = 1) {
        kbn::Variable d;
        d.variableId = id;
        d.classByte = cls;
        d.valueType = type;
        d.scope = scope;
        d.intValue = 5;
        d.realValue = 1.5;
        d.textExpression = kbn::expr_text("x");
        return d;
    };
    tables_.variables = {def(1000, 1, kTypeInteger), def(1001, 2, kTypeInteger), def(1002, 1, kTypeReal),
                       def(1003, 3, kTypeText), def(1004, 1, kTypeInteger, 3)};
    VariableProgram p;
    p.assign("$1000", num(1, 50));
    p.assign("$1001", num(1, 60));
    p.assign("$1002", real(1, 7.0));
    p.assign("$1003", text(1, "changed"));
    p.assign("$1004", num(1, 70));
    p.utility("$1000", "", {flag(16), flag(17), flag(27)});  // integer class 1, text class 3
    ASSERT_EQ(run(p), 0) << log_;
    // Only $1000 (class 1 integer) and $1003 (class 3 text) return to their defined values. $1001
    // is class 2, $1002 is a real, and $1004 has scope 3.
    EXPECT_EQ(i(1000), 5);
    EXPECT_EQ(i(1001), 60);
    EXPECT_DOUBLE_EQ(r(1002), 7.0);
    EXPECT_EQ(t(1003), "x");
    EXPECT_EQ(i(1004), 70);  // only scope-1 definitions are reset
}

TEST_F(VariableCommands, VariableInformation) {
    struct Case {
        std::string source;
        std::vector<Arg> options;
        std::int64_t answer;
    } cases[] = {
        {"$1000", {flag(2)}, kTypeInteger},
        {"$1003", {flag(2)}, kTypeText},
        {"$1000", {flag(4)}, 2},
        {"$1000", {flag(5)}, 3},
        {"$1000", {flag(6)}, 4},
        {"$1000", {flag(7)}, 0},
        {"$1000", {flag(13), flag(2)}, kTypeInteger},  // the first present option only
        {"$1003[ 0 ]", {flag(3)}, 2},
        {"$1003[ 1 ]", {flag(3)}, 1},
        {"$1003[ 0 ]", {flag(13)}, 3},
        {"$1003[ 0 ]", {flag(16)}, 0x8ABF},
        {"$1003[ 1 ]", {flag(16)}, 'b'},
        {"$1003[ 2 ]", {flag(16)}, 0},
        {"$1000", {flag(14), num(17, 7)}, 5},
        {"$1000", {flag(14), num(17, 7), num(20, 6)}, 11},
        {"$1000", {flag(14), num(17, 8)}, -1},
        {"$1001", {flag(14), real(18, 2.5)}, 1},
        {"$1003", {flag(14), text(19, "b")}, 1},
        {"$1003", {flag(14), text(19, "b"), num(20, 2)}, 3},
        {"$1003", {flag(15)}, 2},  // "" is the smallest; the default end is 3
        {"$1003", {flag(15), num(20, 3), num(21, 99)}, 3},
        {"$1003", {flag(14), text(19, "zzz"), flag(16)}, 0x8ABF},  // 14 then 16, the last answer stays
    };
    // $1000 is 3 × 4 with 7 at [1 1] and [2 3], the flat indices 1·4+1 = 5 and 2·4+3 = 11. Search
    // option 14 returns these, starting from the index at position 20, and returns -1 when nothing
    // matches.
    VariableProgram p;
    p.declare_int("$1000[ 3 4 ]", 0);
    p.assign("$1000[ 1 1 ]", num(1, 7));
    p.assign("$1000[ 2 3 ]", num(1, 7));
    p.declare_real("$1001[ 2 ]", 0.0);
    p.assign("$1001[ 1 ]", real(1, 2.5));
    p.declare_text("$1003[ 4 ]", "");
    p.assign("$1003[ 0 ]", text(1, "\x8A\xBF" "ab"));
    p.assign("$1003[ 1 ]", text(1, "b"));
    p.assign("$1003[ 3 ]", text(1, "b"));
    // Each answer goes to its own element of $1010, which is prefilled with 99 so that an
    // untouched element would stand out.
    p.declare_int("$1010[ " + std::to_string(std::size(cases)) + " ]", 99);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        p.info(cases[k].source, "$1010[ " + std::to_string(k) + " ]", cases[k].options);
    }
    ASSERT_EQ(run(p), 0) << log_;
    for (std::size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(i(1010, k), cases[k].answer) << "case " << k;

    VariableProgram q;
    q.declare_text("$1000", "");
    q.declare_int("$1001", 0);
    q.info("$1000", "$1001", {flag(3)});
    // With an empty text in $1000, option 3 reports 101450.
    EXPECT_EQ(run(q), 101450);

    VariableProgram w;
    w.declare_int("$1000", 0);
    w.info("$1000", "$1000", {flag(13)});
    // Option 13 on an integer source reports 108220, the same code as option 7 on an integer in
    // WidthAndCaseConversions.
    EXPECT_EQ(run(w), 108220);
}

}  // namespace
}  // namespace kv
