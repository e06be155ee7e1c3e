// The layer commands run from compiled script sets, with their argument
// positions taken from the command catalogue.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "archive/file_service.h"
#include "command_fixture.h"
#include "graphics/image/image.h"
#include "graphics/layer/compose.h"
#include "graphics/layer/image_ops.h"
#include "graphics/layer/layer_commands.h"
#include "graphics/layer/layer_tree.h"
#include "script/catalogue.h"
#include "shell/file_commands.h"

namespace kv::testing {
namespace {

using layer::find_layer;
using layer::layer_of;

constexpr std::uint16_t kInt = 1001, kText = 1002;

class LayerCommands : public CommandEngine {
protected:
    void SetUp() override {
        CommandEngine::SetUp();
        reset_file_service();
        engine().exeFolder = dir_.string() + "/";
        engine().workFolder = engine().exeFolder;
        const std::vector<CommandDef> defs = catalogue_command_defs();
        for (int slot : {1, 2, 3, 4, 14, 109, 110, 111}) tables_.commands[static_cast<std::size_t>(slot)] = defs[static_cast<std::size_t>(slot)];
        declare(kInt, kTypeInteger, {4});
        declare(kText, kTypeText);
        layer::layer_directory().clear();
        ASSERT_TRUE(layer::create_root_layers(32, 24));
        platform::WindowDesc desc;
        desc.width = 32;
        desc.height = 24;
        ASSERT_TRUE(engine().os->windows->open(0, desc));  // composition draws for open windows
        layer::add_layer_commands();
    }
    void TearDown() override {
        layer::free_layer_tree();
        reset_file_service();
        CommandEngine::TearDown();
    }
    static std::uint8_t pos(int slot, const char* name) {
        const int p = catalogue_argument(slot, name);
        EXPECT_GE(p, 0) << name;
        return static_cast<std::uint8_t>(p);
    }
    static kbn::Arg n(int slot, const char* name, std::int64_t v, std::uint8_t op = 0) {
        return arg_int(pos(slot, name), v, op);
    }
    static kbn::Arg t(int slot, const char* name, std::string_view v) { return arg_text(pos(slot, name), v); }
    // The output argument of LAYER_QUERY naming element e of variable id.
    static kbn::Arg out(std::uint16_t id, std::int64_t e = 0) {
        return arg_expr(pos(4, "result"), "$" + std::to_string(id) + "[ " + std::to_string(e) + " ]", 1);
    }
    // A solid PNG of w x h in the title folder.
    void write_png(const char* name, int w, int h, std::uint32_t bgra) {
        image::Picture p;
        ASSERT_TRUE(p.allocate(w, h).ok());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) p.set_pixel(x, y, bgra);
        p.set_has_alpha((bgra >> 24) != 0xFF);
        ASSERT_TRUE(image::save_image((dir_ / name).string(), p, image::SaveFormat::Png, 1));
    }
    // Ready for another run() in the same test.
    static void next_run() {
        engine().errorReported = false;
        engine().errorDialogShown = false;
        engine().quitRequested = 0;
    }
    static std::uint32_t at(int x, int y) {
        const layer::WindowPicture w = layer::window_picture(0);
        return w.pixels[y * w.width + x];
    }
};

TEST(LayerPaths, NumberIsAppendedBeforeTheClosingSlash) {
    struct Case {
        const char* path;
        bool has;
        std::int64_t number;
        const char* want;
    } cases[] = {{"bg", true, 5, "bg.5"}, {"bg", false, 5, "bg"}, {"ui/", true, -2, "ui.-2/"}, {"a/b", true, 0, "a/b.0"}};
    for (const Case& c : cases) EXPECT_EQ(layer::numbered_path(c.path, c.has, c.number), c.want);
}

TEST_F(LayerCommands, NumberNamesTheLayerAndGivesItsPriorityAndAnEmptyNameGivesTheTransparentPixel) {
    Program p;
    p.add(1, {t(1, "path", "bg"), n(1, "number", 5), t(1, "image", "")});
    p.add(1, {t(1, "path", "fg"), t(1, "image", "")});  // no priority: 100240
    p.end();
    EXPECT_EQ(run(p), 100240) << log_;
    NamedNode* bg = find_layer("bg.5");
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(bg->priority, 5);
    const layer::Layer* l = layer_of(bg);
    EXPECT_EQ(l->width, 1);
    EXPECT_EQ(l->height, 1);
    EXPECT_EQ(l->hasAlpha, 0);
    EXPECT_EQ(l->ownPixels.words()[0], image::kTransparentPixel);
    EXPECT_EQ(find_layer("fg"), nullptr);
}

TEST_F(LayerCommands, AMovedLayerRedrawsBothAreas) {
    write_png("back.png", 32, 24, 0xFF102030u);
    write_png("box.png", 4, 4, 0xFFFF0000u);
    Program p;
    p.add(1, {t(1, "path", "W0/back"), n(1, "priority", 1), t(1, "image", "back")});
    p.add(1, {t(1, "path", "W0/box"), n(1, "priority", 2), t(1, "image", "box"), n(1, "x", 2), n(1, "y", 3)});
    p.add(104, {arg_int(0, 1)});  // a frame: composed
    p.add(1, {t(1, "path", "W0/box"), n(1, "x", 20, 1), n(1, "y", 10, 1)});  // += moves it to (22, 13)
    p.add(104, {arg_int(0, 1)});
    p.end();
    tables_.commands[104].args = {ArgDef{"frames", 0, 0}};
    // Frames: the interpreter, then composition of window 0.
    Program copy = p;
    EngineState& e = engine();
    tables_.scripts = {copy.script};
    ASSERT_TRUE(load());
    for (int f = 0; f < 4 && !e.quitRequested; ++f) {
        do {
            e.rerunRequested = 0;
            run_root_pass();
        } while (e.rerunRequested != 0 && !e.quitRequested);
        ASSERT_TRUE(layer::compose_window(0));
        if (f == 0) {
            EXPECT_EQ(at(3, 4), 0xFFFF0000u);
            EXPECT_EQ(at(23, 14), 0xFF102030u);
        }
        layer::end_frame_reset();
    }
    EXPECT_FALSE(e.errorReported) << e.errorText;
    EXPECT_EQ(at(3, 4), 0xFF102030u);   // the old area shows the background again
    EXPECT_EQ(at(23, 14), 0xFFFF0000u);  // the new one the box
    EXPECT_EQ(at(25, 16), 0xFFFF0000u);
    EXPECT_EQ(at(26, 17), 0xFF102030u);
    const layer::Layer* box = layer_of(find_layer("W0/box"));
    EXPECT_EQ(box->xFine, 2200);
    EXPECT_EQ(box->yFine, 1300);
}

TEST_F(LayerCommands, QuerySelectorsOnASet) {
    Program p;
    p.add(1, {t(1, "path", "W0/ui/"), n(1, "priority", 3), n(1, "width", 8), n(1, "height", 6)});
    p.add(1, {t(1, "path", "W0/ui/a"), n(1, "priority", 1), t(1, "image", ""), n(1, "user1", 7)});
    p.add(1, {t(1, "path", "W0/ui/b"), n(1, "priority", 2), t(1, "image", ""), n(1, "user1", 9), n(1, "user2", 4)});
    p.add(1, {t(1, "path", "W0/ui/c/"), n(1, "priority", 3), n(1, "width", 2), n(1, "height", 2)});
    p.add(4, {t(4, "path", "W0/ui/"), n(4, "child_count", 1), out(kInt, 0)});
    p.add(4, {t(4, "path", "W0/ui/"), n(4, "find_user", 1), n(4, "user1", 9), n(4, "user2", 4), out(kInt, 1)});
    p.add(4, {t(4, "path", "W0/ui/"), n(4, "child_is_set", 1), n(4, "position", 3), out(kInt, 2)});
    p.add(4, {t(4, "path", "W0/ui/"), n(4, "child_name", 1), n(4, "position", 2), arg_expr(pos(4, "result"), "$1002", 1)});
    p.add(4, {t(4, "path", "W0/none"), n(4, "exists", 1), out(kInt, 3)});
    p.end();
    EXPECT_EQ(run(p), 0) << log_;
    EXPECT_EQ(integer(kInt, 0), 3);
    EXPECT_EQ(integer(kInt, 1), 2);
    EXPECT_EQ(integer(kInt, 2), 1);
    EXPECT_EQ(text(kText), "b");
    EXPECT_EQ(integer(kInt, 3), 0);
}

TEST_F(LayerCommands, OptionFlagMakesAMissingLayerAnError) {
    Program p;
    p.add(1, {t(1, "path", "ghost"), n(1, "alpha", 10)});  // ignored
    p.add(14, {n(14, "slot1", 0x101)});
    p.add(1, {t(1, "path", "ghost"), n(1, "alpha", 10)});
    p.end();
    EXPECT_EQ(run(p), 101230) << log_;
    EXPECT_EQ(layer::option_flag(1), 1);
}

TEST_F(LayerCommands, FileOperationWritesALayerImage) {
    write_png("back.png", 5, 3, 0x80102030u);
    auto& c = tables_.commands[kSlotFileOperation];
    c.args.assign(18, ArgDef{"n", 0, 0});
    c.args[0] = ArgDef{"path", 1, 0};
    c.args[10] = ArgDef{"layer", 1, 0};
    bind(kSlotFileOperation, cmd_file_operation);
    Program p;
    p.add(1, {t(1, "path", "bg"), n(1, "number", 2), t(1, "image", "back")});
    p.add(kSlotFileOperation, {arg_text(0, "shot"), arg_text(10, "bg"), arg_int(11, 2)});
    p.add(kSlotFileOperation, {arg_text(0, "none"), arg_text(10, "missing")});
    p.end();
    EXPECT_EQ(run(p), 0) << log_;
    image::Picture back;
    ASSERT_TRUE(image::load_image("shot", back));
    ASSERT_EQ(back.width(), 5);
    ASSERT_EQ(back.height(), 3);
    EXPECT_TRUE(back.has_alpha());
    EXPECT_EQ(back.pixel(4, 2), 0x80102030u);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "none.png"));
}

