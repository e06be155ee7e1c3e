#include "script/eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/errors.h"
#include "expr_builder.h"
#include "script/variables.h"
#include "core/engine_state.h"

namespace kv {
namespace {

using testing::Expr;
using testing::postfix;

enum class Mode { Int, Real, Text, TextReal };

struct Result {
    std::int64_t i = 0;
    double d = 0.0;
    std::string text;
    bool ok = true;
    ErrorCode error = 0;  // the reported code, 0 when none
};

// A place for the code, as a loaded body gives its expressions: the same code
// always gets the same place, other code another one.
CodePlace place_of(const Expr& e) {
    // Keyed by the bytes as a string (GCC 12 misreads a map of byte vectors at -O3).
    static std::map<std::string, CodePlace> places;
    auto [at, fresh] = places.try_emplace(std::string(e.code.begin(), e.code.end()));
    if (fresh) at->second = CodePlace{new_code_body(), 4};
    return at->second;
}

// Runs one evaluation on a fresh engine state and returns what it gave and reported.
// The code has a place, so that it is translated when translation is on.
Result evaluate(const Expr& e, Mode mode) {
    reset_engine_state();
    Result r;
    static char buffer[kEvalTextSize];
    const CodePlace place = place_of(e);
    ::testing::internal::CaptureStderr();
    switch (mode) {
        case Mode::Int:
            r.i = evaluate_integer(e.data(), e.size(), place);
            break;
        case Mode::Real:
            r.d = evaluate_real(e.data(), e.size(), place);
            break;
        case Mode::Text:
            r.text.assign(buffer, evaluate_text(buffer, e.data(), e.size(), place));
            break;
        case Mode::TextReal:
            r.text.assign(buffer, evaluate_text_real(buffer, e.data(), e.size(), place));
            break;
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    r.ok = evaluation_succeeded();
    if (error_state().errorReported) {
        std::size_t at = err.find("error ");
        r.error = at == std::string::npos ? -1 : std::atoi(err.c_str() + at + 6);
    }
    return r;
}

// Variables every test can read:
//   1000 a = 5            1001 b[4] = 10 20 30 40     1002 r = 2.75
//   1003 t = "hello"      1004 grid[3][4] = 100 + row * 4 + column
//   1005 reals[3] = 0.5   1006 big (filled per test)  1050 declared but never filled
class Evaluator : public ::testing::Test {
protected:
    void SetUp() override {
        reset_engine_state();
        ASSERT_TRUE(create_variable_store(1100));
        define(1000, {}, kTypeInteger);
        fill_integer(1000, 5);
        define(1001, {4}, kTypeInteger);
        fill_integer(1001, 0);
        for (int k = 0; k < 4; ++k) store_number(1001, k, 10 * (k + 1));
        define(1002, {}, kTypeReal);
        fill_real(1002, 2.75);
        define(1003, {}, kTypeText);
        fill_text(1003, "hello", 5);
        define(1004, {3, 4}, kTypeInteger);
        fill_integer(1004, 0);
        for (int k = 0; k < 12; ++k) store_number(1004, k, 100 + k);
        define(1005, {3}, kTypeReal);
        fill_real(1005, 0.5);
        ASSERT_FALSE(error_state().errorReported);
    }
    void TearDown() override {
        set_address_mode(false);
        set_link_mode(false);
        clear_not_constant_flag();
    }
    static void define(std::uint32_t id, std::initializer_list<std::uint32_t> dims, std::uint8_t) {
        VariableRecord* r = variable_record(id);
        r->dimensionCount = static_cast<std::uint8_t>(dims.size());
        int j = 0;
        for (std::uint32_t d : dims) r->dimensions[j++] = d;
    }
};

struct EvalCase {
    const char* program;
    Mode mode;
    double value;      // Int and Real modes
    const char* text;  // text modes
    ErrorCode error;
};

constexpr Mode I = Mode::Int, R = Mode::Real, T = Mode::Text, TR = Mode::TextReal;

const EvalCase kCases[] = {
    // division and remainder in both arithmetics
    {"7 2 /", I, 3, "", 0},
    {"7 2 /", R, 3.5, "", 0},
    {"7 0 /", I, 0, "", 0},
    {"7 0 %", I, 0, "", 0},
    {"7.5 0 /", R, 0, "", 0},
    {"7.5 0 /", I, 0, "", 0},
    {"-7 2 /", I, -3, "", 0},
    {"-7 2 %", I, -1, "", 0},
    {"-7 2 /", R, -3.5, "", 0},
    // bit operators and remainder give the left operand in real arithmetic
    {"6 3 A", I, 2, "", 0},
    {"6 3 O", I, 7, "", 0},
    {"6 3 ^", I, 5, "", 0},
    {"6 3 A", R, 6, "", 0},
    {"6 3 O", R, 6, "", 0},
    {"6 3 ^", R, 6, "", 0},
    {"7 2 %", R, 7, "", 0},
    // comparisons and logic are exactly 0 or 1
    {"2 3 <", I, 1, "", 0},
    {"3 3 S", I, 1, "", 0},
    {"3 2 >", I, 1, "", 0},
    {"2 3 Z", I, 0, "", 0},
    {"2 0 &", I, 0, "", 0},
    {"2 0 |", I, 1, "", 0},
    {"5 -5 &", I, 1, "", 0},
    {"3 3 =", I, 1, "", 0},
    {"3 4 !", I, 1, "", 0},
    {"2.5 2.5 =", R, 1, "", 0},
    {"2.5 2.25 >", R, 1, "", 0},
    // operand widths, negation, real literals truncated in integer arithmetic
    {"-128 -32768 + 100000 + 9000000000 +", I, 9000000000.0 + 100000 - 32768 - 128, "", 0},
    {"5 R", I, -5, "", 0},
    {"2.5 R", R, -2.5, "", 0},
    {"7.9", I, 7, "", 0},
    {"-7.9", I, -7, "", 0},
    {"2 3 4 * + 1 , -", I, 13, "", 0},
    // text to number
    {"\"0x1F\" i", I, 31, "", 0},
    {"\"0xffffffff\" i", R, 4294967295.0, "", 0},
    {"\"-3.9\" i", I, -3, "", 0},
    {"\"-3.9\" i", R, -3.9, "", 0},
    {"\"42\" i 1 +", R, 43, "", 0},
    {"\"\" i", I, 0, "", 0},
    {"\"12a\" i", I, 0, "", 108210},
    {"\"0x\" i", I, 0, "", -2},               // fails without a message
    {"\"0x12345678123456789\" i", I, 0, "", -2},
    {"\"0x1G\" i", I, 0, "", -2},
    // texts
    {"\"abc\" \"abc\" =", I, 1, "", 0},
    {"\"abc\" \"abd\" =", I, 0, "", 0},
    {"\"abc\" \"abd\" !", I, 1, "", 0},
    {"\"abc\" 1 =", I, 0, "", 160010},
    {"1 \"abc\" !", I, 0, "", 160010},
    {"1 \"abc\" +", I, 0, "", 160010},
    {"\"ab\" \"cd\" +", T, 0, "abcd", 0},
    {"12 s", T, 0, "12", 0},
    {"-12 s \"!\" +", T, 0, "-12!", 0},
    {"7 2 / s", TR, 0, "3.500000", 0},
    {"7 2 / s", T, 0, "3", 0},
    {"\"x\" s", T, 0, "x", 0},
    {"5", T, 0, "", 0},  // a number as the text result is the empty text
    {"\"a\\nb\\tc\\\\d\\qe\"", T, 0, "a\nb\tc\\dqe", 0},
    {"\"ab\\\"cd\"", T, 0, "ab", 0},  // a backslash does not escape the delimiter
    // wrap-around and the one overflowing division
    {"9223372036854775807 1 +", I, -9223372036854775807.0 - 1, "", 0},
    {"-9223372036854775807 1 - -1 /", I, -9223372036854775807.0 - 1, "", 0},
    {"-9223372036854775807 1 - -1 %", I, 0, "", 0},
    {"-9223372036854775807 1 - R", I, -9223372036854775807.0 - 1, "", 0},
    // variables
    {"$1000 3 * $1001[ 2 ] + 7 -", I, 38, "", 0},
    {"$1002", I, 2, "", 0},
    {"$1002", R, 2.75, "", 0},
    {"$1000", R, 5, "", 0},
    {"$1003", T, 0, "hello", 0},
    {"$1003 $1003 +", T, 0, "hellohello", 0},
    {"$1000 s", T, 0, "5", 0},
    {"$1005[ 2 ] 4 *", R, 2.0, "", 0},
    {"$1004[ 2 3 ]", I, 111, "", 0},
    {"$1004[ 1 ]", I, 104, "", 0},  // missing trailing indices count as 0
    {"$1004[ 1 1 + 0 ]", I, 108, "", 0},
    {"$1001[ $1001[ 0 ] 10 / ]", I, 20, "", 0},
    // index expressions are integers even in real arithmetic
    {"$1001[ 7 2 / ]", R, 40, "", 0},
    {"$1001[ 7 2 / ] 7 2 / +", R, 43.5, "", 0},
    {"$1001[ 3.9 ]", R, 40, "", 0},
    {"$1001[ 4 ]", I, 0, "", 107010},
    {"$1001[ -1 ]", I, 0, "", 107010},
    {"$1001[ 4294967297 ]", I, 0, "", 107010},  // low 32 bits alone would say 1
    {"$1004[ 3 0 ]", I, 0, "", 107010},
    {"$1004[ 0 4 ]", I, 0, "", 107010},
    {"$1004[ 0 0 0 ]", I, 0, "", 107010},
    {"$1000[ 0 ]", I, 0, "", 107010},
    {"$1001[ \"1\" ]", I, 0, "", 160010},
    {"$1200", I, 0, "", 108010},
    {"$1200[ 0 ]", I, 0, "", 108010},
    {"$1050", I, 0, "", 108010},  // a record without storage has nothing to read
    {"$999", I, 0, "", 0},        // a system value without a type reads 0
    // unknown operator
    {"1 Q", I, 0, "", 900030},
};

TEST_F(Evaluator, ExpressionTable) {
    for (const EvalCase& c : kCases) {
        SCOPED_TRACE(c.program);
        Result r = evaluate(postfix(c.program), c.mode);
        if (c.error == -2) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, 0);
            continue;
        }
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.ok, c.error == 0);
        if (c.error != 0) continue;
        switch (c.mode) {
            case Mode::Int:
                EXPECT_EQ(r.i, static_cast<std::int64_t>(c.value));
                break;
            case Mode::Real:
                EXPECT_DOUBLE_EQ(r.d, c.value);
                break;
            default:
                EXPECT_EQ(r.text, c.text);
                break;
        }
    }
}

