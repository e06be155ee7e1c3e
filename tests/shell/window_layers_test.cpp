// The window and cursor settings that take layers (the shown set, the window shape,
// the drag handle, the cursor from a layer), taskbar flashing, and LAYER_QUERY's
// pixel under the mouse: compiled programs on a headless engine with window 0 of
// 16 x 8 and the layer tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "../script/command_fixture.h"
#include "core/engine_windows.h"
#include "core/errors.h"
#include "core/input_state.h"
#include "core/title_config.h"
#include "graphics/layer/compose.h"
#include "graphics/commands/layer_commands.h"
#include "graphics/layer/layer_tree.h"
#include "menu/menu.h"
#include "platform/forwarding_windows.h"
#include "script/catalogue.h"
#include "shell/input.h"
#include "shell/present.h"
#include "shell/presentation.h"
#include "shell/user_settings.h"
#include "shell/windows.h"

namespace kv::testing {
namespace {

constexpr std::uint16_t kInts = 1001;
constexpr int kLayerQuery = 4, kCursorSet = 69, kWindowSet = 105;

class WindowLayers : public CommandEngine {
protected:
    void SetUp() override {
        CommandEngine::SetUp();
        const std::vector<CommandDef> defs = catalogue_command_defs();
        for (int slot : {1, kLayerQuery, kCursorSet, kWindowSet})
            tables_.commands[static_cast<std::size_t>(slot)] = defs[static_cast<std::size_t>(slot)];
        declare(kInts, kTypeInteger, {16});
        init_window_records();
        title_config().screenWidth = 16;
        title_config().screenHeight = 8;
        init_display_size();
        ASSERT_TRUE(create_main_window());
        pump_messages();
        layer::layer_directory().clear();
        ASSERT_TRUE(layer::create_root_layers(16, 8));
        layer::add_layer_commands();
        bind(kCursorSet, cmd_cursor_set);
        bind(kWindowSet, cmd_window_set);
    }
    void TearDown() override {
        layer::free_layer_tree();
        CommandEngine::TearDown();
    }
    static kbn::Arg n(int slot, const char* name, std::int64_t v) {
        const int p = catalogue_argument(slot, name);
        EXPECT_GE(p, 0) << name;
        return arg_int(static_cast<std::uint8_t>(p), v);
    }
    static kbn::Arg t(int slot, const char* name, std::string_view v) {
        const int p = catalogue_argument(slot, name);
        EXPECT_GE(p, 0) << name;
        return arg_text(static_cast<std::uint8_t>(p), v);
    }
    // Runs one command as a whole program, from a running engine; the first error
    // code reported, or 0.
    ErrorCode command(int slot, std::vector<kbn::Arg> args) {
        engine().quitRequested = 0;
        error_state().errorReported = false;
        Program p;
        p.add(static_cast<std::uint8_t>(slot), std::move(args));
        p.end();
        return run(p);
    }
    // A plain layer with a w x h image whose pixels `pixel` gives, at (x, y) in its set.
    static NamedNode* image_layer(const char* name, int w, int h, const std::function<std::uint32_t(int, int)>& pixel,
                                  bool has_alpha, std::int64_t x = 0, std::int64_t y = 0) {
        NamedNode* node = layer::create_layer(name, 1);
        EXPECT_NE(node, nullptr) << name;
        std::vector<std::uint32_t> image(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col) image[static_cast<std::size_t>(row * w + col)] = pixel(col, row);
        EXPECT_TRUE(layer::set_layer_image(node, reinterpret_cast<const std::uint8_t*>(image.data()), w, h, has_alpha));
        layer::set_position(node, x, y);
        return node;
    }
    platform::HeadlessView view(int window = 0) { return platform::headless_view(*plat_, window); }
    // Moves the pointer to client pixel (x, y) of window 0 and lets the engine sample it.
    void move_mouse(int x, int y) {
        plat_->windows->post_event({platform::EventKind::MouseMove, 0, 0, x, y, {}});
        pump_messages();
        sampleInput();
    }
    // A left press at the pointer: true when it reached the engine as a press.
    bool press() {
        input_state().keyboard[1] = 0;
        plat_->windows->post_event({platform::EventKind::MouseButtonDown, 0, 1, 0, 0, {}});
        pump_messages();
        return input_state().keyboard[1] != 0;
    }
};

// ---- WINDOW_SET 23: the window shape -------------------------------------------------

TEST_F(WindowLayers, BlackPixelsAreCutOutOfWindow0AndTheRestStays) {
    // Left half opaque black, right half white with alpha 0: alpha does not count.
    image_layer("half", 16, 8, [](int x, int) { return x < 8 ? 0xFF000000u : 0x00FFFFFFu; }, true);
    // A command for another window still shapes window 0.
    ASSERT_EQ(command(kWindowSet, {n(kWindowSet, "window", 2), t(kWindowSet, "title", "sub"), t(kWindowSet, "shape", "half")}),
              0)
        << log_;
    EXPECT_TRUE(view(2).shape.empty());
    platform::HeadlessView v = view();
    ASSERT_EQ(v.shape_width, 16);
    ASSERT_EQ(v.shape_height, 8);
    for (int y = 0; y < 8; ++y)  // the bottom row too
        for (int x = 0; x < 16; ++x) EXPECT_EQ(v.shape[static_cast<std::size_t>(y * 16 + x)], x < 8 ? 0 : 1) << x << "," << y;
    EXPECT_TRUE(engine_windows()[0].repaintPending);

    // An image smaller than the window: what lies outside it is cut away.
    image_layer("small", 4, 2, [](int, int) { return 0xFF010000u; }, false);
    ASSERT_EQ(command(kWindowSet, {t(kWindowSet, "shape", "small")}), 0) << log_;
    v = view();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(v.shape[static_cast<std::size_t>(y * 16 + x)], x < 4 && y < 2 ? 1 : 0);
}

TEST_F(WindowLayers, AShapeOfMoreThan1999RectanglesIsNotApplied) {
    // One row of alternating white and black pixels: one rectangle per white pixel.
    auto stripes = [](int x, int) { return x % 2 == 0 ? 0xFFFFFFFFu : 0xFF000000u; };
    image_layer("r1999", 2 * 1999, 1, stripes, false);
    image_layer("r2000", 2 * 2000, 1, stripes, false);
    ASSERT_EQ(command(kWindowSet, {t(kWindowSet, "shape", "r1999")}), 0) << log_;
    const std::vector<std::uint8_t> accepted = view().shape;
    ASSERT_EQ(accepted.size(), 16u * 8u);
    EXPECT_EQ(accepted[0], 1);
    EXPECT_EQ(accepted[1], 0);
    EXPECT_EQ(accepted[16], 0);  // the image is one row high
    ASSERT_EQ(command(kWindowSet, {t(kWindowSet, "shape", "r2000")}), 0) << log_;
    EXPECT_EQ(view().shape, accepted);  // the window keeps its shape
    EXPECT_EQ(command(kWindowSet, {t(kWindowSet, "shape", "missing")}), 101230);
    EXPECT_EQ(view().shape, accepted);
}

// ---- WINDOW_SET 24: dragging by the handle layer --------------------------------------

TEST_F(WindowLayers, APressOnAColouredPixelOfTheHandleLayerDragsWindow0) {
    NamedNode* ui = layer::create_layer_set("W0/ui/", 12, 6, 1);
    ASSERT_NE(ui, nullptr);
    layer::set_position(ui, 4, 2);
    // At (1, 1) in ui/: its top-left pixel is black, the others red with alpha 0.
    image_layer("W0/ui/grip", 4, 2, [](int x, int y) { return x == 0 && y == 0 ? 0xFF000000u : 0x00FF0000u; }, true, 1, 1);
    ASSERT_EQ(command(kWindowSet, {t(kWindowSet, "drag_handle", "W0/ui/grip")}), 0) << log_;
    // The handle keeps its place when the current layer folder changes.
    layer::layer_directory() = "W0/ui";
    struct Case {
        int x, y;
        bool drag;
    };
    const Case cases[] = {{5, 3, false}, {6, 3, true}, {8, 4, true}, {9, 4, false}, {5, 2, false}, {-1, 3, false}};
    for (const Case& c : cases) EXPECT_EQ(drag_handle_at(c.x, c.y), c.drag) << c.x << "," << c.y;

    // The system asks at the press: a drag is not a press for the scripts.
    move_mouse(6, 3);
    EXPECT_FALSE(press());
    EXPECT_EQ(view().drags, 1);
    move_mouse(5, 3);
    EXPECT_TRUE(press());
    EXPECT_EQ(view().drags, 1);

    // In full screen the client point goes through the letterbox and the scaling:
    // 16 x 8 is shown at 1920 x 960, 60 pixels from the top.
    user_settings().changeResolution = false;
    ASSERT_TRUE(setScreenMode(1));
    pump_messages();
    ASSERT_EQ(presentation().letterboxY, 60);
    move_mouse(6 * 120 + 10, 60 + 3 * 120 + 10);
    EXPECT_FALSE(press());
    EXPECT_EQ(view().drags, 2);
    move_mouse(6 * 120 + 10, 3 * 120 + 10);  // (6, 2): above the handle
    EXPECT_TRUE(press());

    // An empty name ends dragging.
    ASSERT_EQ(command(kWindowSet, {t(kWindowSet, "drag_handle", "")}), 0) << log_;
    move_mouse(6 * 120 + 10, 60 + 3 * 120 + 10);
    EXPECT_TRUE(press());
    EXPECT_EQ(view().drags, 2);
}

// ---- CURSOR_SET 8 to 10: the cursor from a layer --------------------------------------

TEST_F(WindowLayers, TheLayerImageBecomesTheCursorWithItsAlpha) {
    auto pixel = [](int x, int y) { return 0x80000000u | static_cast<std::uint32_t>(0x10 * (y * 3 + x + 1)); };
    image_layer("arrow", 3, 2, pixel, true);
    image_layer("block", 2, 2, [](int, int) { return 0x00123456u; }, false);
    // The hotspot is 16 bit and stays inside the image: 70000 is 4464, kept at row 1.
    ASSERT_EQ(command(kCursorSet, {n(kCursorSet, "hot_x", 1), n(kCursorSet, "hot_y", 70000), t(kCursorSet, "layer", "arrow")}),
              0)
        << log_;
    platform::HeadlessView v = view();
    ASSERT_EQ(v.cursor_width, 3);
    ASSERT_EQ(v.cursor_height, 2);
    EXPECT_EQ(v.cursor_hot_x, 1);
    EXPECT_EQ(v.cursor_hot_y, 1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v.cursor[static_cast<std::size_t>(i)], pixel(i % 3, i / 3));
    // A layer without alpha is drawn opaque, and so is its cursor; no hotspot is (0, 0).
    ASSERT_EQ(command(kCursorSet, {t(kCursorSet, "layer", "block")}), 0) << log_;
    v = view();
    EXPECT_EQ(v.cursor, std::vector<std::uint32_t>(4, 0xFF123456u));
    EXPECT_EQ(v.cursor_hot_x, 0);
    EXPECT_EQ(v.cursor_hot_y, 0);
    // A layer that does not exist leaves the cursor as it is.
    ASSERT_EQ(command(kCursorSet, {t(kCursorSet, "layer", "nothing")}), 0) << log_;
    EXPECT_EQ(view().cursor, v.cursor);
}

// ---- WINDOW_SET 21: the set a window shows ---------------------------------------------

TEST_F(WindowLayers, ASubWindowShowsTheSetItIsGivenAndBlackWhileItIsInvisible) {
    NamedNode* set = layer::create_layer_set("W1/", 8, 4, 1);
    ASSERT_NE(set, nullptr);
    image_layer("W1/fill", 8, 4, [](int, int) { return 0xFF336699u; }, false);
    // The set's name without its closing "/", as window records name their sets.
    ASSERT_EQ(command(kWindowSet, {n(kWindowSet, "window", 1), t(kWindowSet, "title", "sub"), t(kWindowSet, "layer", "W1")}), 0)
        << log_;
    EXPECT_EQ(layer::shown_layer_set(1), set);
    EXPECT_EQ(engine_windows()[1].rootLayer, "W1");
    engine().quitRequested = 0;  // the program has ended; the engine goes on presenting
    ASSERT_TRUE(layer::compose_window(1));
    present_window_layers(1);
    const platform::Picture* pic = platform::headless_picture(*plat_, 1);
    ASSERT_EQ(pic->width, 8);
    ASSERT_EQ(pic->height, 4);
    EXPECT_EQ(pic->pixels, std::vector<std::uint32_t>(32, 0xFF336699u));

    layer::set_visible(set, false);
    present_window_layers(1);
    EXPECT_EQ(pic->width, 132);  // the blank of the 128 x 128 window
    EXPECT_EQ(pic->pixels, std::vector<std::uint32_t>(132 * 128, 0xFF000000u));

    EXPECT_EQ(command(kWindowSet, {n(kWindowSet, "window", 1), t(kWindowSet, "layer", "nowhere")}), 100230);
    EXPECT_EQ(layer::shown_layer_set(1), set);
}

TEST_F(WindowLayers, AnEmptySetCannotBeShown) {
    ASSERT_NE(layer::create_layer_set("box/", 0, 0, 1), nullptr);
    command(kWindowSet, {t(kWindowSet, "layer", "box/")});
    EXPECT_NE(log_.find("0x0"), std::string::npos) << log_;
    EXPECT_EQ(engine().quitRequested, 1);
    EXPECT_EQ(layer::shown_layer_set(0), layer::find_layer("W0/"));
}

// ---- WINDOW_SET 19 and 20: flashing -----------------------------------------------------

TEST_F(WindowLayers, FlashesComeCountTimesAtTheIntervalOfTheVirtualClock) {
    ASSERT_EQ(command(kWindowSet, {n(kWindowSet, "flash", 3), n(kWindowSet, "flash_interval", 100)}), 0) << log_;
    std::vector<int> seen;
    for (int step = 0; step < 6; ++step) {
        seen.push_back(view().flashes);
        clock().sleep_ms(50);
        flash_windows();
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 2, 2, 3, 3}));  // at 0, 100 and 200 ms, then no more

