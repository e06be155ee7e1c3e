// The layer commands run from compiled script sets, with their argument
// positions taken from the command catalogue.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "archive/file_service.h"
#include "command_fixture.h"
#include "graphics/image/image.h"
#include "graphics/layer/compose.h"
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
        for (int slot : {1, 3, 4, 14}) tables_.commands[static_cast<std::size_t>(slot)] = defs[static_cast<std::size_t>(slot)];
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

}  // namespace
}  // namespace kv::testing