TEST_F(Evaluator, EntryPointsConvertTheResult) {
    Expr e = postfix("7 2 /");
    EXPECT_EQ(evaluate_real_as_integer(e.data(), e.size()), 3);
    EXPECT_DOUBLE_EQ(evaluate_integer_as_real(e.data(), e.size()), 3.0);
    Expr neg = postfix("-7.5");
    EXPECT_EQ(evaluate_real_as_integer(neg.data(), neg.size()), -7);
    bool ok = false;
    EXPECT_DOUBLE_EQ(evaluate_real_kind(7, e.data(), e.size(), ok), 3.5);
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(evaluate_real_kind(1, e.data(), e.size(), ok), 3.0);
    EXPECT_EQ(evaluate_integer_kind(2, e.data(), e.size(), ok), 3);
    EXPECT_EQ(evaluate_integer_kind(5, e.data(), e.size(), ok), 0);
    EXPECT_FALSE(ok);
    char buffer[kEvalTextSize];
    Expr s = postfix("7 2 / s");
    EXPECT_EQ(evaluate_text_kind(4, buffer, s.data(), s.size(), ok), 8u);
    EXPECT_STREQ(buffer, "3.500000");
    EXPECT_EQ(evaluate_text_kind(6, buffer, s.data(), s.size(), ok), 0u);
    EXPECT_FALSE(ok);
}

