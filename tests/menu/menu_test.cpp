// The menu tree and its commands run from compiled script sets, the built menu
// tables, the open menu and the command it reports into menu_command.
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>
#include <memory>
#include <string>
#include <utility>

#include "../platform/private_bus.h"
#include "../script/command_fixture.h"
#include "core/input_state.h"
#include "menu/menu.h"
#include "menu/menu_draw.h"
#include "menu/text_field.h"
#include "platform/desktop_dialogs.h"
#include "platform/platform.h"
#include "script/catalogue.h"

namespace kv::testing {
namespace {

// Catalogue slots of the four menu commands. Each Program entry is added under one of them, and
// pos finds argument positions by name within that slot.
constexpr int kSet = slot_number(Slot::MenuItemSet);
constexpr int kPopup = slot_number(Slot::MenuPopup);
constexpr int kDelete = slot_number(Slot::MenuDelete);
constexpr int kQuery = slot_number(Slot::MenuQuery);

// Variable numbers declared in SetUp and read back by the tests. query writes its result
// expression as a backquote, a dollar sign and this number, e.g. `$1001 for kInt.
constexpr std::uint16_t kInt = 1001;
constexpr std::uint16_t kText = 1002;
constexpr std::uint16_t kReal = 1003;
constexpr std::uint16_t kInt2 = 1004;

// Runs compiled programs through CommandEngine with the menu commands added. Each test starts from
// empty menus and a menu_command of 77. A value still 77 therefore means nothing was reported,
// which differs from closing without a choice, where 0 is reported.
class MenuCommands : public CommandEngine {
protected:
    void SetUp() override {
        CommandEngine::SetUp();
        use_catalogue({kSet, kPopup, kDelete, kQuery});
        declare(kInt, kTypeInteger);
        declare(kText, kTypeText);
        declare(kReal, kTypeReal);
        declare(kInt2, kTypeInteger);
        // reset_menus runs here and again in TearDown, so no tree, table or open menu carries over
        // from one test to the next.
        menu::reset_menus();
        menu::add_menu_commands();
        input_state().lastMenuCommand = 77;
    }
    void TearDown() override {
        menu::reset_menus();
        CommandEngine::TearDown();
    }
    // Looks an argument name up in the slot's catalogue entry. A name the slot lacks fails the
    // expectation, and the failure message names the argument.
    static std::uint8_t pos(int slot, const char* name) {
        const int p = catalogue_argument(slot, name);
        EXPECT_GE(p, 0) << name;
        return static_cast<std::uint8_t>(p);
    }
    // MENU_ITEM_SET path caption priority [enabled checked] command.
    static void item(Program& p, const std::string& path, const std::string& caption, std::int64_t priority,
                     std::int64_t command, int enabled = 1, int checked = 0) {
        // enabled and checked are always passed, so every item sets all six arguments.
        p.add(kSet, {arg_text(pos(kSet, "path"), path), arg_text(pos(kSet, "caption"), caption),
                     arg_int(pos(kSet, "priority"), priority), arg_int(pos(kSet, "enabled"), enabled),
                     arg_int(pos(kSet, "checked"), checked), arg_int(pos(kSet, "command"), command)});
    }
    // Selects the property to ask for by passing that property's argument as 1. MENU_QUERY stores
    // the answer into variable into.
    static void query(Program& p, std::uint16_t into, const std::string& path, const char* what) {
        p.add(kQuery, {arg_expr(pos(kQuery, "result"), "`$" + std::to_string(into)),
                       arg_text(pos(kQuery, "path"), path), arg_int(pos(kQuery, what), 1)});
    }
    // The "Game" menu of the tests: Save, a separator, a disabled Load, a checked
    // Auto, and an "Options/" submenu with Fast.
    static Program game_menu() {
        Program p;
        // Items are added out of priority order, Load 20 before Save 10, so the popup order must
        // come from priority. It becomes Save 10, the separator 15, Load 20, Auto 30, Options 40.
        item(p, "game/", "Game", 1, 0);
        item(p, "game/load", "Load", 20, 2, 0);
        item(p, "game/save", "Save", 10, 1);
        item(p, "game/sep", "", 15, 0);
        item(p, "game/auto", "Auto", 30, 3, 1, 1);
        item(p, "game/options/", "Options", 40, 0);
        // 0x10005 has bits above the low 16. The built menu keeps only 5, which is what choosing
        // Fast reports.
        item(p, "game/options/fast", "Fast", 1, 0x10005);
        return p;
    }
    // Before another program runs in the same test.
    static void again() {
        // Clears the quit request and the error flags a previous run may have left, since several
        // tests call run more than once.
        engine().quitRequested = 0;
        error_state().errorReported = false;
        error_state().errorDialogShown = false;
    }
    static const menu::MenuTable& table(menu::Table t) { return menu::menu_system().tables[static_cast<int>(t)]; }
    // Runs the game menu, then MENU_POPUP "game/", and opens the popup as the frame step does.
    void open_popup() {
        // Running the program leaves the popup requested. show_requested_popup then opens it, so
        // menu_is_open is checked only after that call.
        Program p = game_menu();
        p.add(kPopup, {arg_text(pos(kPopup, "path"), "game/"), arg_int(pos(kPopup, "show"), 1)});
        p.end();
        again();
        ASSERT_EQ(run(p), 0) << log_;
        menu::show_requested_popup();
        ASSERT_TRUE(menu::menu_is_open());
    }
};

TEST_F(MenuCommands, APopupListsTheChildrenInPriorityOrderWithSeparatorsAndSubmenus) {
    open_popup();
    const menu::MenuTable& t = table(menu::Table::Popup);
    ASSERT_EQ(t.menus.size(), 3u);  // the top menu, the game menu, the options submenu
    ASSERT_EQ(t.menus[0].items.size(), 1u);
    // A popup table's top menu holds one item, captioned MENUSET. Its submenu index 1 is the game
    // menu, and menus are numbered as built: the top menu, then game, then options.
    EXPECT_EQ(t.menus[0].items[0].caption, "MENUSET");
    EXPECT_EQ(t.menus[0].items[0].command, 1);
    EXPECT_EQ(t.menus[0].items[0].submenu, 1);
    const auto& items = t.menus[1].items;
    ASSERT_EQ(items.size(), 5u);
    const char* captions[] = {"Save", "", "Load", "Auto", "Options"};
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].caption, captions[i]) << i;
    EXPECT_TRUE(items[1].separator);
    EXPECT_FALSE(items[2].enabled);
    EXPECT_TRUE(items[3].checked);
    // A submenu is referred to by its index into t.menus, here 2 for the options menu.
    EXPECT_EQ(items[4].submenu, 2);
    ASSERT_EQ(t.menus[2].items.size(), 1u);
    EXPECT_EQ(t.menus[2].items[0].command, 5);  // the low 16 bits
}