TEST_F(LayerCommands, AlphaMaskTakesTheBlueChannelAndAMaskOfAnotherSizeEndsTheRun) {
    write_png("pic.png", 4, 2, 0xFF102030u);
    write_png("mask.png", 4, 2, 0xFF0000C0u);  // blue 0xC0
    write_png("small.png", 2, 2, 0xFF0000FFu);
    Program ok;
    ok.add(1, {t(1, "path", "mask"), n(1, "priority", 1), t(1, "image", "mask")});
    ok.add(1, {t(1, "path", "pic"), n(1, "priority", 2), t(1, "image", "pic"), t(1, "alpha_mask", "mask")});
    ok.end();
    EXPECT_EQ(run(ok), 0) << log_;
    const layer::Layer* pic = layer_of(find_layer("pic"));
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->hasAlpha, 1);
    EXPECT_EQ(pic->ownPixels.words()[5], 0xC0102030u);

    next_run();
    Program bad;
    bad.add(1, {t(1, "path", "small"), n(1, "priority", 1), t(1, "image", "small")});
    bad.add(1, {t(1, "path", "pic"), t(1, "alpha_mask", "small")});
    bad.add(1, {t(1, "path", "after"), n(1, "priority", 1), t(1, "image", "")});  // never reached
    bad.end();
    run(bad);
    EXPECT_NE(log_.find("レイヤ画像とマスクレイヤ画像のサイズが異なります。"), std::string::npos) << log_;
    EXPECT_TRUE(engine().quitRequested);
    EXPECT_EQ(find_layer("after"), nullptr);
    EXPECT_EQ(layer_of(find_layer("pic"))->ownPixels.words()[5], 0xC0102030u);  // unchanged
}

