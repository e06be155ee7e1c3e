/*
 * Tests the script commands for windows, the cursor and input modes by running small programs
 * through the command engine fixture. SetUp binds five catalogue numbers to their handlers, sets a
 * 640 x 480 title screen and creates window 0. Each test then builds a Program of commands whose
 * arguments are (position, value) pairs, runs it, and checks one of these: the returned error
 * code, the declared script variables, the input state, or the headless platform's view of a
 * window.
 */
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "core/errors.h"
#include "core/input_state.h"
#include "core/title_config.h"
#include "script/commands.h"
#include "shell/input.h"
#include "shell/windows.h"

namespace kv {
namespace {

using testing::arg_int;
using testing::arg_text;
using testing::Program;

class WindowCommands : public testing::CommandEngine {
protected:
    // The title screen size is written before init_display_size and create_main_window run, so
    // window 0 starts at 640 x 480 in every test.
    void SetUp() override {
        CommandEngine::SetUp();
        use_catalogue({49, 69, 105, 106, 107});
        // Each catalogue number passed to use_catalogue above is paired with its handler here; the
        // count 5 given next must match the array's length.
        static const CommandBinding kBindings[] = {{49, cmd_set_input_modes},
                                                   {69, cmd_cursor_set},
                                                   {105, cmd_window_set},
                                                   {106, cmd_window_hide},
                                                   {107, cmd_window_query}};
        add_command_bindings(kBindings, 5);
        init_window_records();
        title_config().screenWidth = 640;
        title_config().screenHeight = 480;
        init_display_size();
        ASSERT_TRUE(create_main_window());
    }
};

// Each case is one command whose arguments the window it names rejects, with the error code that
// run must return.
TEST_F(WindowCommands, ArgumentsNotAllowedForTheWindowAreReported) {
    struct Case {
        std::uint8_t command;
        std::vector<kbn::Arg> args;
        ErrorCode code;
    };
    const Case cases[] = {
        {105, {arg_int(0, 0), arg_int(6, 3)}, kErrorWindowArgument},   // behind window 0: not for window 0
        {105, {arg_int(0, 0), arg_int(18, 3)}, kErrorWindowArgument},  // window 0 cannot close without quitting
        {105, {arg_int(0, 4)}, kErrorWindowArgument},
        {105, {arg_int(0, 2), arg_int(3, 1)}, kErrorSubWindowTitle},   // opening a sub window needs a title
        {106, {arg_int(0, 0)}, kErrorHideMainWindow},
    };
    // Error flags, the quit request and the window records are reset for every case, so an error
    // or window left by one case cannot decide the next; the command number is printed on failure.
    for (const Case& c : cases) {
        error_state().errorReported = false;
        error_state().errorDialogShown = false;
        engine().quitRequested = 0;
        init_window_records();
        ASSERT_TRUE(create_main_window());
        Program p;
        p.add(c.command, c.args);
        p.end();
        EXPECT_EQ(run(p), c.code) << int{c.command};
    }
}

// Opens window 1 with title "sub", width 200 (position 7), height 100 (position 8) and 128 at
// position 2, then reads the window back through query commands into script variables.
TEST_F(WindowCommands, ASubWindowOpensWithItsTitleAndSizeAndAnswersQueries) {
    // Answers: 2 open, 3 opacity, 4 visible, 10 width, 11 height of window 1; 2 open of window 3.
    const std::uint8_t answers[] = {2, 3, 4, 10, 11};
    // $1000 to $1005 receive the integer answers and $1006 receives the text answer; they must be
    // declared before the program runs.
    for (std::uint16_t v = 1000; v <= 1005; ++v) declare(v, kTypeInteger);
    declare(1006, kTypeText);
    Program p;
    p.add(105, {arg_int(0, 1), arg_text(1, "sub"), arg_int(7, 200), arg_int(8, 100), arg_int(2, 128)});
    // Query i sends window 1's answer of kind answers[i] into $1000+i, e.g. i = 3 asks kind 10
    // (width) and stores 200 in $1003.
    for (std::size_t i = 0; i < std::size(answers); ++i)
        p.add(107, {arg_int(0, 1), testing::arg_expr(1, '$' + std::to_string(1000 + i)), arg_int(answers[i], 1)});
    // Window 3 was never opened, so its "open" answer is 0.
    p.add(107, {arg_int(0, 3), testing::arg_expr(1, "$1005"), arg_int(2, 1)});
    // Kind 6 on window 1 returns its title as text.
    p.add(107, {arg_int(0, 1), testing::arg_expr(1, "$1006"), arg_int(6, 1)});
    p.end();
    ASSERT_EQ(run(p), 0) << log_;
    EXPECT_EQ(integer(1000), 1);
    EXPECT_EQ(integer(1001), 128);
    EXPECT_EQ(integer(1002), 1);
    EXPECT_EQ(integer(1003), 200);
    EXPECT_EQ(integer(1004), 100);
    EXPECT_EQ(integer(1005), 0);  // window 3 is closed
    EXPECT_EQ(text(1006), "sub");
    // Checks that the title also reached the platform's window, not just the engine's record.
    EXPECT_EQ(platform::headless_view(*plat_, 1).title, "sub");
}

TEST_F(WindowCommands, InputModesAndTheCursor) {
    Program p;
    p.add(49, {arg_int(0, 0), arg_int(2, 0)});                        // keyboard off, mouse off
    p.add(69, {arg_int(1, 900), arg_int(2, 0), arg_int(4, 0)});       // delay, movement and wheel flags off
    p.end();
    ASSERT_EQ(run(p), 0) << log_;
    EXPECT_EQ(input_state().keyboardInput, 0);
    EXPECT_EQ(input_state().mouseInput, 0);
    EXPECT_EQ(input_state().cursorRequest, 2);  // switching the mouse off hides the cursor
    EXPECT_EQ(input_state().cursorHideDelay, 900);
    EXPECT_EQ(input_state().cursorReappear, 2);
    // The quit request is cleared before the second program, as in the first test's loop, so the
    // next run starts from a clean engine flag.
    engine().quitRequested = 0;
    Program q;
    // A cursor command with only position 0 set to 0 turns the cursor off: both its visible and
    // auto-hide flags drop to 0, and the platform stops showing it.
    q.add(69, {arg_int(0, 0)});
    q.end();
    ASSERT_EQ(run(q), 0) << log_;
    EXPECT_EQ(input_state().cursorVisible, 0);
    EXPECT_EQ(input_state().cursorAutoHide, 0);
    EXPECT_FALSE(plat_->windows->cursor_shown());
}

}  // namespace
}  // namespace kv