TEST_F(MenuCommands, HiddenItemsAreLeftOut) {
    Program p = game_menu();
    // MENU_ITEM_SET on an existing path may carry only the arguments it changes. visible 0 hides
    // Save, so the popup lists 4 items instead of 5.
    p.add(kSet, {arg_text(pos(kSet, "path"), "game/save"), arg_int(pos(kSet, "visible"), 0)});
    p.add(kPopup, {arg_text(pos(kPopup, "path"), "game/"), arg_int(pos(kPopup, "show"), 1)});
    p.end();
    ASSERT_EQ(run(p), 0) << log_;
    EXPECT_EQ(table(menu::Table::Popup).menus[1].items.size(), 4u);
}

TEST_F(MenuCommands, ChoosingReportsTheCommandAndOnlyEnabledTextItemsCanBeChosen) {
    struct Case {
        const char* name;
        std::string caption;  // empty: by command number
        int command;
        std::int64_t expected;  // menu_command afterwards
        bool stays_open;
    };
    // Refusing a choice leaves menu_command at 77 and the popup open. A choice reports the item's
    // command and closes the popup, checked items included.
    const Case cases[] = {
        {"an enabled item", "Save", 0, 1, false},
        {"a disabled item", "Load", 0, 77, true},
        {"a separator", "", 0, 77, true},
        {"an item of a submenu by number", "", 5, 5, false},
        {"a checked item", "Auto", 0, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        menu::reset_menus();
        input_state().lastMenuCommand = 77;
        open_popup();
        // Choosing by number reaches Fast inside the options submenu without that submenu being
        // opened first.
        if (c.caption.empty()) menu::choose_by_command(c.command);
        else menu::choose_by_caption(c.caption);
        EXPECT_EQ(input_state().lastMenuCommand, c.expected);
        EXPECT_EQ(menu::menu_is_open(), c.stays_open);
    }
}

TEST_F(MenuCommands, ClosingWithoutAChoiceReportsZero) {
    open_popup();
    // Escape reports 0, unlike a refused choice, which reports nothing.
    menu::menu_key(menu::MenuKey::Escape);
    EXPECT_FALSE(menu::menu_is_open());
    EXPECT_EQ(input_state().lastMenuCommand, 0);
}

TEST_F(MenuCommands, KeyboardNavigationSkipsSeparatorsAndEntersSubmenus) {
    open_popup();
    // hover is an index into the open menu's items, separator included, so Save is 0, the
    // separator 1 and Load 2.
    menu::menu_key(menu::MenuKey::Down);  // Save
    menu::menu_key(menu::MenuKey::Down);  // Load (the separator is skipped)
    EXPECT_EQ(menu::menu_system().open.hover, 2);
    // From Load, Up skips the separator back to Save at 0. The next Up wraps past the top to the
    // last item, Options at 4.
    menu::menu_key(menu::MenuKey::Up);
    menu::menu_key(menu::MenuKey::Up);    // wraps to Options
    EXPECT_EQ(menu::menu_system().open.hover, 4);
    // Right opens the Options submenu and moves the keyboard into it. Down then hovers its only
    // item, Fast, and Enter reports 5, the low 16 bits of 0x10005.
    menu::menu_key(menu::MenuKey::Right);
    menu::menu_key(menu::MenuKey::Down);
    menu::menu_key(menu::MenuKey::Enter);
    EXPECT_EQ(input_state().lastMenuCommand, 5);
}

// Menus are kept on their display (or on the picture headless); the display may lie
// anywhere on the desktop, left of or above the first one too.
TEST(MenuPlacement, MenusAndSubmenusStayInsideTheirArea) {
    using R = menu::MenuRect;
    struct Case {
        const char* name;
        R area;
        R parent, opener;  // opener.w == 0: an outermost menu at (parent.x, parent.y)
        R expected;        // of a 100 x 60 menu
    };
    // left_screen spans x -1280..0 and y -200..824, so clamping is also checked against negative
    // edges.
    const R screen{0, 0, 1920, 1080}, left_screen{-1280, -200, 1280, 1024};
    // An outermost menu is pulled back inside the area. At x 1900 it is moved to 1920-100 = 1820,
    // and at y 1079 to 1080-60 = 1020. On left_screen, -50+100 passes 0, giving -100. When the
    // menu is larger than the area, the right edge gives 80-100 = -20 and then the left edge wins
    // with 0.
    const Case cases[] = {
        {"room everywhere", screen, {500, 400}, {}, {500, 400, 100, 60}},
        {"past the right edge", screen, {1900, 400}, {}, {1820, 400, 100, 60}},
        {"past the bottom right corner", screen, {1919, 1079}, {}, {1820, 1020, 100, 60}},
        {"a display left of the first", left_screen, {-50, -190}, {}, {-100, -190, 100, 60}},
        {"above a display's top", left_screen, {-1280, -400}, {}, {-1280, -200, 100, 60}},
        {"larger than the area: the left and top edges win", {0, 0, 80, 40}, {10, 10}, {}, {0, 0, 100, 60}},
        {"submenu on the right", screen, {500, 400, 120, 89}, {501, 428, 118, 20}, {618, 427, 100, 60}},
        {"submenu with no room on the right opens left", screen, {1750, 400, 120, 89}, {1751, 428, 118, 20},
         {1652, 427, 100, 60}},
        {"submenu near the bottom is pushed up", screen, {500, 1000, 120, 80}, {501, 1058, 118, 20},
         {618, 1020, 100, 60}},
        {"submenu on a display left of the first", left_screen, {-130, 0, 120, 89}, {-129, 8, 118, 20},
         {-228, 7, 100, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A submenu opens at parent.x + parent.w - 2, e.g. 500+120-2 = 618, and at opener.y - 1 =
        // 427. If that passes the right edge, it opens at parent.x - 100 + 2: 1652, or -228 on
        // left_screen, where -12+100 would pass 0. Near the bottom, 1057+60 passes 1080, so y
        // becomes 1020.
        const R got = c.opener.w == 0 ? menu::keep_inside(c.area, c.parent.x, c.parent.y, 100, 60)
                                      : menu::place_submenu(c.area, c.parent, c.opener, 100, 60);
        EXPECT_EQ(got.x, c.expected.x);
        EXPECT_EQ(got.y, c.expected.y);
        EXPECT_EQ(got.w, 100);
        EXPECT_EQ(got.h, 60);
    }
}

// A popup shown in windows of its own: placed on the display at the pointer, pointer
// events in desktop coordinates hover, open the submenu and choose; the picture no
// longer gets the menu; a press outside closes it without a command.
TEST_F(MenuCommands, APopupInWindowsIsPlacedOnItsDisplayAndTakesDesktopPointerEvents) {
    open_popup();
    const menu::MenuRect display{1920, 0, 1280, 1024};
    // The pointer at (3190, 1000) lies 10 pixels from the display's right edge and 24 from its
    // bottom. The popup is therefore moved back until its right and bottom edges meet 3200 and
    // 1024.
    menu::show_in_windows(3190, 1000, display);
    std::vector<menu::MenuRect> frames = menu::open_menu_frames();
    ASSERT_EQ(frames.size(), 1u);
    const menu::MenuRect f = frames[0];
    EXPECT_EQ(f.x + f.w, display.x + display.w);
    EXPECT_EQ(f.y + f.h, display.y + display.h);

    layer::PixelBuffer picture;
    ASSERT_TRUE(picture.allocate(64, 64));
    // With the menu in windows of its own, drawing onto the picture leaves every byte zero. A
    // press in picture coordinates leaves the menu open.
    menu::draw_open_menu(picture, 7);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64 * 4; ++x) ASSERT_EQ(picture.row(y)[x], 0) << x << "," << y;
    menu::menu_pointer(64, 64, 10, 10, true);  // the picture's pointer is not the menu's
    ASSERT_TRUE(menu::menu_is_open());

    // Items: Save 20, separator 7, Load 20, Auto 20, Options 20 below a 1-pixel frame.
    const int options_y = f.y + 1 + 20 + 7 + 20 + 20 + 5;
    // Moving the pointer over Options, without pressing, opens its submenu as a second frame. The
    // extra 5 pixels put the point inside the Options row.
    menu::menu_pointer_on_desktop(f.x + 10, options_y, false);
    frames = menu::open_menu_frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_LT(frames[1].x + frames[1].w, f.x + 3);  // no room on the right: opened to the left
    EXPECT_LE(frames[1].y + frames[1].h, display.y + display.h);
    layer::PixelBuffer level;
    ASSERT_TRUE(level.allocate(frames[1].w, frames[1].h));
    menu::draw_open_level(level, 7, 1);
    EXPECT_NE(level.row(0)[0], 0);  // the frame's corner is the window's

    // Fast is the submenu's only item, so a press 5 pixels below the submenu's top chooses it.
    menu::menu_pointer_on_desktop(frames[1].x + 10, frames[1].y + 5, true);  // Fast
    EXPECT_FALSE(menu::menu_is_open());
    EXPECT_EQ(input_state().lastMenuCommand, 5);

    menu::reset_menus();
    open_popup();
    // Here the popup sits at the pointer (100, 100), so (50, 50) lies outside it. Hovering there
    // changes nothing, and a press there closes the popup and reports 0.
    menu::show_in_windows(100, 100, {0, 0, 1920, 1080});
    menu::menu_pointer_on_desktop(50, 50, false);
    EXPECT_TRUE(menu::menu_is_open());
    menu::menu_pointer_on_desktop(50, 50, true);
    EXPECT_FALSE(menu::menu_is_open());
    EXPECT_EQ(input_state().lastMenuCommand, 0);
}

TEST_F(MenuCommands, DeletingTheOpenMenusNodeClosesItWithoutACommand) {
    // These are the game menu itself, a submenu inside it, and one of its items. Each delete
    // closes the open popup without reporting.
    for (const char* deleted : {"game/", "game/options/", "game/save"}) {
        SCOPED_TRACE(deleted);
        menu::reset_menus();
        input_state().lastMenuCommand = 77;
        open_popup();
        Program p;
        p.add(kDelete, {arg_text(pos(kDelete, "path"), deleted)});
        p.end();
        again();
        ASSERT_EQ(run(p), 0) << log_;
        EXPECT_FALSE(menu::menu_is_open());
        EXPECT_EQ(input_state().lastMenuCommand, 77);
        // With the popup closed, choosing by caption finds nothing and returns false.
        EXPECT_FALSE(menu::choose_by_caption("Auto"));
    }
}

TEST_F(MenuCommands, DeletingAFolderPathDeletesItsChildrenOnly) {
    Program p = game_menu();
    // Deleting the folder path removes its children but keeps the folder node. exists stays 1 for
    // game/ and becomes 0 for game/save.
    p.add(kDelete, {arg_text(pos(kDelete, "path"), "game/")});
    query(p, kInt2, "game/", "exists");
    query(p, kInt, "game/save", "exists");
    p.end();
    ASSERT_EQ(run(p), 0) << log_;
    EXPECT_EQ(integer(kInt2), 1);
    EXPECT_EQ(integer(kInt), 0);
}

TEST_F(MenuCommands, EveryQueryAnswer) {
    struct Case {
        const char* what;
        const char* path;
        std::int64_t expected;
    };
    // command returns the full stored 0x10005, not the low 16 bits the built menu keeps. A missing
    // path answers 0 for exists and priority, and an empty caption.
    const Case cases[] = {
        {"exists", "game/auto", 1},   {"exists", "game/none", 0}, {"visible", "game/auto", 1},
        {"enabled", "game/load", 0},  {"enabled", "game/save", 1}, {"priority", "game/auto", 30},
        {"checked", "game/auto", 1},  {"checked", "game/save", 0}, {"command", "game/options/fast", 0x10005},
        {"priority", "game/none", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + c.path);
        menu::reset_menus();
        Program p = game_menu();
        query(p, kInt, c.path, c.what);
        p.end();
        again();
        ASSERT_EQ(run(p), 0) << log_;
        EXPECT_EQ(integer(kInt), c.expected);
    }
    for (const char* path : {"game/auto", "game/none"}) {
        menu::reset_menus();
        Program p = game_menu();
        query(p, kText, path, "caption");
        p.end();
        again();
        ASSERT_EQ(run(p), 0) << log_;
        EXPECT_EQ(text(kText), std::string(path) == "game/auto" ? "Auto" : "");
    }
}

TEST_F(MenuCommands, PriorityTakesTheAssignmentOperatorsAndNeverGoesBelowOne) {
    struct Case {
        std::uint8_t op;
        std::int64_t value;
        std::int64_t expected;  // from 30
    };
    // Starting from Auto's priority 30, ops 0 to 4 give 5, 35, 25, 60 and 10. 30-40 would be -10
    // and is raised to 1.
    const Case cases[] = {{0, 5, 5}, {1, 5, 35}, {2, 5, 25}, {2, 40, 1}, {3, 2, 60}, {4, 3, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.op));
        menu::reset_menus();
        Program p = game_menu();
        p.add(kSet, {arg_text(pos(kSet, "path"), "game/auto"), arg_int(pos(kSet, "priority"), c.value, c.op)});
        query(p, kInt, "game/auto", "priority");
        p.end();
        again();
        ASSERT_EQ(run(p), 0) << log_;
        EXPECT_EQ(integer(kInt), c.expected);
    }
}

TEST_F(MenuCommands, CreatingANodeNeedsACaptionAndAPriority) {
    struct Case {
        bool caption, priority;
        ErrorCode expected;
    };
    // A new path needs both a caption and a priority. A missing caption gives 100260, and so does
    // a missing pair. A caption without a priority gives 100240.
    for (const Case c : {Case{false, true, 100260}, Case{true, false, 100240}, Case{false, false, 100260}}) {
        menu::reset_menus();
        Program p;
        std::vector<kbn::Arg> args{arg_text(pos(kSet, "path"), "new")};
        if (c.caption) args.push_back(arg_text(pos(kSet, "caption"), "New"));
        if (c.priority) args.push_back(arg_int(pos(kSet, "priority"), 1));
        p.add(kSet, args);
        p.end();
        again();
        EXPECT_EQ(run(p), c.expected);
    }
}

TEST_F(MenuCommands, ATableHoldsAtMost127Submenus) {
    // Each folder adds one submenu. With 127 folders build_menu succeeds and the table has 128
    // entries. With 128 folders it returns false, and the table still holds 128.
    for (int submenus : {127, 128}) {
        SCOPED_TRACE(submenus);
        menu::reset_menus();
        Program p;
        item(p, "bar/", "Bar", 1, 0);
        for (int k = 0; k < submenus; ++k) {
            const std::string folder = "bar/m" + std::to_string(k) + "/";
            item(p, folder, "M", k + 1, 0);
            item(p, folder + "x", "X", 1, k + 1);
        }
        p.end();
        again();
        ASSERT_EQ(run(p), 0) << log_;
        EXPECT_EQ(menu::build_menu(static_cast<int>(menu::Table::Bar), menu::find_menu_node("bar/")), submenus == 127);
        EXPECT_EQ(table(menu::Table::Bar).menus.size(), 128u);
    }
}

TEST_F(MenuCommands, TheBarOpensAndIsBuiltAgainAfterADeleteBelowIt) {
    Program p = game_menu();
    p.end();
    ASSERT_EQ(run(p), 0) << log_;
    // The game menu becomes the window's bar and is opened. A delete below it must close the open
    // menu and leave the bar rebuilt.
    ASSERT_TRUE(menu::attach_window_menu("game/"));
    ASSERT_TRUE(menu::open_menu_bar());
    Program d;
    d.add(kDelete, {arg_text(pos(kDelete, "path"), "game/save")});
    d.end();
    again();
    ASSERT_EQ(run(d), 0) << log_;
    EXPECT_FALSE(menu::menu_is_open());
    ASSERT_FALSE(table(menu::Table::Bar).menus.empty());
    // After game/save is removed, the bar's first menu holds the remaining four items.
    EXPECT_EQ(table(menu::Table::Bar).menus[0].items.size(), 4u);
}

// ---- MESSAGE_DIALOG ------------------------------------------------------------------

constexpr int kDialog = slot_number(Slot::MessageDialog);

// Answers every box with one answer and every input dialog with one text, and keeps what it was asked.
class ScriptedDialogs final : public platform::Dialogs {
public:
    // Boxes always answer Ok. ask keeps the question and returns answer, so a test chooses the
    // reply and checks what was asked. input_text keeps the initial text shown and always confirms
    // with text.
    platform::Answer message_box(std::string_view, std::string_view, platform::Buttons) override {
        return platform::Answer::Ok;
    }
    platform::Answer ask(std::string_view, std::string_view, const platform::Question& q) override {
        asked = q;
        return answer;
    }
    bool input_text(std::string_view, std::string_view, std::string_view initial, std::string& out) override {
        shownInitial = std::string(initial);
        out = text;
        return true;
    }
    // As the headless dialogs do: one line the fixture reads the code from.
    bool error_dialog(std::string_view, std::string_view, int code, bool, bool) override {
        std::fprintf(stderr, "error %d:\n", code);
        return false;
    }
    platform::Answer answer = platform::Answer::Ok;
    platform::Question asked;
    std::string text, shownInitial;
};

// ---- text fields -----------------------------------------------------------------------

// "あ", "い", "う" in Shift-JIS and in UTF-8.
const std::string kA = "\x82\xA0", kI = "\x82\xA2", kU = "\x82\xA4";
const std::string kA8 = "\xE3\x81\x82", kI8 = "\xE3\x81\x84", kU8 = "\xE3\x81\x86";

// set takes Shift-JIS text and type takes UTF-8. field.text holds Shift-JIS, and limit counts
// characters, not bytes.
TEST(TextField, TypingCountsCharactersAndKeepsLineBreaksOnlyInMultiLineFields) {
    struct Case {
        const char* what;
        std::size_t limit;
        bool multiline;
        std::string initial;  // Shift-JIS, through set()
        std::string typed;    // UTF-8
        std::string expected;
    };
    // In the last case, a, the CR LF and b make three characters, so c is dropped even though the
    // text is already four bytes.
    const Case cases[] = {
        {"two-byte characters count once", 2, false, "", kA8 + kI8 + kU8, kA + kI},
        {"the limit stops typing", 3, false, "ab", "cde", "abc"},
        {"set cuts at the limit without splitting", 3, false, "a" + kA + "bc", "", "a" + kA + "b"},
        {"a full field takes nothing", 2, false, kA + kI, "x", kA + kI},
        {"control characters are dropped in one line", 10, false, "", "a\nb\tc\x7F", "abc"},
        {"a line break is CR LF in several lines and counts once", 3, true, "", "a\nbc", "a\r\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        menu::TextField f;
        f.limit = c.limit;
        f.multiline = c.multiline;
        f.set(c.initial);
        f.type(c.typed);
        EXPECT_EQ(f.text, c.expected);
    }
}

TEST(TextField, BackspaceRemovesWholeCharactersAndLineBreaks) {
    menu::TextField f;
    f.multiline = true;
    // Four backspaces remove the two-byte character, then CR LF as one step, then a. The last one,
    // on an empty field, leaves it empty.
    f.set("a\r\n" + kA);
    f.backspace();
    EXPECT_EQ(f.text, "a\r\n");
    f.backspace();
    EXPECT_EQ(f.text, "a");
    f.backspace();
    f.backspace();
    EXPECT_EQ(f.text, "");
}

class EditBox : public MenuCommands {};

TEST_F(EditBox, HoldsAtMost256CharactersAndTakesTypingOnlyWithTheKeyboard) {
    // 255 x's plus two two-byte characters make 257 characters. The box keeps 256 and cuts after
    // the first two-byte character, not inside one.
    menu::edit_box_open(std::string(255, 'x') + kA + kI, 10, 20, 100, 20);
    EXPECT_EQ(menu::edit_box_text(), std::string(255, 'x') + kA);
    menu::edit_box_set_text("ab");
    const platform::Event typed{platform::EventKind::TextInput, 0, 0, 0, 0, "c" + kU8};
    // Typing reaches the box only after edit_box_focus(true); before that the event is not taken.
    EXPECT_FALSE(menu::edit_box_event(typed));  // without the keyboard
    menu::edit_box_focus(true);
    EXPECT_TRUE(menu::edit_box_event(typed));
    EXPECT_EQ(menu::edit_box_text(), "abc" + kU);
    // An input method's composition is shown, not kept; Backspace then belongs to it.
    EXPECT_TRUE(menu::edit_box_event({platform::EventKind::TextEditing, 0, 0, 0, 0, kA8}));
    const platform::Event back{platform::EventKind::KeyDown, 0, 0x08, 0, 0, {}};
    EXPECT_TRUE(menu::edit_box_event(back));
    EXPECT_EQ(menu::edit_box_text(), "abc" + kU);
    // An empty composition ends the input method's text, so the next Backspace removes the last
    // kept character again.
    EXPECT_TRUE(menu::edit_box_event({platform::EventKind::TextEditing, 0, 0, 0, 0, {}}));
    EXPECT_TRUE(menu::edit_box_event(back));
    EXPECT_EQ(menu::edit_box_text(), "abc");
    // Other keys stay the scripts'; a press outside the box takes the keyboard away.
    EXPECT_FALSE(menu::edit_box_event({platform::EventKind::KeyDown, 0, 0x41, 0, 0, {}}));
    // The box covers x 10..110 and y 20..40. (5, 5) is outside and takes the focus away, and (15,
    // 25) is inside and gives it back.
    menu::edit_box_press(5, 5);
    EXPECT_FALSE(menu::edit_box_focused());
    menu::edit_box_press(15, 25);
    EXPECT_TRUE(menu::edit_box_focused());
    // Closing clears the text, and afterwards typing is not taken.
    menu::edit_box_close();
    EXPECT_EQ(menu::edit_box_text(), "");
    EXPECT_FALSE(menu::edit_box_event(typed));
}

class MessageDialog : public MenuCommands {
protected:
    // Adds MESSAGE_DIALOG and swaps the engine's dialogs for ScriptedDialogs so answers are chosen
    // by the test.
    void SetUp() override {
        MenuCommands::SetUp();
        use_catalogue({kDialog});
        menu::add_dialog_commands();
        auto d = std::make_unique<ScriptedDialogs>();
        dialogs_ = d.get();
        // std::exchange installs the scripted dialogs and returns the engine's own. TearDown puts
        // them back before the base TearDown runs. dialogs_ points into the object the engine now
        // owns, so it is usable only until that swap back.
        kept_ = std::exchange(engine().os->dialogs, std::move(d));
    }
    void TearDown() override {
        engine().os->dialogs = std::move(kept_);
        MenuCommands::TearDown();
    }
    ScriptedDialogs* dialogs_ = nullptr;
    std::unique_ptr<platform::Dialogs> kept_;
};

TEST_F(MessageDialog, TheButtonSetsAnswerTheirNumbers) {
    using platform::Answer;
    using platform::Buttons;
    struct Case {
        const char* buttons;  // the argument that picks the set, nullptr for OK alone
        Buttons expected_set;
        Answer answer;
        std::int64_t result;
    };
    // The result counts the buttons from 1 in the set's order: Ok and Yes are 1, Cancel in
    // OkCancel and No are 2, and Cancel in YesNoCancel is 3. Without a set argument the dialog
    // uses Ok alone.
    const Case cases[] = {
        {nullptr, Buttons::Ok, Answer::Ok, 1},
        {"ok_cancel", Buttons::OkCancel, Answer::Ok, 1},
        {"ok_cancel", Buttons::OkCancel, Answer::Cancel, 2},
        {"yes_no", Buttons::YesNo, Answer::Yes, 1},
        {"yes_no", Buttons::YesNo, Answer::No, 2},
        {"yes_no_cancel", Buttons::YesNoCancel, Answer::No, 2},
        {"yes_no_cancel", Buttons::YesNoCancel, Answer::Cancel, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.buttons ? c.buttons : "ok") + " " + std::to_string(static_cast<int>(c.answer)));
        dialogs_->answer = c.answer;
        Program p;
        std::vector<kbn::Arg> args{arg_text(pos(kDialog, "caption"), "Title"), arg_text(pos(kDialog, "text"), "Sure?"),
                                   arg_expr(pos(kDialog, "result"), "`$1001")};
        if (c.buttons != nullptr) args.push_back(arg_int(pos(kDialog, c.buttons), 1));
        p.add(kDialog, args);
        p.end();
        again();
        ASSERT_EQ(run(p), 0) << log_;
        EXPECT_EQ(dialogs_->asked.buttons, c.expected_set);
        EXPECT_EQ(integer(kInt), c.result);
    }
}

TEST_F(MessageDialog, ARealVariableGetsARealAndAnotherTypeIs101140) {
    dialogs_->answer = platform::Answer::Cancel;
    Program p;
    // Cancel in a yes/no/cancel set is answer 3, stored as 3.0 into the real variable. The same
    // command with a text variable as result fails with 101140.
    p.add(kDialog, {arg_int(pos(kDialog, "yes_no_cancel"), 1), arg_int(pos(kDialog, "default_button"), 3),
                    arg_int(pos(kDialog, "icon"), 2), arg_expr(pos(kDialog, "result"), "`$1003")});
    p.end();
    ASSERT_EQ(run(p), 0) << log_;
    EXPECT_EQ(real(kReal), 3.0);
    EXPECT_EQ(dialogs_->asked.defaultButton, 3);
    EXPECT_EQ(dialogs_->asked.icon, platform::DialogIcon::Question);
    Program t;
    t.add(kDialog, {arg_int(pos(kDialog, "yes_no"), 1), arg_expr(pos(kDialog, "result"), "`$1002")});
    t.end();
    again();
    EXPECT_EQ(run(t), 101140);
}

TEST_F(MessageDialog, TheInputDialogCountsCharactersAndNeverSplitsOne) {
    // "あいう" in Shift-JIS: three two-byte characters.
    const std::string aiu = "\x82\xA0\x82\xA2\x82\xA4";
    dialogs_->text = "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86x";  // あいうx in UTF-8
    Program p;
    // max_length 2 applies both ways. The initial text is shown with only its first two
    // characters, and the typed answer is stored as two two-byte characters, four bytes. result is
    // 1.
    p.add(kDialog, {arg_int(pos(kDialog, "input"), 1), arg_int(pos(kDialog, "max_length"), 2),
                    arg_text(pos(kDialog, "initial"), aiu), arg_expr(pos(kDialog, "input_result"), "`$1002"),
                    arg_expr(pos(kDialog, "result"), "`$1001")});
    p.end();
    ASSERT_EQ(run(p), 0) << log_;
    EXPECT_EQ(text(kText), aiu.substr(0, 4));
    EXPECT_EQ(dialogs_->shownInitial, "\xE3\x81\x82\xE3\x81\x84");
    EXPECT_EQ(integer(kInt), 1);
    EXPECT_EQ(menu::cut_characters("a\x82", 5), "a\x82");  // a lone lead byte at the end stays one character
}

TEST_F(MessageDialog, OffDoesNothing) {
    Program p;
    // With off set, no dialog is shown and the result variable keeps its 0.
    p.add(kDialog, {arg_int(pos(kDialog, "yes_no"), 1), arg_int(pos(kDialog, "off"), 1),
                    arg_expr(pos(kDialog, "result"), "`$1001")});
    p.end();
    ASSERT_EQ(run(p), 0) << log_;
    EXPECT_EQ(integer(kInt), 0);
}

// ---- the notification-area icon on a private session bus ----------------------------

constexpr int kTray = slot_number(Slot::TrayIcon);
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// A dbus-daemon of the test's own (tests/platform/private_bus.h), a connection that
// plays the StatusNotifierWatcher, and the engine's tray on that bus.
class TrayIcon : public MenuCommands {
protected:
    // The test is skipped, not failed, when the private bus cannot start. The tray is created
    // after the tray commands are added, on the bus the test owns.
    void SetUp() override {
        MenuCommands::SetUp();
        std::string reason;
        if (!bus_.start("tray", reason)) GTEST_SKIP() << reason;
        watcher_ = bus_.connect();
        ASSERT_NE(watcher_, nullptr);
        use_catalogue({kTray});
        menu::add_tray_commands();
        engine().os->tray = platform::make_dbus_tray();
    }
    void TearDown() override {
        // engine().os is checked first because TearDown also runs after a skipped SetUp. The
        // watcher connection is closed before the daemon stops.
        if (engine().os != nullptr) engine().os->tray.reset();
        PrivateBus::disconnect(watcher_);
        bus_.stop();
        MenuCommands::TearDown();
    }
    void own_watcher_name() { ASSERT_TRUE(PrivateBus::own(watcher_, kWatcher)); }
    // Save, a separator, a disabled Load and a checked Quit under tray/. The tray command shows
    // the icon with this menu.
    static Program tray_program() {
        Program p;
        item(p, "tray/", "Tray", 1, 0);
        item(p, "tray/save", "Save", 10, 101);
        item(p, "tray/sep", "", 20, 199);
        item(p, "tray/load", "Load", 30, 102, 0);
        item(p, "tray/quit", "Quit", 40, 103, 1, 1);
        p.add(kTray, {arg_int(pos(kTray, "show"), 1), arg_text(pos(kTray, "tooltip"), "Kavrin"),
                      arg_text(pos(kTray, "menu"), "tray/")});
        p.end();
        return p;
    }
    // The service name the engine registered with the watcher (answering the call).
    std::string registration() {
        // Alternates the engine's tray step with up to 4 ms of traffic on the watcher connection,
        // for at most 500 rounds. It returns the string argument of the first
        // RegisterStatusNotifierItem call it sees, or an empty string if none comes. Every popped
        // message is released, matched or not.
        for (int i = 0; i < 500; ++i) {
            menu::tray_step();
            dbus_connection_read_write(watcher_, 4);
            while (DBusMessage* m = dbus_connection_pop_message(watcher_)) {
                std::string service;
                if (dbus_message_is_method_call(m, kWatcher, "RegisterStatusNotifierItem")) {
                    const char* s = nullptr;
                    if (dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID)) service = s;
                }
                dbus_message_unref(m);
                if (!service.empty()) return service;
            }
        }
        return {};
    }
    // A call from the watcher to the engine's item; the engine answers from its frame step.
    DBusMessage* call(DBusMessage* m) {
        // The send takes ownership of the message's last reference here. The loop runs the
        // engine's tray step and dispatches the watcher connection until the reply is complete or
        // 1000 rounds pass. It returns nullptr if the send produced no pending call.
        DBusPendingCall* pending = nullptr;
        EXPECT_TRUE(dbus_connection_send_with_reply(watcher_, m, &pending, 5000));
        dbus_message_unref(m);
        for (int i = 0; i < 1000 && pending != nullptr && !dbus_pending_call_get_completed(pending); ++i) {
            menu::tray_step();
            dbus_connection_read_write_dispatch(watcher_, 2);
        }
        if (pending == nullptr) return nullptr;
        DBusMessage* reply = dbus_pending_call_steal_reply(pending);
        dbus_pending_call_unref(pending);
        return reply;
    }
    // The labels of a dbusmenu layout's children ("-" for a separator), with their ids.
    static void labels(DBusMessageIter& node, std::vector<std::pair<std::string, int>>& out) {
        // node is positioned at a layout struct of id, properties and children, so two nexts reach
        // the children array. Each child is a variant holding its own struct. A label starts as
        // "?". A "type" key sets "-" and a "label" key sets the text, so whichever comes later in
        // the dictionary decides.
        DBusMessageIter st, props, kids;
        dbus_message_iter_recurse(&node, &st);
        dbus_message_iter_next(&st);
        dbus_message_iter_next(&st);
        dbus_message_iter_recurse(&st, &kids);
        for (; dbus_message_iter_get_arg_type(&kids) == DBUS_TYPE_VARIANT; dbus_message_iter_next(&kids)) {
            DBusMessageIter v, child, entry, value;
            dbus_message_iter_recurse(&kids, &v);
            dbus_message_iter_recurse(&v, &child);
            dbus_int32_t id = 0;
            dbus_message_iter_get_basic(&child, &id);
            dbus_message_iter_next(&child);
            dbus_message_iter_recurse(&child, &props);
            std::string label = "?";
            for (; dbus_message_iter_get_arg_type(&props) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&props)) {
                dbus_message_iter_recurse(&props, &entry);
                const char* key = nullptr;
                dbus_message_iter_get_basic(&entry, &key);
                dbus_message_iter_next(&entry);
                dbus_message_iter_recurse(&entry, &value);
                if (std::string_view(key) == "type") label = "-";
                if (std::string_view(key) == "label") {
                    const char* l = nullptr;
                    dbus_message_iter_get_basic(&value, &l);
                    label = l;
                }
            }
            out.emplace_back(label, id);
        }
    }
    DBusMessage* menu_call(const std::string& service, const char* method) {
        // The menu is reached at object path /MenuBar under the com.canonical.dbusmenu interface.
        return dbus_message_new_method_call(service.c_str(), "/MenuBar", "com.canonical.dbusmenu", method);
    }

    PrivateBus bus_;
    DBusConnection* watcher_ = nullptr;
};