TEST_F(LayerCommands, ImageOpCopiesARectangleIntoANewDestination) {
    image::Picture sheet;
    ASSERT_TRUE(sheet.allocate(6, 4).ok());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) sheet.set_pixel(x, y, 0x80000000u | static_cast<std::uint32_t>(y * 16 + x));
    sheet.set_has_alpha(true);
    ASSERT_TRUE(image::save_image((dir_ / "sheet.png").string(), sheet, image::SaveFormat::Png, 1));
    Program p;
    p.add(1, {t(1, "path", "sheet"), n(1, "priority", 1), t(1, "image", "sheet"), n(1, "x", 7), n(1, "user1", 3)});
    // 66: the rectangle (2, 1)-(4, 2) into "cut.1", created with priority 1.
    p.add(2, {t(2, "source", "sheet"), t(2, "dest1", "cut"), n(2, "dest1_number", 1), n(2, "left", 2), n(2, "top", 1),
              n(2, "right", 4), n(2, "bottom", 2), n(2, "copy", 1)});
    // 65: the whole picture (the rectangle clamped to it) with the displayed properties.
    p.add(2, {t(2, "source", "sheet"), t(2, "dest1", "twin"), n(2, "right", 99), n(2, "copy_with_properties", 1)});
    p.add(2, {t(2, "source", "missing"), t(2, "dest1", "never"), n(2, "copy", 1)});  // no source: nothing
    p.end();
    EXPECT_EQ(run(p), 0) << log_;
    NamedNode* cut = find_layer("cut.1");
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->priority, 1);
    const layer::Layer* c = layer_of(cut);
    ASSERT_EQ(c->width, 3);
    ASSERT_EQ(c->height, 2);
    EXPECT_EQ(c->hasAlpha, 1);
    EXPECT_EQ(c->ownPixels.words()[0], 0x80000012u);
    EXPECT_EQ(c->ownPixels.words()[5], 0x80000024u);
    EXPECT_EQ(c->x, 0);  // a plain copy keeps the destination's own properties
    const layer::Layer* twin = layer_of(find_layer("twin"));
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->width, 6);
    EXPECT_EQ(twin->x, 7);
    EXPECT_EQ(twin->userValue1, 3);
    EXPECT_EQ(find_layer("never"), nullptr);
}

