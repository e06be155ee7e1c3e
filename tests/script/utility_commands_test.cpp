#include "script/utility_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "archive/file_service.h"
#include "command_fixture.h"
#include "script/text_buffer.h"

namespace kv {
namespace {

using testing::arg_expr;
using testing::arg_int;
using testing::arg_real;
using testing::arg_text;
using testing::Program;

TEST(CommaSeparated, Examples) {
    struct Case {
        std::string data;
        std::vector<std::string> values;
        std::int64_t count;
    } cases[] = {
        {"a,b\n", {"a", "b", ""}, 2},          // the appended CR LF ends one more, empty line
        {"a,b", {"a", "b"}, 2},
        {"abc", {}, 1},
        {"\"a,b\",c", {"\"a,b\"", "c"}, 2},   // quotes keep the comma and stay in the value
        {"a,b\n\nc,d", {"a", "b", "", "c", "d"}, 4},
        {"x,\r\ny", {"x", ""}, 3},             // a line end right after a comma counts
        {"  a,b", {"a", "b"}, 2},              // blanks before the first content are skipped
        {"a,\x82,b", {"a", "\x82,b"}, 2},      // a lead byte takes its trail: the comma is no separator
        {"'a,b\nc,d", {}, 2},                  // a single quote stays open across lines
    };
    for (const Case& c : cases) {
        std::string data = c.data + "\r\n";
        std::int64_t count = -1;
        std::vector<std::string_view> got = scan_fields(data, count);
        std::vector<std::string> values(got.begin(), got.end());
        EXPECT_EQ(values, c.values) << c.data;
        EXPECT_EQ(count, c.count) << c.data;
    }
}

TEST(Arithmetic, Expressions) {
    struct Case {
        std::string text;
        std::int64_t value;
    } cases[] = {
        {"2*(3+4)-5", 9},   {"-3+1", -2},         {"7/0", 7},         {"7%0", 7},
        {"10 % 4", 2},      {"\t1 +  2", 3},      {"((((1))))", 1},   {"(2+3", 5},
        {"2*x+3", 3},       {"1\n+5", 1},         {"", 0},            {"-9223372036854775807-2", INT64_MAX},
        {"9223372036854775807+1", INT64_MIN},     {"1+2)*3", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate_arithmetic(c.text), c.value) << c.text;
    // Deep nesting is cut off instead of exhausting the stack.
    std::string deep(100000, '(');
    deep += "1";
    EXPECT_EQ(evaluate_arithmetic(deep), 0);
    EXPECT_EQ(evaluate_arithmetic(std::string(63, '(') + "4" + std::string(63, ')') + "+1"), 5);
}

TEST(Random, RangesAndCrc) {
    seed_random(5489);
    for (int i = 0; i < 1000; ++i) {
        std::int64_t v = random_between(5, 1);
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 5);
    }
    random_between(INT64_MIN, INT64_MAX);  // a range of every 64-bit value: no division by zero
    EXPECT_EQ(random_between(7, 7), 7);
    // MT19937 with the standard seed: the 10000th output is 4123659995.
    seed_random(5489);
    std::uint32_t v = 0;
    for (int i = 0; i < 10000; ++i) v = next_random();
    EXPECT_EQ(v, 4123659995u);
    EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32_of(""), 0u);
}

class UtilityCommands : public testing::CommandEngine {
protected:
    void SetUp() override {
        CommandEngine::SetUp();
        use_catalogue({5, 6, 7, 8, 60, 78, 98});
    }
    void write_file(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
};

TEST_F(UtilityCommands, FilesIntoArrays) {
    declare(1000, kTypeText, {3});
    declare(1001, kTypeText, {10});
    declare(1002, kTypeText, {4});
    declare(1003, kTypeInteger);
    const std::string longLine(5000, 'L');
    write_file("lines.txt", "one\r\n" + longLine + "\nthree\rfour\nfive");
    write_file("data.csv", "a,b\n\"c,d\",e\nlone\n");
    Program p;
    p.add(98, {arg_text(0, "LINES.TXT"), arg_expr(1, "$1000")});
    p.assign("$1001[ 7 ]", "\"keep\"");
    p.add(98, {arg_text(0, "lines.txt"), arg_expr(1, "$1001")});
    p.add(7, {arg_text(0, "Data.csv"), arg_expr(1, "$1002")});
    p.add(8, {arg_text(0, "data.csv"), arg_expr(2, "$1003")});
    p.end();
    ASSERT_EQ(run(p), 0) << log_;
    EXPECT_EQ(text(1000, 0), "one\r");
    EXPECT_EQ(text(1000, 1), longLine + "\r");  // stored whole
    EXPECT_EQ(text(1000, 2), "three\r");
    EXPECT_EQ(text(1001, 4), "five\r");
    EXPECT_EQ(text(1001, 5), "");
    EXPECT_EQ(text(1001, 6), "");
    EXPECT_EQ(text(1001, 7), "keep");  // only the two elements after the last line are cleared
    EXPECT_EQ(text(1002, 0), "a");
    EXPECT_EQ(text(1002, 1), "b");
    EXPECT_EQ(text(1002, 2), "\"c,d\"");
    EXPECT_EQ(text(1002, 3), "e");
    EXPECT_EQ(integer(1003), 5);

    Program missing;
    missing.add(7, {arg_text(0, "nothing.csv"), arg_expr(1, "$1002")});
    missing.end();
    reset_engine_state();
    engine().os = plat_.get();
    file_sources().workFolder = dir_.string() + "/";
    destroy_task_tree();
    ASSERT_TRUE(create_task_tree());
    EXPECT_EQ(run(missing), 104060);
}

TEST_F(UtilityCommands, ClipboardAndRegistry) {
    declare(1000, kTypeText);
    declare(1001, kTypeText);
    declare(1002, kTypeInteger);
    declare(1003, kTypeText);
    plat_->store = platform::make_file_store((dir_ / "registry").string());
    ASSERT_TRUE(plat_->store->set("HKEY_CURRENT_USER", "Software\\Kavrin", "name", "value"));
    Program p;
    p.add(6, {arg_int(0, 1), arg_expr(1, "$1003")});  // empty clipboard: yields, nothing stored
    p.add(5, {arg_int(0, 1), arg_text(1, "ab\tc\x82\xa0")});
    p.add(6, {arg_int(0, 1), arg_expr(1, "$1000")});
    p.add(78, {arg_text(0, "HKEY_CURRENT_USER/Software/Kavrin"), arg_text(1, "name"), arg_expr(2, "$1001")});
    p.assign("$1002", "5");
    p.add(78, {arg_text(0, "HKEY_CURRENT_USER\\Software\\Kavrin"), arg_text(1, "missing"), arg_expr(2, "$1002")});
    p.add(78, {arg_text(0, "hkey_current_user\\Software\\Kavrin"), arg_text(1, "name"), arg_expr(2, "$1003")});
    p.end();
    ASSERT_EQ(run(p), 0) << log_;
    EXPECT_EQ(text(1000), "abc\x82\xa0");  // control characters dropped, the double-byte one kept
    EXPECT_EQ(text(1001), "value");
    EXPECT_EQ(integer(1002), 0);          // a failed read clears the destination
    EXPECT_EQ(text(1003), "");            // unknown root (case differs): nothing happens
}

TEST_F(UtilityCommands, MathFunction) {
    declare(1000, kTypeInteger);
    declare(1001, kTypeReal);
    declare(1002, kTypeInteger);
    declare(1003, kTypeInteger);
    declare(1004, kTypeInteger);
    declare(1005, kTypeInteger);
    Program p;
    p.add(60, {arg_expr(0, "$1000"), arg_text(3, "2*(3+4)-5"), arg_int(22, 1)});
    p.add(60, {arg_expr(0, "$1001"), arg_real(1, 0.5), arg_int(4, 1)});
    p.add(60, {arg_expr(0, "$1002"), arg_int(1, 5), arg_int(2, 1), arg_int(20, 1)});
    p.add(60, {arg_expr(0, "$1003"), arg_text(3, "123456789"), arg_int(21, 1)});
    p.add(60, {arg_expr(0, "$1004"), arg_int(1, -9007199254740993), arg_int(15, 1)});
    p.add(60, {arg_expr(0, "$1005"), arg_real(1, 2.0), arg_real(2, 10.0), arg_int(19, 1), arg_int(22, 1)});
    p.end();
    ASSERT_EQ(run(p), 0) << log_;
    EXPECT_EQ(integer(1000), 9);
    EXPECT_DOUBLE_EQ(real(1001), std::sin(0.5));
    EXPECT_GE(integer(1002), 1);
    EXPECT_LE(integer(1002), 5);
    EXPECT_EQ(integer(1003), 0xCBF43926);
    EXPECT_EQ(integer(1004), 9007199254740993);  // an integer x keeps an exact integer result
    EXPECT_EQ(integer(1005), 1024);              // the first present option decides
}

}  // namespace
}  // namespace kv
