#include "shell/core/errors.h"

#include <gtest/gtest.h>

#include "base/sjis.h"
#include "shell_fixture.h"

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

    ::testing::internal::CaptureStderr();
    reportErrorf(104060, 1, {"kvbin\\kvt.kbn"});
    reportErrorf(555555, 0, {"second"});
    std::string err = ::testing::internal::GetCapturedStderr();
    // Only the first report shows the dialog; the second still sets the quit flag to its own value.
    EXPECT_EQ(err, "error 104060: [kvbin\\kvt.kbn]ファイルが\\n存在しません。\n");
    EXPECT_EQ(engine().quitRequested, 0);
    EXPECT_EQ(engine().errorText, "custom second");
    EXPECT_TRUE(engine().errorReported);
    clear_error_table();
}

}  // namespace
}  // namespace kv