TEST_F(Evaluator, TextLiteralsKeepShiftJisPairsWhole) {
    // 0x95 0x5C is one character whose trail byte is a backslash: "\n" must not appear.
    Expr e = Expr{}.text("\x95\x5C" "n\x82\x22" "x");  // 0x82 0x22: trail byte equal to the delimiter
    Result r = evaluate(e, Mode::Text);
    EXPECT_EQ(r.text, "\x95\x5C" "n\x82\x22" "x");
    // A literal without its closing delimiter ends with its operand.
    Result open = evaluate(Expr{}.raw('M', "'abc"), Mode::Text);
    EXPECT_EQ(open.text, "abc");
    // A lead byte as the last operand byte is copied alone.
    Result lead = evaluate(Expr{}.raw('M', "'ab\x95"), Mode::Text);
    EXPECT_EQ(lead.text, "ab\x95");
}

TEST_F(Evaluator, ConcatenationStopsBelowTheTextSize) {
    const std::string left(4000, 'x');
    Result reach = evaluate(Expr{}.text(left).text(std::string(96, 'y')).op('+'), Mode::Text);
    EXPECT_EQ(reach.text.size(), left.size());
    EXPECT_TRUE(reach.text == left);
    EXPECT_EQ(reach.error, 0);
    Result fits = evaluate(Expr{}.text(left).text(std::string(95, 'y')).op('+'), Mode::Text);
    EXPECT_EQ(fits.text.size(), 4095u);
}