    // Interval 0: the default of 530 ms.
    ASSERT_EQ(command(kWindowSet, {n(kWindowSet, "flash", 2), n(kWindowSet, "flash_interval", 0)}), 0) << log_;
    EXPECT_EQ(view().flashes, 4);
    clock().sleep_ms(529);
    flash_windows();
    EXPECT_EQ(view().flashes, 4);
    clock().sleep_ms(1);
    flash_windows();
    EXPECT_EQ(view().flashes, 5);

    // Count 0 stops the flashes still to come.
    ASSERT_EQ(command(kWindowSet, {n(kWindowSet, "flash", 5), n(kWindowSet, "flash_interval", 10)}), 0) << log_;
    ASSERT_EQ(command(kWindowSet, {n(kWindowSet, "flash", 0)}), 0) << log_;
    clock().sleep_ms(1000);
    flash_windows();
    EXPECT_EQ(view().flashes, 6);
}

// ---- LAYER_QUERY 21 to 23: the pixel under the mouse ---------------------------------------

TEST_F(WindowLayers, TheQueryReadsTheLayerPixelUnderAWindowsMouse) {
    NamedNode* ui = layer::create_layer_set("W0/ui/", 12, 6, 1);
    ASSERT_NE(ui, nullptr);
    layer::set_position(ui, 2, 1);
    const std::uint32_t px[4] = {0xFF112233u, 0x80445566u, 0x00000000u, 0x7F000001u};
    image_layer("W0/ui/dot", 2, 2, [&](int x, int y) { return px[y * 2 + x]; }, true, 3, 2);  // at (5, 3) in W0/
    move_mouse(6, 3);
    ASSERT_EQ(engine_windows()[0].mouseX, 6);
    struct Case {
        const char* selector;
        std::int64_t window;
        std::int64_t x, y;  // replacing the mouse position; INT64_MIN: not given
        std::int64_t want;
    };
    constexpr std::int64_t kMouse = std::numeric_limits<std::int64_t>::min();
    const Case cases[] = {
        {"mouse_colour", 0, kMouse, kMouse, 0x445566},
        {"mouse_alpha", 0, kMouse, kMouse, 0x80},
        {"mouse_pixel", 0, kMouse, kMouse, static_cast<std::int32_t>(0x80445566u)},
        {"mouse_pixel", 0, 5, 3, static_cast<std::int32_t>(0xFF112233u)},  // opaque: negative
        {"mouse_colour", 0, 5, 4, 0},
        {"mouse_alpha", 0, 6, 4, 0x7F},
        {"mouse_pixel", 0, 6, 4, 0x7F000001},
        {"mouse_colour", 0, 7, kMouse, -1},  // right of the image
        {"mouse_alpha", 0, kMouse, 2, -1},   // above it
        {"mouse_colour", 1, kMouse, kMouse, -1},  // window 1 is closed: its mouse reads 0, 0
        {"mouse_colour", 7, kMouse, kMouse, 0x445566},  // another number: the game window
        {"mouse_pixel", 0, std::numeric_limits<std::int64_t>::max(), 3, -1},
    };
    const int result = catalogue_argument(kLayerQuery, "result");
    Program p;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::vector<kbn::Arg> args = {t(kLayerQuery, "path", "W0/ui/dot"), n(kLayerQuery, c.selector, c.window),
                                      arg_expr(static_cast<std::uint8_t>(result),
                                               "$" + std::to_string(kInts) + "[ " + std::to_string(i) + " ]", 1)};
        if (c.x != kMouse) args.push_back(n(kLayerQuery, "px", c.x));
        if (c.y != kMouse) args.push_back(n(kLayerQuery, "py", c.y));
        p.add(kLayerQuery, args);
    }
    p.end();
    ASSERT_EQ(run(p), 0) << log_;
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(integer(kInts, i), cases[i].want) << "case " << i;
}

