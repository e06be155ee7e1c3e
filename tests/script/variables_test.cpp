/*
 * Tests the variable store directly, without scripts: sizing by id, element-count limits on
 * shapes, the typed fill and store helpers, text element growth, one-dimensional resizing and
 * applying variable definitions. shape writes dimensions straight into a record so that a later
 * fill or resize uses them. reported runs a callback and parses the error code from captured
 * stderr. Failures are checked both by the reported code and by showing that the record keeps its
 * earlier contents.
 */
#include "script/variables.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "expr_builder.h"
#include "script/eval.h"
#include "core/engine_state.h"

namespace kv {
namespace {

class Variables : public ::testing::Test {
protected:
    void SetUp() override {
        reset_engine_state();
        // 1100 is the highest id, which gives 1101 records.
        ASSERT_TRUE(create_variable_store(1100));
    }
    void TearDown() override { clear_error_table(); }

    // Runs f on a fresh engine state; returns the code it reported (0: none).
    template <typename F>
    static ErrorCode reported(F&& f) {
        reset_engine_state();
        ::testing::internal::CaptureStderr();
        f();
        std::string err = ::testing::internal::GetCapturedStderr();
        if (!error_state().errorReported) return 0;
        std::size_t at = err.find("error ");
        return at == std::string::npos ? -1 : std::atoi(err.c_str() + at + 6);
    }