TEST_F(Evaluator, ReferencesAndIndirection) {
    const std::int64_t b = std::int64_t{1001} << 32;
    const std::int64_t grid = std::int64_t{1004} << 32;
    struct Ref {
        const char* program;
        std::int64_t element;
        ErrorCode error;
    };
    const Ref refs[] = {
        {"$50[ `$1001[ 2 ] ]", b + 2, 0},
        {"$50[ #$1001 3 ]", b + 3, 0},         // one-dimensional target: second index is the element
        {"$51[ `$1004 2 3 ]", grid + 11, 0},   // row-major over the target's dimensions
        {"$52[ `$1004 0 ]", 0, 107020},        // needs dimension count + 1 indices
        {"$70[ `$1004 3 0 ]", 0, 107010},
        {"$50[ `$1001 4 ]", 0, 107010},
        {"$50[ ]", 0, 107020},
        {"$50[ 5000000000000 1 ]", 0, 108010},  // the reference names no variable
    };
    for (const Ref& c : refs) {
        SCOPED_TRACE(c.program);
        Result r = evaluate(postfix(c.program), Mode::Int);
        EXPECT_EQ(r.error, c.error);
        if (c.error == 0) {
            EXPECT_EQ(last_element_index(), c.element);
        }
    }

    Result ref = evaluate(postfix("`$1001[ 2 ]"), Mode::Int);
    EXPECT_EQ(ref.i, b + 2);
    EXPECT_EQ(last_reference_prefix(), 1);
    EXPECT_EQ(last_variable_id(), 1001u);
    Result whole = evaluate(postfix("#$1003"), Mode::Real);
    EXPECT_DOUBLE_EQ(whole.d, static_cast<double>(std::int64_t{1003} << 32));
    EXPECT_EQ(last_reference_prefix(), 2);
    // The last access named wins, and the index list is that of the last closed access.
    evaluate(postfix("$1004[ 2 1 ] $1001[ 3 ] +"), Mode::Int);
    EXPECT_EQ(last_variable_id(), 1001u);
    EXPECT_EQ(last_element_index(), 3);
    ASSERT_EQ(index_count(), 1u);
    EXPECT_EQ(index_list()[0], 3);
}