TEST_F(LayerCommands, ImageOpRefusals) {
    struct Case {
        const char* what;
        std::vector<kbn::Arg> args;
        ErrorCode code;
    } cases[] = {
        {"a set as destination", {t(2, "source", "src"), t(2, "dest1", "ui/"), n(2, "copy", 1)}, 101291},
        {"copy without destination", {t(2, "source", "src"), n(2, "copy", 1)}, 101296},
        {"an operation not carried out yet", {t(2, "source", "src"), t(2, "dest1", "blurred"), n(2, "blur", 4)}, 109010},
        {"text without the text work", {t(2, "source", "src"), n(2, "font", 1), n(2, "copy", 1)}, 109010},
    };
    for (const Case& c : cases) {
        next_run();
        Program p;
        p.add(1, {t(1, "path", "src"), n(1, "priority", 1), t(1, "image", "")});
        p.add(2, c.args);
        p.end();
        EXPECT_EQ(run(p), c.code) << c.what << "\n" << log_;
        EXPECT_EQ(find_layer("blurred"), nullptr) << c.what;  // refused before anything is made
        layer::free_layer_tree();
        ASSERT_TRUE(layer::create_root_layers(32, 24));
    }
}

TEST_F(LayerCommands, ImageOpReadsASetAsItsComposedPicture) {
    write_png("red.png", 2, 2, 0xFFFF0000u);
    Program p;
    p.add(1, {t(1, "path", "ui/"), n(1, "priority", 1), n(1, "width", 4), n(1, "height", 4)});
    p.add(1, {t(1, "path", "ui/red"), n(1, "priority", 1), t(1, "image", "red"), n(1, "x", 1), n(1, "y", 1)});
    p.add(2, {t(2, "source", "ui/"), t(2, "dest1", "snap"), n(2, "copy", 1)});
    p.end();
    EXPECT_EQ(run(p), 0) << log_;
    const layer::Layer* snap = layer_of(find_layer("snap"));
    ASSERT_NE(snap, nullptr);
    ASSERT_EQ(snap->width, 4);
    EXPECT_EQ(snap->ownPixels.words()[0] >> 24, 0u);        // (0, 0): nothing drawn there
    EXPECT_EQ(snap->ownPixels.words()[5], 0xFFFF0000u);     // (1, 1): the child
}

TEST_F(LayerCommands, CellStripsLoadShowCountAndRelease) {
    image::Picture cells[2];
    ASSERT_TRUE(cells[0].allocate(8, 8).ok());
    ASSERT_TRUE(cells[1].allocate(16, 8).ok());
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) cells[0].set_pixel(x, y, x < 4 ? 0x00000000u : 0xFFFFFFFFu);
        for (int x = 0; x < 16; ++x) cells[1].set_pixel(x, y, 0xFF000000u);
    }
    auto info = [](int e) { return arg_expr(pos(111, "result"), "$1001[ " + std::to_string(e) + " ]", 1); };
    std::vector<std::uint8_t> file;
    const std::uint32_t values[3] = {11, 22, 33};
    ASSERT_TRUE(image::encode_cell_strip(cells, true, values, 95, file));
    {
        std::ofstream o(dir_ / "walk.kcs", std::ios::binary);
        o.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    Program p;
    p.add(1, {t(1, "path", "hero"), n(1, "priority", 1), t(1, "image", "")});
    p.add(109, {t(109, "path", "hero"), t(109, "file", "walk.kcs"), n(109, "cell", 5)});  // clamped to cell 1
    p.add(111, {t(111, "path", "hero"), n(111, "count", 1), info(0)});
    p.add(111, {t(111, "path", "hero"), n(111, "value3", 1), info(1)});
    p.add(109, {t(109, "path", "hero"), n(109, "cell", 0)});
    p.add(110, {t(110, "path", "hero")});
    p.add(111, {t(111, "path", "hero"), n(111, "count", 1), info(2)});
    p.add(109, {t(109, "path", "ghost"), n(109, "cell", 0)});
    p.end();
    EXPECT_EQ(run(p), 101250) << log_;
    EXPECT_EQ(integer(kInt, 0), 2) << log_;
    EXPECT_EQ(integer(kInt, 1), 33);
    EXPECT_EQ(integer(kInt, 2), 0);  // released
    const layer::Layer* hero = layer_of(find_layer("hero"));
    ASSERT_EQ(hero->width, 8);  // cell 0 shown last, the layer resized back to it
    EXPECT_EQ(hero->hasAlpha, 1);
    EXPECT_EQ(hero->ownPixels.words()[0], image::kTransparentPixel);
    EXPECT_GE(hero->ownPixels.words()[7] >> 24, 0xF0u);
    EXPECT_FALSE(hero->cellStrip);
}

}  // namespace
}  // namespace kv::testing