    static void shape(std::uint32_t id, std::initializer_list<std::uint32_t> dims) {
        // Only the dimensions change, with no allocation. The remaining slots are zeroed so that a
        // shorter shape never keeps an old dimension.
        VariableRecord* r = variable_record(id);
        r->dimensionCount = static_cast<std::uint8_t>(dims.size());
        std::fill(std::begin(r->dimensions), std::end(r->dimensions), 0u);
        int j = 0;
        for (std::uint32_t d : dims) r->dimensions[j++] = d;
    }
};

TEST_F(Variables, StoreHasOneRecordPerId) {
    EXPECT_EQ(variable_store_size(), 1101u);
    EXPECT_NE(variable_record(1100), nullptr);
    EXPECT_EQ(variable_record(1101), nullptr);
    // Ids past 1100 report 108010 from both fill and store.
    EXPECT_EQ(reported([] { fill_integer(1101, 0); }), 108010);
    EXPECT_EQ(reported([] { store_number(5000, 0, 1); }), 108010);
}

TEST_F(Variables, ElementCountLimits) {
    struct Shape {
        std::vector<std::uint32_t> dims;
        ErrorCode error;
        std::int64_t count;
    };
    const Shape shapes[] = {
        {{}, 0, 1},
        {{2000, 2000}, 0, 4000000},
        {{0}, 101110, 0},
        {{2000, 2001}, 101100, 0},
        {{5, 0, 7}, 101110, 0},
        // 2^64 wraps to 0 in a plain 64-bit product; it is still too many
        {{65536, 65536, 65536, 65536}, 101100, 0},
        {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0}, 101110, 0},
    };
    // A zero dimension takes precedence over overflow: the last shape reports 101110 despite its
    // huge dimensions. 65536^4 = 2^64 must not pass as a count of 0.
    for (const Shape& s : shapes) {
        SCOPED_TRACE(::testing::PrintToString(s.dims));
        VariableDefinition d;
        d.variableId = 1000;
        d.valueType = kTypeInteger;
        d.dimensions = s.dims;
        bool ok = true;
        EXPECT_EQ(reported([&] { ok = apply_variable_definition(d); }), s.error);
        EXPECT_EQ(ok, s.error == 0);
        if (ok) {
            EXPECT_EQ(variable_record(1000)->elementCount, s.count);
        }
    }
    // The limit is the message's argument.
    set_error_table_entry(0, 101100, "count over %d");
    // 2000 × 2001 = 4002000 is over the 4000000 limit that appears in the message.
    shape(1001, {2000, 2001});
    reported([] { fill_real(1001, 0.0); });
    EXPECT_NE(error_state().errorText.find("count over 4000000"), std::string::npos);
}

TEST_F(Variables, FailedFillLeavesTheVariableAsItWas) {
    shape(1000, {3});
    ASSERT_TRUE(fill_integer(1000, 7));
    // The shape is changed to {0} directly, so fill_text has to fail before it touches the
    // existing integer storage.
    shape(1000, {0});
    EXPECT_EQ(reported([] { fill_text(1000, "abc", 3); }), 101110);
    const VariableRecord* r = variable_record(1000);
    EXPECT_EQ(r->type, kTypeInteger);
    EXPECT_EQ(r->elementCount, 3);
    EXPECT_EQ(r->integers[2], 7);
    EXPECT_EQ(r->texts, nullptr);
}

TEST_F(Variables, StoreHelpersByType) {
    shape(1000, {3});
    fill_integer(1000, 0);
    shape(1001, {3});
    fill_real(1001, 0.0);
    shape(1002, {3});
    fill_text(1002, "", 0);

    EXPECT_EQ(reported([] {
                  store_number(1000, 1, 42);
                  // A real stored into an integer element truncates toward zero: -2.7 becomes -2.
                  store_real(1000, 2, -2.7);
                  store_number(1001, 0, 3);
                  store_real(1001, 1, 1.25);
                  store_number(1000, 3, 9);    // outside: ignored
                  store_real(1001, -1, 9.0);   // outside: ignored
                  store_text(1002, 5, "x");    // outside: ignored
              }),
              0);
    const VariableRecord* i = variable_record(1000);
    EXPECT_EQ(i->integers[1], 42);
    EXPECT_EQ(i->integers[2], -2);
    EXPECT_DOUBLE_EQ(variable_record(1001)->reals[0], 3.0);
    EXPECT_DOUBLE_EQ(variable_record(1001)->reals[1], 1.25);
    // A real beyond the integer range clamps: 1e300 stores INT64_MAX.
    store_real(1000, 0, 1e300);
    EXPECT_EQ(i->integers[0], INT64_MAX);

    EXPECT_EQ(reported([] { store_number(1002, 0, 1); }), 101140);
    EXPECT_EQ(reported([] { store_real(1002, 0, 1.0); }), 101140);
    EXPECT_EQ(reported([] { store_text(1000, 0, "x"); }), 101140);
    EXPECT_EQ(reported([] { store_number(1003, 0, 1); }), 101140);  // never set up

    // text_element gives an empty string rather than null for a non-text variable or an index
    // outside the array.
    EXPECT_STREQ(text_element(1002, 0), "");
    EXPECT_STREQ(text_element(1000, 0), "");  // not a text variable
    EXPECT_STREQ(text_element(1002, 9), "");
}

TEST_F(Variables, TextElementsGrowAndKeepLongTexts) {
    shape(1000, {2});
    fill_text(1000, "ab", 2);
    const VariableRecord* r = variable_record(1000);
    // The capacity counts the terminating NUL, so "ab" needs 3.
    EXPECT_EQ(r->textCapacities[0], 3u);
    store_text(1000, 0, "a");
    EXPECT_STREQ(text_element(1000, 0), "a");
    EXPECT_EQ(r->textCapacities[0], 3u);  // shorter texts reuse the allocation

    // Longer than a 16-bit capacity could describe.
    std::string big(70000, 'q');
    big[69999] = 'z';
    ASSERT_TRUE(store_text(1000, 1, big.c_str()));
    EXPECT_EQ(r->textCapacities[1], 70001u);
    EXPECT_EQ(std::string(text_element(1000, 1)), big);
    store_text(1000, 1, "short");
    EXPECT_STREQ(text_element(1000, 1), "short");

    // Bytes taken from the element itself, and a NUL after exactly length bytes.
    store_text(1000, 0, "hello world");
    // 3 bytes from offset 6 of "hello world" give "wor", even though the source lies inside the
    // element being overwritten.
    store_text_bytes(1000, 0, text_element(1000, 0) + 6, 3);
    EXPECT_STREQ(text_element(1000, 0), "wor");
    store_text(1000, 1, "x");
    store_text_bytes(1000, 1, text_element(1000, 0) + 1, 2);  // grows while reading another element
    EXPECT_STREQ(text_element(1000, 1), "or");
}

TEST_F(Variables, ResizeKeepsTheFrontAndClearsTheRest) {
    shape(1000, {3});
    fill_integer(1000, 9);
    // Growing 3 → 5 keeps elements 0 to 2 and zeroes 3 and 4.
    ASSERT_TRUE(resize_1d(1000, 5));
    const VariableRecord* i = variable_record(1000);
    EXPECT_EQ(i->elementCount, 5);
    EXPECT_EQ(i->dimensions[0], 5u);
    EXPECT_EQ(i->integers[2], 9);
    EXPECT_EQ(i->integers[3], 0);
    EXPECT_EQ(i->integers[4], 0);

    shape(1001, {3});
    fill_text(1001, "t", 1);
    store_text(1001, 1, "second");
    // Shrinking to 2 and growing back to 4 leaves 2 and 3 as empty texts that still accept new
    // values.
    ASSERT_TRUE(resize_1d(1001, 2));
    ASSERT_TRUE(resize_1d(1001, 4));
    EXPECT_STREQ(text_element(1001, 1), "second");
    EXPECT_STREQ(text_element(1001, 2), "");
    EXPECT_STREQ(text_element(1001, 3), "");
    ASSERT_TRUE(store_text(1001, 3, "new"));
    EXPECT_STREQ(text_element(1001, 3), "new");

    // Failed resizes report the same codes as bad shapes, with 4000001 one over the limit, and
    // keep 5 elements. 1002 was never filled, so it reports 101140.
    EXPECT_EQ(reported([] { resize_1d(1000, 0); }), 101110);
    EXPECT_EQ(reported([] { resize_1d(1000, 4000001); }), 101100);
    EXPECT_EQ(reported([] { resize_1d(1002, 3); }), 101140);
    EXPECT_EQ(i->elementCount, 5);
}

TEST_F(Variables, DefinitionsShapeAndFill) {
    VariableDefinition text;
    text.variableId = 1000;
    text.classByte = 3;
    text.valueType = kTypeText;
    text.dimensions = {2, 3};
    // The expression evaluates to "ab12", which fills all 2 × 3 = 6 elements.
    testing::Expr e = testing::postfix("\"ab\" 12 s +");
    text.textExpression = Bytes(e.code.data(), e.code.size());
    ASSERT_TRUE(apply_variable_definition(text));
    const VariableRecord* r = variable_record(1000);
    EXPECT_EQ(r->varClass, 3);
    EXPECT_EQ(r->type, kTypeText);
    EXPECT_EQ(r->dimensionCount, 2);
    EXPECT_EQ(r->elementCount, 6);
    EXPECT_STREQ(text_element(1000, 5), "ab12");

    VariableDefinition real;
    real.variableId = 1001;
    real.valueType = kTypeReal;
    real.realValue = 0.25;
    ASSERT_TRUE(apply_variable_definition(real));
    // A definition with no dimensions yields a single element.
    EXPECT_EQ(variable_record(1001)->elementCount, 1);
    EXPECT_DOUBLE_EQ(variable_record(1001)->reals[0], 0.25);

    // Re-applying replaces the storage with the defined value again.
    VariableDefinition integer;
    integer.variableId = 1001;
    integer.valueType = kTypeInteger;
    integer.intValue = -4;
    integer.dimensions = {4};
    ASSERT_TRUE(apply_variable_definition(integer));
    EXPECT_EQ(variable_record(1001)->type, kTypeInteger);
    EXPECT_EQ(variable_record(1001)->integers[3], -4);
    // Re-applying as an integer releases the earlier real storage.
    EXPECT_EQ(variable_record(1001)->reals, nullptr);

    VariableDefinition beyond;
    beyond.variableId = 1101;
    beyond.valueType = kTypeInteger;
    // Id 1101 lies past the store and nine dimensions are too many; both report 900070.
    EXPECT_EQ(reported([&] { EXPECT_FALSE(apply_variable_definition(beyond)); }), 900070);
    VariableDefinition nine;
    nine.variableId = 1002;
    nine.valueType = kTypeInteger;
    nine.dimensions.assign(9, 1);
    EXPECT_EQ(reported([&] { EXPECT_FALSE(apply_variable_definition(nine)); }), 900070);
    // A text expression that fails leaves the definition unapplied.
    VariableDefinition broken = text;
    broken.variableId = 1003;
    testing::Expr bad = testing::postfix("\"ab\" 1 +");
    broken.textExpression = Bytes(bad.code.data(), bad.code.size());
    // The failing expression reports 160010, and the record's type stays kTypeNone.
    EXPECT_EQ(reported([&] { EXPECT_FALSE(apply_variable_definition(broken)); }), 160010);
    EXPECT_EQ(variable_record(1003)->type, kTypeNone);
}

}  // namespace
}  // namespace kv