TEST_F(Evaluator, LvalueAddressAndLinkModes) {
    Result lv = evaluate(postfix("v$1001"), Mode::Int);
    EXPECT_TRUE(lvalue_flag());
    EXPECT_EQ(lv.i, 0);
    EXPECT_EQ(last_variable_id(), 1001u);
    evaluate(postfix("$1000"), Mode::Int);
    EXPECT_FALSE(lvalue_flag());
    EXPECT_EQ(evaluate(postfix("v$1500"), Mode::Int).error, 108010);

    set_address_mode(true);
    Result decl = evaluate(postfix("$1050[ 3 $1000 1 - ]"), Mode::Int);
    EXPECT_EQ(decl.error, 0);
    EXPECT_EQ(last_variable_id(), 1050u);
    ASSERT_EQ(index_count(), 2u);
    EXPECT_EQ(index_list()[0], 3);
    EXPECT_EQ(index_list()[1], 4);
    Result scalar = evaluate(postfix("$1050"), Mode::Int);  // not read, so no 108010
    EXPECT_EQ(scalar.error, 0);
    EXPECT_EQ(last_variable_id(), 1050u);
    EXPECT_EQ(index_count(), 0u);
    set_address_mode(false);

    set_link_mode(true);
    Result constant = evaluate(postfix("\"ab\" \"cd\" +"), Mode::Text);
    EXPECT_EQ(constant.text, "abcd");
    EXPECT_FALSE(not_constant_flag());
    Result computed = evaluate(postfix("\"ab\" $1003 +"), Mode::Text);
    EXPECT_TRUE(not_constant_flag());
    EXPECT_FALSE(computed.ok);
    EXPECT_EQ(computed.error, 0);
    clear_not_constant_flag();
    evaluate(postfix("$1001[ 0 ]"), Mode::Int);
    EXPECT_TRUE(not_constant_flag());
    clear_not_constant_flag();
    evaluate(postfix("v$1001"), Mode::Int);
    EXPECT_TRUE(not_constant_flag());
}

// Damaged code ends in an error, never in a read or write outside the code or
// the evaluator's buffers (the sanitizer build checks the second half).
TEST_F(Evaluator, MalformedCodeFailsCleanly) {
    auto repeat = [](const std::string& program, int times) {
        Expr e;
        for (int k = 0; k < times; ++k) e.postfix(program);
        return e;
    };
    struct Bad {
        const char* name;
        Expr code;
        ErrorCode error;
    };
    const Bad bad[] = {
        {"header cut short", Expr{{'B', 1}}, 160030},
        {"header alone", Expr{{'B'}}, 160030},
        {"operand past the end", Expr{{'L', 8, 0, 1, 2, 3, 4}}, 160030},
        {"trailing bytes", Expr{{'B', 1, 0, 5, 0}}, 160030},
        {"B without operand", Expr{}.raw('B', ""), 160030},
        {"W short", Expr{}.raw('W', "\x01"), 160030},
        {"I short", Expr{}.raw('I', "\x01\x02"), 160030},
        {"L short", Expr{}.raw('L', "1234"), 160030},
        {"F short", Expr{}.raw('F', "1234567"), 160030},
        {"M without delimiter", Expr{}.raw('M', ""), 160030},
        {"H short", Expr{}.raw('H', " \x01"), 160030},
        {"V short", Expr{}.raw('V', " "), 160030},
        {"v short", Expr{}.raw('v', ""), 160030},
        {"binary on empty stack", postfix("+"), 160030},
        {"binary with one operand", postfix("1 *"), 160030},
        {"negate on empty stack", postfix("R"), 160030},
        {"to text on empty stack", postfix("s"), 160030},
        {"to number on empty stack", postfix("i"), 160030},
        {"close without open", postfix("1 ]"), 160030},
        {"index eats its placeholder", postfix("1 $1001[ + ]"), 160030},
        {"stack overflow", repeat("1", 1025), 160020},
        {"bracket overflow", repeat("$1001[", 1025), 160020},
        {"too many texts", repeat("\"a\"", 1024), 160020},
        {"too many texts via s", repeat("1 s", 1024), 160020},
        {"literal too long", Expr{}.text(std::string(4096, 'z')), 160020},
        {"literal pairs too long", Expr{}.text("a" + std::string(4096, '\x81')), 160020},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.name);
        Result r = evaluate(c.code, Mode::Text);
        EXPECT_EQ(r.error, c.error);
        EXPECT_FALSE(r.ok);
    }
    // The limits themselves are usable.
    EXPECT_EQ(evaluate(repeat("1", 1024), Mode::Int).error, 0);
    EXPECT_EQ(evaluate(repeat("\"a\"", 1023), Mode::Text).error, 0);
    Result longest = evaluate(Expr{}.text(std::string(4095, 'z')), Mode::Text);
    EXPECT_EQ(longest.error, 0);
    EXPECT_EQ(longest.text.size(), 4095u);
}