// Stands in for a backend with popup windows, keeping what reaches them.
class PopupWindowsWatch final : public platform::ForwardingWindows {
public:
    using ForwardingWindows::ForwardingWindows;
    bool has_popups() const override { return true; }
    bool show_popup(int, const platform::Rect& where, const std::uint32_t* bgra) override {
        ++shown;
        last.assign(bgra, bgra + static_cast<std::size_t>(where.width) * static_cast<std::size_t>(where.height));
        return true;
    }
    void close_popups(int) override {}
    int shown = 0;
    std::vector<std::uint32_t> last;
};

// A popup menu in a window of its own is drawn again only when what it shows changes: not
// in every frame, but when the scripts gray an item while it is open.
TEST_F(WindowLayers, APopupWindowIsDrawnAgainWhenAnItemChangesWhileItIsOpen) {
    auto owned = std::make_unique<PopupWindowsWatch>(std::move(plat_->windows));
    PopupWindowsWatch& watch = *owned;
    plat_->windows = std::move(owned);
    menu::reset_menus();
    menu::MenuTable& table = menu::menu_system().tables[static_cast<int>(menu::Table::Popup)];
    table.menus.resize(2);
    table.menus[0].items.push_back(menu::BuiltItem{false, "MENUSET", true, false, 1, 1});
    table.menus[1].items.push_back(menu::BuiltItem{false, "Save", true, false, 101, -1});
    table.menus[1].items.push_back(menu::BuiltItem{false, "Load", true, false, 102, -1});
    menu::menu_system().requestTable = static_cast<int>(menu::Table::Popup);
    menu::show_requested_popup();

    present_window_layers(0);
    ASSERT_EQ(watch.shown, 1);
    const std::vector<std::uint32_t> first = watch.last;
    present_window_layers(0);
    EXPECT_EQ(watch.shown, 1);
    table.menus[1].items[1].enabled = false;
    present_window_layers(0);
    EXPECT_EQ(watch.shown, 2);
    EXPECT_EQ(watch.last.size(), first.size());
    menu::reset_menus();
}

}  // namespace
}  // namespace kv::testing