TEST_F(TrayIcon, WithoutAWatcherTheCommandSucceedsAndNoHostShowsIt) {
    // Without a watcher on the bus, the tray command still succeeds; the item is simply not
    // watched.
    ASSERT_EQ(run(tray_program()), 0) << log_;
    EXPECT_FALSE(engine().os->tray->watched());
}

// A panel started after the title, and one that restarts, get the item too.
TEST_F(TrayIcon, AWatcherThatAppearsLaterOrRestartsGetsTheItem) {
    ASSERT_EQ(run(tray_program()), 0) << log_;
    EXPECT_FALSE(engine().os->tray->watched());

    own_watcher_name();
    const std::string service = registration();
    EXPECT_FALSE(service.empty());
    EXPECT_TRUE(engine().os->tray->watched());

    // The watcher goes away (its connection closes) and comes back as another connection.
    PrivateBus::disconnect(watcher_);
    // Waits at most 500 steps of 2 ms for the tray to notice that the watcher's name has gone.
    for (int i = 0; i < 500 && engine().os->tray->watched(); ++i) {
        menu::tray_step();
        ::usleep(2000);
    }
    EXPECT_FALSE(engine().os->tray->watched());
    watcher_ = bus_.connect();
    ASSERT_NE(watcher_, nullptr);
    own_watcher_name();
    // The new watcher receives a registration under the same service name as before.
    EXPECT_EQ(registration(), service);
    EXPECT_TRUE(engine().os->tray->watched());
}