TEST_F(Evaluator, ReadsSeeTheStoreAndFailedFillsKeepItConsistent) {
    // A shape that failed to fill keeps the old storage, and reads stay inside it.
    VariableRecord* b = variable_record(1001);
    b->dimensions[0] = 5000000;
    reset_engine_state();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(fill_text(1001, "x", 1));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(b->type, kTypeInteger);
    EXPECT_EQ(evaluate(postfix("$1001[ 3 ]"), Mode::Int).i, 40);
    EXPECT_EQ(evaluate(postfix("$1001[ 4 ]"), Mode::Int).error, 107010);
}

// Everything an evaluation lets its caller see.
struct Observed {
    Result result;
    std::uint32_t id = 0;
    std::int64_t element = 0;
    std::uint8_t prefix = 0;
    bool lvalue = false;
    std::vector<std::int64_t> indices;
};

Observed observe(const Expr& e, Mode mode) {
    Observed o;
    o.result = evaluate(e, mode);
    o.id = last_variable_id();
    o.element = last_element_index();
    o.prefix = last_reference_prefix();
    o.lvalue = lvalue_flag();
    o.indices.assign(index_list(), index_list() + index_count());
    return o;
}

void expect_same(const Observed& a, const Observed& b) {
    EXPECT_EQ(a.result.ok, b.result.ok);
    EXPECT_EQ(a.result.error, b.result.error);
    EXPECT_EQ(a.result.i, b.result.i);
    // Bit-identical, NaN included.
    EXPECT_EQ(std::memcmp(&a.result.d, &b.result.d, sizeof(double)), 0) << a.result.d << " vs " << b.result.d;
    EXPECT_EQ(a.result.text, b.result.text);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.element, b.element);
    EXPECT_EQ(a.prefix, b.prefix);
    EXPECT_EQ(a.lvalue, b.lvalue);
    EXPECT_EQ(a.indices, b.indices);
}

// Evaluates e interpreted, then translated twice (the second run uses the
// cached program), and expects the same observations from all three.
void expect_translation_agrees(const Expr& e, Mode mode) {
    set_expression_translation(false);
    const Observed interpreted = observe(e, mode);
    set_expression_translation(true);
    const Observed first = observe(e, mode);
    const Observed cached = observe(e, mode);
    {
        SCOPED_TRACE("first translated run");
        expect_same(interpreted, first);
    }
    {
        SCOPED_TRACE("cached run");
        expect_same(interpreted, cached);
    }
}

constexpr Mode kModes[] = {Mode::Int, Mode::Real, Mode::Text, Mode::TextReal};

// Sequences the translation fuses, with operands that take every way out of
// the fast paths: texts, reals, prefixes, system ids, missing and unfilled
// variables, indices out of range, arrays of more dimensions.
const char* const kFusedPrograms[] = {
    "$1000 3 *",
    "$1000 -300 / $1000 70000 % +",
    "$1000 9000000000 ^ 2 <",
    "$1002 3 *",
    "$1002 2 = $1002 2 ! |",
    "$1003 3 *",
    "$1003 1 +",
    "$1003 \"lo\" +",
    "$1003 \"hello\" =",
    "\"a\" 1 -",
    "1 \"a\" -",
    "\"a\" 1 =",
    "$1001[ 2 ] $1001[ 1 ] -",
    "$1001[ 3 ] 2 S",
    "$1005[ 1 ] 2 /",
    "$1005[ 2 ] 7 * $1005[ 0 ] Z",
    "\"ab\" $1001[ 2 ] +",
    "\"ab\" $1001[ 2 ] -",
    "$1003 $1005[ 1 ] *",
    "$1001[ 4 ] 1 +",
    "$1001[ -1 ]",
    "1 $1001[ 9000000000 ] +",
    "$1004[ 1 ] 1 +",
    "$1004[ 2 ]",
    "$1000[ 0 ] 1 +",
    "$1003[ 0 ] 1 +",
    "$1050 1 +",
    "$1050[ 0 ] 1 +",
    "$1200 1 +",
    "$1200[ 0 ]",
    "`$1000 1 +",
    "#$1001[ 2 ] 1 +",
    "`$1001[ 2 ]",
    "$10 1 +",
    "$999[ 0 ] 1 +",
    "$1001[ $1000 3 - ] $1001[ 1 ] *",
    "$1001[ 1 $1001[ 0 ] + ]",
    "$1000 $1001[ 2 ] $1000 3 * + -",
    "v$1001 1 +",
    "$1000 1 + s",
    "$1002 1 + s",
    "1 2 3 4 5 6 7 8 9 + + + + + + + + 10 * R",
    "$1000 1 + Q 2 +",
    "$1200 1 + Q",
    "$1001[ 2 ] 3 + ]",
    "$1001[ 2 ] 3",
    "$1001[ 2",
    "$1000 $1000 $1000 $1000 $1000 $1000 $1000 $1000 $1000 + + + + + + + + 1 - 2 * 3 / 4 % 5 + 6 -",
};

TEST_F(Evaluator, TranslatedProgramsAgreeWithTheInterpreter) {
    for (const EvalCase& c : kCases) {
        for (Mode mode : kModes) {
            SCOPED_TRACE(::testing::Message() << c.program << " in mode " << static_cast<int>(mode));
            expect_translation_agrees(postfix(c.program), mode);
        }
    }
    for (const char* program : kFusedPrograms) {
        for (Mode mode : kModes) {
            SCOPED_TRACE(::testing::Message() << program << " in mode " << static_cast<int>(mode));
            expect_translation_agrees(postfix(program), mode);
        }
    }
    // Programs longer than a translation holds: more instructions than fit,
    // a damaged record after translated ones, and code too long to translate.
    Expr many;
    for (int k = 0; k < 30; ++k) many.postfix("$1000 1 +");
    Expr damaged = postfix("$1000 3 * $1001[ 2 ] +");
    damaged.code.push_back('B');
    Expr tooLong;
    for (int k = 0; k < 40; ++k) tooLong.postfix("1 $1001[ 1 ] -");
    for (const Expr* e : {&many, &damaged, &tooLong}) {
        for (Mode mode : kModes) expect_translation_agrees(*e, mode);
    }
}

TEST_F(Evaluator, CachedProgramSeesVariablesDeclaredAgain) {
    const Expr e = postfix("$1000 3 * $1001[ 2 ] + 7 -");
    EXPECT_EQ(evaluate(e, Mode::Int).i, 38);

    // b becomes a real array with a new shape.
    VariableRecord* b = variable_record(1001);
    b->dimensions[0] = 3;
    ASSERT_TRUE(fill_real(1001, 0.0));
    ASSERT_TRUE(store_real(1001, 2, 1.75));
    EXPECT_EQ(evaluate(e, Mode::Int).i, 5 * 3 + 1 - 7);
    EXPECT_DOUBLE_EQ(evaluate(e, Mode::Real).d, 5 * 3 + 1.75 - 7);

    // ... then too short for the index, then two-dimensional.
    b->dimensions[0] = 2;
    ASSERT_TRUE(fill_integer(1001, 4));
    EXPECT_EQ(evaluate(e, Mode::Int).error, kErrorIndexRange);
    b->dimensionCount = 2;
    b->dimensions[0] = 3;
    b->dimensions[1] = 2;
    ASSERT_TRUE(fill_integer(1001, 4));
    Result twoDims = evaluate(e, Mode::Int);
    EXPECT_EQ(twoDims.error, 0);
    EXPECT_EQ(twoDims.i, 15 + 4 - 7);
    EXPECT_EQ(last_element_index(), 4);  // row 2, column 0

    // a becomes a text: "*" reads a text as 0, "+" then refuses nothing.
    ASSERT_TRUE(fill_text(1000, "12", 2));
    EXPECT_EQ(evaluate(e, Mode::Int).i, 0 + 4 - 7);
    for (Mode mode : kModes) expect_translation_agrees(e, mode);

    // A new store without the variables.
    ASSERT_TRUE(create_variable_store(1000));
    EXPECT_EQ(evaluate(e, Mode::Int).error, kErrorNoSuchVariable);
}