TEST_F(TrayIcon, TheItemRegistersListsItsMenuAndAChosenItemReachesMenuCommand) {
    own_watcher_name();
    ASSERT_EQ(run(tray_program()), 0) << log_;
    EXPECT_TRUE(engine().os->tray->watched());
    const std::string service = registration();
    ASSERT_FALSE(service.empty());

    DBusMessage* get = menu_call(service, "GetLayout");
    // Asks for the whole tree from the root: parent 0, depth -1 and an empty list of property
    // names.
    const dbus_int32_t parent = 0, depth = -1;
    const char** none = nullptr;
    dbus_message_append_args(get, DBUS_TYPE_INT32, &parent, DBUS_TYPE_INT32, &depth, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING,
                             &none, 0, DBUS_TYPE_INVALID);
    DBusMessage* layout = call(get);
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(dbus_message_get_type(layout), DBUS_MESSAGE_TYPE_METHOD_RETURN);
    DBusMessageIter it;
    ASSERT_TRUE(dbus_message_iter_init(layout, &it));
    // Skips the first return value to reach the layout struct that labels reads.
    dbus_message_iter_next(&it);
    std::vector<std::pair<std::string, int>> items;
    labels(it, items);
    dbus_message_unref(layout);
    // The four children of tray/ appear in priority order, the separator listed as "-".
    ASSERT_EQ(items.size(), 4u);
    const char* const expected[] = {"Save", "-", "Load", "Quit"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(items[i].first, expected[i]) << i;

    // A click on the disabled Load changes nothing; one on Quit arrives as its command.
    for (const auto& [index, command] : {std::pair{2, 77}, std::pair{3, 103}}) {
        DBusMessage* ev = menu_call(service, "Event");
        DBusMessageIter a, v;
        dbus_message_iter_init_append(ev, &a);
        const dbus_int32_t id = items[static_cast<std::size_t>(index)].second, zero = 0;
        const char* clicked = "clicked";
        const dbus_uint32_t time = 0;
        dbus_message_iter_append_basic(&a, DBUS_TYPE_INT32, &id);
        dbus_message_iter_append_basic(&a, DBUS_TYPE_STRING, &clicked);
        dbus_message_iter_open_container(&a, DBUS_TYPE_VARIANT, "i", &v);
        dbus_message_iter_append_basic(&v, DBUS_TYPE_INT32, &zero);
        dbus_message_iter_close_container(&a, &v);
        dbus_message_iter_append_basic(&a, DBUS_TYPE_UINT32, &time);
        DBusMessage* done = call(ev);
        ASSERT_NE(done, nullptr);
        dbus_message_unref(done);
        // The command reaches menu_command only through a tray step after the reply.
        menu::tray_step();
        EXPECT_EQ(input_state().lastMenuCommand, command) << "item " << index;
    }

    // A host that asks for a context menu gets the engine's popup of the icon's menu.
    DBusMessage* ctx = dbus_message_new_method_call(service.c_str(), "/StatusNotifierItem",
                                                    "org.kde.StatusNotifierItem", "ContextMenu");
    const dbus_int32_t x = 5, y = 6;
    dbus_message_append_args(ctx, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_INVALID);
    DBusMessage* shown = call(ctx);
    ASSERT_NE(shown, nullptr);
    dbus_message_unref(shown);
    menu::tray_step();
    // ContextMenu only requests the tray's popup. After the step, requestTable names the Tray
    // table, and the popup is not opened yet.
    EXPECT_EQ(menu::menu_system().requestTable, static_cast<int>(menu::Table::Tray));
}

}  // namespace
}  // namespace kv::testing