// A bound program reads its numbers where they are stored: values written since
// are seen at once, and a storage replaced by a resize is never read through the
// old address (AddressSanitizer would see it) but bound again.
TEST_F(Evaluator, BoundProgramReadsStoredValuesAndIsBoundAgainAfterAResize) {
    const Expr e = postfix("$1001[ 3 ] 1 + $1000 2 * -");
    EXPECT_EQ(evaluate(e, Mode::Int).i, 41 - 10);
    ASSERT_TRUE(store_number(1001, 3, 100));
    ASSERT_TRUE(store_number(1000, 0, 1));
    EXPECT_EQ(evaluate(e, Mode::Int).i, 101 - 2);
    ASSERT_TRUE(resize_1d(1001, 3));
    EXPECT_EQ(evaluate(e, Mode::Int).error, kErrorIndexRange);
    ASSERT_TRUE(resize_1d(1001, 6));
    EXPECT_EQ(evaluate(e, Mode::Int).i, 0 + 1 - 2);
    ASSERT_TRUE(fill_real(1000, 0.25));
    EXPECT_DOUBLE_EQ(evaluate(e, Mode::Real).d, 1 - 0.5);
    for (Mode mode : kModes) expect_translation_agrees(e, mode);
}

TEST_F(Evaluator, CachedProgramFollowsTheArithmeticOfEachRun) {
    const Expr e = postfix("$1002 2 * $1005[ 1 ] + 7 2 / -");
    EXPECT_EQ(evaluate(e, Mode::Int).i, 2 * 2 + 0 - 3);
    EXPECT_DOUBLE_EQ(evaluate(e, Mode::Real).d, 2.75 * 2 + 0.5 - 3.5);
    EXPECT_EQ(evaluate(e, Mode::Int).i, 1);
    EXPECT_EQ(evaluate(e, Mode::TextReal).text, "");
    const Expr s = postfix("$1002 2 * s");
    EXPECT_EQ(evaluate(s, Mode::TextReal).text, "5.500000");
    EXPECT_EQ(evaluate(s, Mode::Text).text, "4");
}

TEST_F(Evaluator, BufferReusedForOtherCodeIsNotMistakenForTheOldCode) {
    Expr e = postfix("$1000 3 * $1001[ 2 ] + 7 -");
    EXPECT_EQ(evaluate(e, Mode::Int).i, 38);
    const std::uint8_t* at = e.data();
    // Same address and length, other operands: b[1] and a constant of 9.
    Expr other = postfix("$1000 3 * $1001[ 1 ] + 9 -");
    ASSERT_EQ(other.size(), e.size());
    std::memcpy(e.code.data(), other.data(), other.size());
    ASSERT_EQ(e.data(), at);
    EXPECT_EQ(evaluate(e, Mode::Int).i, 15 + 20 - 9);
    // The same code again at its first address.
    Expr third = postfix("1 $1001[ 3 ] +");
    EXPECT_EQ(evaluate(third, Mode::Int).i, 41);
    third.code[3] = 2;
    EXPECT_EQ(evaluate(third, Mode::Int).i, 42);
}

}  // namespace
}  // namespace kv
