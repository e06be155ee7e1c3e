// The layer commands run from compiled script sets, with their argument
// positions taken from the command catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "archive/file_service.h"
#include "command_fixture.h"
#include "core/errors.h"
#include "core/process.h"
#include "core/title_config.h"
#include "graphics/commands/load_image.h"
#include "graphics/image/image.h"
#include "graphics/layer/compose.h"
#include "graphics/commands/image_filters.h"
#include "graphics/commands/image_ops.h"
#include "graphics/commands/layer_commands.h"
#include "graphics/layer/layer_tree.h"
#include "script/catalogue.h"
#include "script/runtime.h"
#include "shell/file_commands.h"

namespace kv::testing {
namespace {

// Catalogue slot of the file operation command, computed once so the same number feeds
// use_catalogue, bind and every p.add of that command.
constexpr int kSlotFileOperation = slot_number(Slot::FileOperation);

using layer::find_layer;
using layer::layer_of;

// Variable ids for the script-side variables; the tests also spell them literally as "$1001" and
// "$1002" in expressions, so these values and those strings must stay equal.
constexpr std::uint16_t kInt = 1001, kText = 1002;

// Each test starts from the same state: a temporary title folder, root layers of 32 x 24, window 0
// open at that size and the layer commands registered. TearDown frees the tree so the next test
// starts empty.
class LayerCommands : public CommandEngine {
protected:
    void SetUp() override {
        CommandEngine::SetUp();
        // Reset before the folders are pointed at dir_, so no file source set by an earlier test
        // can answer a lookup.
        reset_file_service();
        // The trailing slash matters because names are appended to this folder. write_png saves
        // straight into dir_, which the work folder below also points at.
        process().exeFolder = dir_.string() + "/";
        file_sources().workFolder = process().exeFolder;
        // Only the slots the tests run are copied in, each at its own slot number. Indexing
        // defs[111] means the catalogue must hold more than 111 entries.
        const std::vector<CommandDef> defs = catalogue_command_defs();
        for (int slot : {1, 2, 3, 4, 14, 109, 110, 111}) tables_.commands[static_cast<std::size_t>(slot)] = defs[static_cast<std::size_t>(slot)];
        // kInt is declared with {4}; the tests write its elements 0 through 3, and element 3 is
        // the one the error cases expect to stay 0.
        declare(kInt, kTypeInteger, {4});
        declare(kText, kTypeText);
        // Cleared before the roots are made, so a name left over from a previous test cannot
        // resolve.
        layer::layer_directory().clear();
        // The same 32 x 24 as the window opened below, so the root layers and window_picture(0)
        // cover the same pixels.
        ASSERT_TRUE(layer::create_root_layers(32, 24));
        platform::WindowDesc desc;
        desc.width = 32;
        desc.height = 24;
        ASSERT_TRUE(engine().os->windows->open(0, desc));  // composition draws for open windows
        // Registered last, after the tree and the window exist.
        layer::add_layer_commands();
    }
    void TearDown() override {
        // Freed before the file service is reset, the reverse of SetUp's order.
        layer::free_layer_tree();
        reset_file_service();
        CommandEngine::TearDown();
    }
    // Turns an argument name of a catalogue slot into its position. An unknown name fails the test
    // with the name printed.
    static std::uint8_t pos(int slot, const char* name) {
        const int p = catalogue_argument(slot, name);
        EXPECT_GE(p, 0) << name;
        return static_cast<std::uint8_t>(p);
    }
    // Integer argument by name. op chooses how the value combines with the layer's current one:
    // the tests use 0 to set, 1 to add and 4 to divide.
    static kbn::Arg n(int slot, const char* name, std::int64_t v, std::uint8_t op = 0) {
        return arg_int(pos(slot, name), v, op);
    }
    // Text argument by name, found through the same lookup as n.
    static kbn::Arg t(int slot, const char* name, std::string_view v) { return arg_text(pos(slot, name), v); }
    // The output argument of LAYER_QUERY naming element e of variable id.
    static kbn::Arg out(std::uint16_t id, std::int64_t e = 0) {
        // For id 1001 and e 2 the expression is "$1001[ 2 ]", the element that integer(kInt, 2)
        // reads back after the run.
        return arg_expr(pos(4, "result"), '$' + std::to_string(id) + "[ " + std::to_string(e) + " ]", 1);
    }
    // A solid PNG of w x h in the title folder.
    void write_png(const char* name, int w, int h, std::uint32_t bgra) {
        // Filled pixel by pixel, so the saved file holds exactly w x h copies of bgra.
        image::Picture p;
        ASSERT_TRUE(p.allocate(w, h).ok());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) p.set_pixel(x, y, bgra);
        // Alpha is marked only when the top byte is below 0xFF: 0xFF102030 saves opaque, while
        // 0x80102030 keeps its alpha.
        p.set_has_alpha((bgra >> 24) != 0xFF);
        // Saved under dir_, the work folder, so scripts name the file without its extension, as
        // "back" for back.png.
        ASSERT_TRUE(image::save_image((dir_ / name).string(), p, image::SaveFormat::Png, 1));
    }
    // Ready for another run() in the same test.
    static void next_run() {
        // A reported error leaves these flags and a quit request set; without clearing them, a
        // second run() in the same test would start already stopped.
        error_state().errorReported = false;
        error_state().errorDialogShown = false;
        engine().quitRequested = 0;
    }
    // Pixel (x, y) of window 0's composed picture in row order: (3, 4) in the 32-wide window is
    // word 4 * 32 + 3 = 131.
    static std::uint32_t at(int x, int y) {
        const layer::WindowPicture w = layer::window_picture(0);
        return w.pixels[y * w.width + x];
    }
};

// numbered_path adds ".number" to the last name, before a trailing slash when there is one; with
// has false the path comes back unchanged.
TEST(LayerPaths, NumberIsAppendedBeforeTheClosingSlash) {
    struct Case {
        const char* path;
        bool has;
        std::int64_t number;
        const char* want;
    } cases[] = {{"bg", true, 5, "bg.5"}, {"bg", false, 5, "bg"}, {"ui/", true, -2, "ui.-2/"}, {"a/b", true, 0, "a/b.0"}};
    // Only a final slash moves the number: "a/b" becomes "a/b.0" with its inner slash untouched,
    // and a negative number keeps its sign, as in "ui.-2/".
    for (const Case& c : cases) EXPECT_EQ(layer::numbered_path(c.path, c.has, c.number), c.want);
}

// The number both names and orders the layer. The second instruction has neither a number nor a
// priority, so it stops the run with its code before "fg" exists.
TEST_F(LayerCommands, NumberNamesTheLayerAndGivesItsPriorityAndAnEmptyNameGivesTheTransparentPixel) {
    Program p;
    // Path "bg" with number 5 makes the layer "bg.5" at priority 5.
    p.add(1, {t(1, "path", "bg"), n(1, "number", 5), t(1, "image", "")});
    p.add(1, {t(1, "path", "fg"), t(1, "image", "")});  // no priority: 100240
    p.end();
    // run returns the error code of the instruction that stopped it, and 0 when none did.
    EXPECT_EQ(run(p), 100240) << log_;
    NamedNode* bg = find_layer("bg.5");
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(bg->priority, 5);
    const layer::Layer* l = layer_of(bg);
    EXPECT_EQ(l->width, 1);
    EXPECT_EQ(l->height, 1);
    // An empty image name gives a 1 x 1 picture whose only pixel is kTransparentPixel, yet
    // hasAlpha stays 0.
    EXPECT_EQ(l->hasAlpha, 0);
    EXPECT_EQ(l->ownPixels.words()[0], image::kTransparentPixel);
    // Refused before anything was made.
    EXPECT_EQ(find_layer("fg"), nullptr);
}

// A decoded picture becomes the layer's image without a copy; whatever the decoder left after
// the pixels, the spare row reads as zero. A set takes no picture and leaves it as it was.
TEST_F(LayerCommands, ADecodedPictureIsTakenOverWithoutACopy) {
    NamedNode* plain = layer::create_layer("plain", 1);
    ASSERT_NE(plain, nullptr);
    image::Picture pic;
    // Third argument false. The memset below relies on buffer_size() covering the spare row after
    // the 3 x 2 pixels.
    ASSERT_TRUE(pic.allocate(3, 2, false).ok());
    std::memset(pic.pixels(), 0xAB, pic.buffer_size());  // pixels and the spare row
    pic.set_has_alpha(true);
    // Kept to show later that the layer holds this same buffer rather than a copy.
    const std::uint8_t* bytes = pic.pixels();

    // A set, made with a trailing slash; a set takes no picture.
    NamedNode* set = layer::create_layer_set("set/", 4, 4, 2);
    ASSERT_NE(set, nullptr);
    // Refused, and pic still owns its buffer at the same address.
    EXPECT_FALSE(layer::set_layer_picture(set, pic));
    EXPECT_EQ(pic.pixels(), bytes);

    ASSERT_TRUE(layer::set_layer_picture(plain, pic));
    // Taking the picture empties pic, so the buffer now belongs to the layer alone.
    EXPECT_TRUE(pic.empty());
    const layer::Layer* l = layer_of(plain);
    EXPECT_EQ(l->ownPixels.data(), bytes);
    EXPECT_EQ(l->width, 3);
    EXPECT_EQ(l->height, 2);
    EXPECT_EQ(l->hasAlpha, 1);
    // Word 5 is the last of 3 x 2 = 6 pixels and still carries the memset pattern.
    EXPECT_EQ(l->ownPixels.words()[5], 0xABABABABu);
    // Words 6 to 9 are a spare row of width 3 plus one word, so the bound is 6 + 3 + 1 = 10. All
    // of them read zero although memset filled them.
    for (int i = 6; i < 6 + 3 + 1; ++i) EXPECT_EQ(l->ownPixels.words()[i], 0u) << i;
}

// The background covers the window. The 4 x 4 red box starts at (2, 3), is composed once, then
// moves by += to (22, 13) and is composed again.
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
    // Slot 104 is the only catalogue entry needed beyond those SetUp copies.
    use_catalogue({104});
    // Frames: the interpreter, then composition of window 0.
    Program copy = p;
    EngineState& e = engine();
    // The program's script becomes the only loaded script; load() must succeed before
    // run_root_pass is called.
    tables_.scripts = {copy.script};
    ASSERT_TRUE(load());
    // At most 4 frames, fewer once the script sets quitRequested.
    for (int f = 0; f < 4 && !e.quitRequested; ++f) {
        // Root passes repeat within one frame for as long as the interpreter asks for a rerun and
        // no quit is pending.
        do {
            script_runtime().rerunRequested = 0;
            run_root_pass();
        } while (script_runtime().rerunRequested != 0 && !e.quitRequested);
        // Window 0 is composed after every frame, so the test sees both the first picture and the
        // one after the move.
        ASSERT_TRUE(layer::compose_window(0));
        // After the first frame the box covers (2, 3) to (5, 6), so (3, 4) is red and (23, 14) is
        // still background.
        if (f == 0) {
            EXPECT_EQ(at(3, 4), 0xFFFF0000u);
            EXPECT_EQ(at(23, 14), 0xFF102030u);
        }
        // Called after each composition, closing the frame before the next pass.
        layer::end_frame_reset();
    }
    EXPECT_FALSE(error_state().errorReported) << error_state().errorText;
    EXPECT_EQ(at(3, 4), 0xFF102030u);   // the old area shows the background again
    EXPECT_EQ(at(23, 14), 0xFFFF0000u);  // the new one the box
    // The moved box spans x 22..25 and y 13..16: (25, 16) is its last pixel and (26, 17) the first
    // one outside.
    EXPECT_EQ(at(25, 16), 0xFFFF0000u);
    EXPECT_EQ(at(26, 17), 0xFF102030u);
    const layer::Layer* box = layer_of(find_layer("W0/box"));
    // Positions are also kept in hundredths: x 22 is 2200 and y 13 is 1300.
    EXPECT_EQ(box->xFine, 2200);
    EXPECT_EQ(box->yFine, 1300);
}

// A set holding a (priority 1), b (2) and the set c/ (3), queried through slot 4 into elements of
// kInt and into kText.
TEST_F(LayerCommands, QuerySelectorsOnASet) {
    Program p;
    p.add(1, {t(1, "path", "W0/ui/"), n(1, "priority", 3), n(1, "width", 8), n(1, "height", 6)});
    p.add(1, {t(1, "path", "W0/ui/a"), n(1, "priority", 1), t(1, "image", ""), n(1, "user1", 7)});
    p.add(1, {t(1, "path", "W0/ui/b"), n(1, "priority", 2), t(1, "image", ""), n(1, "user1", 9), n(1, "user2", 4)});
    p.add(1, {t(1, "path", "W0/ui/c/"), n(1, "priority", 3), n(1, "width", 2), n(1, "height", 2)});
    // Three children, so element 0 becomes 3.
    p.add(4, {t(4, "path", "W0/ui/"), n(4, "child_count", 1), out(kInt, 0)});
    // Positions count from the top child (highest priority, drawn last): c/, b, a.
    p.add(4, {t(4, "path", "W0/ui/"), n(4, "find_user", 1), n(4, "user1", 7), out(kInt, 1)});
    // Position 1 is c/, which is a set, so element 2 becomes 1.
    p.add(4, {t(4, "path", "W0/ui/"), n(4, "child_is_set", 1), n(4, "position", 1), out(kInt, 2)});
    // Position 3 is a; its name goes into the text variable $1002.
    p.add(4, {t(4, "path", "W0/ui/"), n(4, "child_name", 1), n(4, "position", 3), arg_expr(pos(4, "result"), "$1002", 1)});
    // A path that does not exist gives 0 rather than an error, so the run still returns 0.
    p.add(4, {t(4, "path", "W0/none"), n(4, "exists", 1), out(kInt, 3)});
    p.end();
    EXPECT_EQ(run(p), 0) << log_;
    EXPECT_EQ(integer(kInt, 0), 3);
    // a holds user1 7 and is third from the top.
    EXPECT_EQ(integer(kInt, 1), 3);
    EXPECT_EQ(integer(kInt, 2), 1);
    EXPECT_EQ(text(kText), "a");
    EXPECT_EQ(integer(kInt, 3), 0);

    // The search starts at `position`, also counted from the top; user2 narrows it.
    next_run();
    Program q;
    // Searching from position 2, b matches both user1 9 and user2 4, so element 0 becomes 2.
    q.add(4, {t(4, "path", "W0/ui/"), n(4, "find_user", 1), n(4, "user1", 9), n(4, "user2", 4), n(4, "position", 2),
              out(kInt, 0)});
    // From position 3 only a remains, and its user1 is 7: no match gives 0.
    q.add(4, {t(4, "path", "W0/ui/"), n(4, "find_user", 1), n(4, "user1", 9), n(4, "position", 3), out(kInt, 1)});
    // Position 3 is a, a plain layer, so 0.
    q.add(4, {t(4, "path", "W0/ui/"), n(4, "child_is_set", 1), n(4, "position", 3), out(kInt, 2)});
    q.end();
    EXPECT_EQ(run(q), 0) << log_;
    EXPECT_EQ(integer(kInt, 0), 2);
    EXPECT_EQ(integer(kInt, 1), 0);
    EXPECT_EQ(integer(kInt, 2), 0);
}

// Every error a layer command reports ends the run: the instruction after it never runs.
TEST_F(LayerCommands, ReportedErrorsStopTheRun) {
    // four is 4 x 4 and two is 2 x 2; the mask case needs two layers of different sizes.
    write_png("four.png", 4, 4, 0xFF00FF00u);
    write_png("two.png", 2, 2, 0xFF0000FFu);
    using Steps = std::function<void(Program&)>;
    // One case per error: a label for the trace, the instructions that trigger it and the code run
    // must return.
    struct Case {
        const char* what;
        Steps steps;
        ErrorCode code;
    } cases[] = {
        {"new layer without priority", [](Program& p) { p.add(1, {t(1, "path", "fg"), t(1, "image", "")}); }, 100240},
        {"image for a set",
         [](Program& p) {
             // A set path that is also given an image argument.
             p.add(1, {t(1, "path", "W0/ui/"), n(1, "priority", 1), n(1, "width", 4), n(1, "height", 4),
                       t(1, "image", "")});
         },
         101280},
        {"image for an existing set",
         [](Program& p) {
             // The set exists already when the second instruction shares an image into it, and the
             // code is the same as giving a new set an image.
             p.add(1, {t(1, "path", "W0/ui/"), n(1, "priority", 1), n(1, "width", 4), n(1, "height", 4)});
             p.add(1, {t(1, "path", "W0/ui/"), t(1, "share", "W0/ui/")});
         },
         101280},
        {"width without height",
         [](Program& p) {
             // A width without a height. Width 0 and width -5 below return the same code.
             p.add(1, {t(1, "path", "bg"), n(1, "priority", 1), t(1, "image", "four"), n(1, "width", 4)});
         },
         100243},
        {"width 0", [](Program& p) {
             p.add(1, {t(1, "path", "bg"), n(1, "priority", 1), t(1, "image", "four"), n(1, "width", 0), n(1, "height", 4)});
         },
         100243},
        {"width -5", [](Program& p) {
             p.add(1, {t(1, "path", "bg"), n(1, "priority", 1), t(1, "image", "four"), n(1, "width", -5), n(1, "height", 4)});
         },
         100243},
        {"height 8193", [](Program& p) {
             // A side of 8193 gets a different code from the width and height rules above; 9000 x
             // 9000 below returns that code too.
             p.add(1, {t(1, "path", "bg"), n(1, "priority", 1), t(1, "image", "four"), n(1, "width", 4), n(1, "height", 8193)});
         },
         100010},
        {"9000 x 9000", [](Program& p) {
             p.add(1, {t(1, "path", "bg"), n(1, "priority", 1), t(1, "image", "four"), n(1, "width", 9000),
                       n(1, "height", 9000)});
         },
         100010},
        {"shared record missing",
         [](Program& p) { p.add(1, {t(1, "path", "bg"), n(1, "priority", 1), t(1, "share", "ghost")}); }, 101250},
        {"option flag 1",
         [](Program& p) {
             // With this slot 14 instruction first, the missing "ghost" is an error;
             // OptionFlagMakesAMissingLayerAnError runs the same ghost instruction without it and
             // gets no error.
             p.add(14, {n(14, "slot1", 1)});
             p.add(1, {t(1, "path", "ghost"), n(1, "alpha", 10)});
         },
         101230},
        {"colour_at without coordinates",
         [](Program& p) {
             p.add(1, {t(1, "path", "bg"), n(1, "priority", 1), t(1, "image", "four")});
             // colour_at is given px but no py, and is refused.
             p.add(4, {t(4, "path", "bg"), n(4, "colour_at", 1), n(4, "px", 1), out(kInt, 0)});
         },
         101295},
        {"rule layer of another size at composition",
         [](Program& p) {
             // rule is 2 x 2 while a, which uses it as a mask, is 4 x 4. The mismatch is found
             // only when the set is composed, which the last instruction forces.
             p.add(1, {t(1, "path", "rule"), n(1, "priority", 1), t(1, "image", "two")});
             p.add(1, {t(1, "path", "W0/s/"), n(1, "priority", 1), n(1, "width", 8), n(1, "height", 8)});
             p.add(1, {t(1, "path", "W0/s/a"), n(1, "priority", 1), t(1, "image", "four"), t(1, "mask", "rule"),
                       n(1, "mask_progress", 128)});
             p.add(1, {t(1, "path", "W0/s/"), n(1, "width", 9)});  // composed again at once
         },
         100310},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh tree, default option flags and cleared error state, so
        // layers or flags from one case cannot decide another case's result.
        layer::free_layer_tree();
        ASSERT_TRUE(layer::create_root_layers(32, 24));
        layer::reset_option_flags();
        next_run();
        Program p;
        c.steps(p);
        // This runs only if the error failed to end the run; element 3 is checked to stay 0.
        p.assign("$1001[ 3 ]", "77");  // must never run
        p.end();
        EXPECT_EQ(run(p), c.code) << log_;
        // Ending the run also leaves a quit request.
        EXPECT_NE(engine().quitRequested, 0);
        EXPECT_EQ(integer(kInt, 3), 0) << log_;
        // The two size cases must also log this message text.
        if (c.code == 100010) {
            EXPECT_NE(log_.find("ＣＧサイズが大きすぎます。"), std::string::npos) << log_;
        }
    }
}

// A missing image keeps the 1 x 1 picture and leaves one line naming it and the script
// position: on stderr headless, in the debug log with the debug switch on.
TEST_F(LayerCommands, AMissingImageLeavesOneLine) {
    // The expected line: the script file and line, then the image name.
    const std::string note = "main.txt:2: image [misspelt] not found; a 1 x 1 picture stands in";
    // With headless true the note goes to stderr, captured in log_; with false, debugMode is on
    // and the note must land in debuglog.txt instead.
    for (bool headless : {true, false}) {
        SCOPED_TRACE(headless ? "headless" : "debug switch");
        layer::free_layer_tree();
        ASSERT_TRUE(layer::create_root_layers(32, 24));
        // Removed first, so a line written during the previous pass cannot satisfy this one.
        std::filesystem::remove(dir_ / "debuglog.txt");
        next_run();
        engine().headless = headless;
        title_config().debugMode = !headless;
        // Reset so that this pass starts its own debug log.
        error_state().debugLogStarted = false;
        Program p;
        p.add(1, {t(1, "path", "ok"), n(1, "priority", 1), t(1, "image", "")});  // no name, no line
        // The second instruction, which is why the note names main.txt:2.
        p.add(1, {t(1, "path", "bg"), n(1, "priority", 1), t(1, "image", "misspelt")});
        p.end();
        EXPECT_EQ(run(p), 0) << log_;
        EXPECT_EQ(layer_of(find_layer("bg"))->width, 1);
        std::ifstream in(dir_ / "debuglog.txt");
        // Reads the whole file. When no log was written the stream fails to open and logged stays
        // empty.
        const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (headless) {
            // Headless: exactly one line, prefixed "note: ", and nothing in the file.
            EXPECT_EQ(log_, "note: " + note + "\n");
            EXPECT_EQ(logged, "");
        } else {
            EXPECT_EQ(log_, "");
            EXPECT_NE(logged.find(note + "\n"), std::string::npos) << logged;
        }
    }
    // Restored because engine() and title_config() are shared by every later test.
    engine().headless = true;
    title_config().debugMode = false;
}

// op 4 divides by the value. A zero divisor leaves alpha 100 and x 7 as they were and is not an
// error.
TEST_F(LayerCommands, DivisionByZeroLeavesTheValue) {
    Program p;
    p.add(1, {t(1, "path", "bg"), n(1, "priority", 1), t(1, "image", ""), n(1, "alpha", 100), n(1, "x", 7)});
    p.add(1, {t(1, "path", "bg"), n(1, "alpha", 0, 4), n(1, "x", 0, 4)});
    p.end();
    EXPECT_EQ(run(p), 0) << log_;
    NamedNode* bg = find_layer("bg");
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(layer_of(bg)->alpha, 100);
    EXPECT_EQ(layer_of(bg)->x, 7);
}

TEST_F(LayerCommands, OptionFlagMakesAMissingLayerAnError) {
    Program p;
    // Without the option flag a missing layer is skipped silently.
    p.add(1, {t(1, "path", "ghost"), n(1, "alpha", 10)});  // ignored
    // After this instruction option_flag(1) reads 1.
    p.add(14, {n(14, "slot1", 0x101)});
    p.add(1, {t(1, "path", "ghost"), n(1, "alpha", 10)});
    p.end();
    // The same missing-layer instruction now stops the run.
    EXPECT_EQ(run(p), 101230) << log_;
    EXPECT_EQ(layer::option_flag(1), 1);
}

// Slot 1 loads back.png into "bg.2". The file operation writes that layer's picture as "shot",
// then asks for a layer that does not exist.
TEST_F(LayerCommands, FileOperationWritesALayerImage) {
    // Alpha 0x80, so the written file must keep its alpha.
    write_png("back.png", 5, 3, 0x80102030u);
    use_catalogue({kSlotFileOperation});
    bind(kSlotFileOperation, cmd_file_operation);
    Program p;
    p.add(1, {t(1, "path", "bg"), n(1, "number", 2), t(1, "image", "back")});
    // Argument 0 is the output name, 10 the layer path and 11 its number: "bg" with 2 names
    // "bg.2".
    p.add(kSlotFileOperation, {arg_text(0, "shot"), arg_text(10, "bg"), arg_int(11, 2)});
    // A missing layer writes no file and is not an error, so the run still returns 0.
    p.add(kSlotFileOperation, {arg_text(0, "none"), arg_text(10, "missing")});
    p.end();
    EXPECT_EQ(run(p), 0) << log_;
    image::Picture back;
    // Read back by the bare name the command was given.
    ASSERT_TRUE(image::load_image("shot", back));
    ASSERT_EQ(back.width(), 5);
    ASSERT_EQ(back.height(), 3);
    EXPECT_TRUE(back.has_alpha());
    // The last pixel survives the round trip unchanged, alpha included.
    EXPECT_EQ(back.pixel(4, 2), 0x80102030u);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "none.png"));
}

// The mask layer's blue byte becomes pic's alpha. A mask of another size is reported, ends the run
// and leaves pic as it was.
TEST_F(LayerCommands, AlphaMaskTakesTheBlueChannelAndAMaskOfAnotherSizeEndsTheRun) {
    write_png("pic.png", 4, 2, 0xFF102030u);
    write_png("mask.png", 4, 2, 0xFF0000C0u);  // blue 0xC0
    write_png("small.png", 2, 2, 0xFF0000FFu);
    Program ok;
    // The mask is itself a layer, here opaque with blue 0xC0.
    ok.add(1, {t(1, "path", "mask"), n(1, "priority", 1), t(1, "image", "mask")});
    ok.add(1, {t(1, "path", "pic"), n(1, "priority", 2), t(1, "image", "pic"), t(1, "alpha_mask", "mask")});
    ok.end();
    EXPECT_EQ(run(ok), 0) << log_;
    const layer::Layer* pic = layer_of(find_layer("pic"));
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->hasAlpha, 1);
    // Pixel 5 keeps its colour 0x102030 and takes alpha 0xC0 from the mask's blue byte.
    EXPECT_EQ(pic->ownPixels.words()[5], 0xC0102030u);

    next_run();
    Program bad;
    // small is 2 x 2 while pic is 4 x 2.
    bad.add(1, {t(1, "path", "small"), n(1, "priority", 1), t(1, "image", "small")});
    bad.add(1, {t(1, "path", "pic"), t(1, "alpha_mask", "small")});
    bad.add(1, {t(1, "path", "after"), n(1, "priority", 1), t(1, "image", "")});  // never reached
    bad.end();
    // The return code is not checked here; the logged message, the quit request and the unchanged
    // layers are.
    run(bad);
    EXPECT_NE(log_.find("レイヤ画像とマスクレイヤ画像のサイズが異なります。"), std::string::npos) << log_;
    EXPECT_TRUE(engine().quitRequested);
    EXPECT_EQ(find_layer("after"), nullptr);
    EXPECT_EQ(layer_of(find_layer("pic"))->ownPixels.words()[5], 0xC0102030u);  // unchanged
}

TEST_F(LayerCommands, ImageOpCopiesARectangleIntoANewDestination) {
    image::Picture sheet;
    // A 6 x 4 sheet whose pixel (x, y) holds y * 16 + x in its low byte, so its hex digits read
    // row then column: 0x12 is (2, 1).
    ASSERT_TRUE(sheet.allocate(6, 4).ok());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) sheet.set_pixel(x, y, 0x80000000u | static_cast<std::uint32_t>(y * 16 + x));
    sheet.set_has_alpha(true);
    ASSERT_TRUE(image::save_image((dir_ / "sheet.png").string(), sheet, image::SaveFormat::Png, 1));
    Program p;
    // x 7 and user1 3 are properties that the copy with properties must carry over to the twin.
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
    // dest1_number gives both the name suffix ".1" and the new layer's priority.
    EXPECT_EQ(cut->priority, 1);
    const layer::Layer* c = layer_of(cut);
    // The rectangle (2, 1)-(4, 2) includes both ends: 3 columns by 2 rows.
    ASSERT_EQ(c->width, 3);
    ASSERT_EQ(c->height, 2);
    EXPECT_EQ(c->hasAlpha, 1);
    // Word 0 is source (2, 1), and word 5 is source (4, 2).
    EXPECT_EQ(c->ownPixels.words()[0], 0x80000012u);
    EXPECT_EQ(c->ownPixels.words()[5], 0x80000024u);
    EXPECT_EQ(c->x, 0);  // a plain copy keeps the destination's own properties
    const layer::Layer* twin = layer_of(find_layer("twin"));
    ASSERT_NE(twin, nullptr);
    // right 99 is clamped to the sheet's width of 6.
    EXPECT_EQ(twin->width, 6);
    EXPECT_EQ(twin->x, 7);
    EXPECT_EQ(twin->userValue1, 3);
    EXPECT_EQ(find_layer("never"), nullptr);
}

// Each case is refused with its code before anything is made, including "blurred", which one case
// names as dest1.
TEST_F(LayerCommands, ImageOpRefusals) {
    struct Case {
        const char* what;
        std::vector<kbn::Arg> args;
        ErrorCode code;
    } cases[] = {
        {"a set as destination", {t(2, "source", "src"), t(2, "dest1", "ui/"), n(2, "copy", 1)}, 101291},
        {"a set as second destination",
         {t(2, "source", "src"), t(2, "dest1", "blurred"), t(2, "dest2", "ui/"), n(2, "copy", 1)},
         101291},
        {"copy without destination", {t(2, "source", "src"), n(2, "copy", 1)}, 101296},
        {"text without the text work", {t(2, "source", "src"), n(2, "font", 1), n(2, "copy", 1)}, 109010},
    };
    for (const Case& c : cases) {
        next_run();
        Program p;
        // The source is a plain 1 x 1 layer in every case; only the op arguments differ.
        p.add(1, {t(1, "path", "src"), n(1, "priority", 1), t(1, "image", "")});
        p.add(2, c.args);
        p.end();
        EXPECT_EQ(run(p), c.code) << c.what << "\n" << log_;
        EXPECT_EQ(find_layer("blurred"), nullptr) << c.what;  // refused before anything is made
        // Freed and rebuilt so the next case sees neither "src" nor anything this case made.
        layer::free_layer_tree();
        ASSERT_TRUE(layer::create_root_layers(32, 24));
    }
}

TEST_F(LayerCommands, GpuOperationsDoNothingWithoutTheDevice) {
    // gpu_paste and capture belong to the GPU device; without one they change nothing.
    for (const char* op : {"gpu_paste", "capture"}) {
        next_run();
        Program p;
        p.add(1, {t(1, "path", "src"), n(1, "priority", 1), t(1, "image", "")});
        p.add(2, {t(2, "source", "src"), t(2, "dest1", "dst"), n(2, op, 1)});
        p.end();
        // Both operations return 0 and report no error.
        EXPECT_EQ(run(p), 0) << op << "\n" << log_;
        layer::free_layer_tree();
        ASSERT_TRUE(layer::create_root_layers(32, 24));
    }
}

// A set read as a source is composed first: the 4 x 4 set with a 2 x 2 red child at (1, 1) gives a
// 4 x 4 picture.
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
    // Alpha 0 wherever the child does not reach.
    EXPECT_EQ(snap->ownPixels.words()[0] >> 24, 0u);        // (0, 0): nothing drawn there
    // Word 5 is (1, 1) in the 4-wide copy.
    EXPECT_EQ(snap->ownPixels.words()[5], 0xFFFF0000u);     // (1, 1): the child
}

TEST_F(LayerCommands, CellStripsLoadShowCountAndRelease) {
    // Two cells: an 8 x 8 one with its left half transparent and its right half white, and a 16 x
    // 8 one in opaque black.
    image::Picture cells[2];
    ASSERT_TRUE(cells[0].allocate(8, 8).ok());
    ASSERT_TRUE(cells[1].allocate(16, 8).ok());
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) cells[0].set_pixel(x, y, x < 4 ? 0x00000000u : 0xFFFFFFFFu);
        for (int x = 0; x < 16; ++x) cells[1].set_pixel(x, y, 0xFF000000u);
    }
    // Output argument of slot 111, written into element e of $1001.
    auto info = [](int e) { return arg_expr(pos(111, "result"), "$1001[ " + std::to_string(e) + " ]", 1); };
    std::vector<std::uint8_t> file;
    // The strip also carries three values; value3 reads back as 33.
    const std::uint32_t values[3] = {11, 22, 33};
    ASSERT_TRUE(image::encode_cell_strip(cells, true, values, 95, file));
    {
        // Written into the title folder so that slot 109 can load it by name.
        std::ofstream o(dir_ / "walk.kcs", std::ios::binary);
        o.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    Program p;
    p.add(1, {t(1, "path", "hero"), n(1, "priority", 1), t(1, "image", "")});
    p.add(109, {t(109, "path", "hero"), t(109, "file", "walk.kcs"), n(109, "cell", 5)});  // clamped to cell 1
    // The strip holds two cells, so element 0 becomes 2.
    p.add(111, {t(111, "path", "hero"), n(111, "count", 1), info(0)});
    p.add(111, {t(111, "path", "hero"), n(111, "value3", 1), info(1)});
    // Cell 0 is shown again, and the layer goes back to 8 x 8.
    p.add(109, {t(109, "path", "hero"), n(109, "cell", 0)});
    // Slot 110 releases the strip, so the next count reads 0.
    p.add(110, {t(110, "path", "hero")});
    p.add(111, {t(111, "path", "hero"), n(111, "count", 1), info(2)});
    // A missing layer ends the run with this code; the earlier results are already stored.
    p.add(109, {t(109, "path", "ghost"), n(109, "cell", 0)});
    p.end();
    // The last instruction's error is what run returns.
    EXPECT_EQ(run(p), 101250) << log_;
    EXPECT_EQ(integer(kInt, 0), 2) << log_;
    EXPECT_EQ(integer(kInt, 1), 33);
    EXPECT_EQ(integer(kInt, 2), 0);  // released
    const layer::Layer* hero = layer_of(find_layer("hero"));
    ASSERT_EQ(hero->width, 8);  // cell 0 shown last, the layer resized back to it
    EXPECT_EQ(hero->hasAlpha, 1);
    EXPECT_EQ(hero->ownPixels.words()[0], image::kTransparentPixel);
    // Column 7 lies in the white half; only its alpha being at least 0xF0 is checked.
    EXPECT_GE(hero->ownPixels.words()[7] >> 24, 0xF0u);
    // Released, so the layer no longer refers to a strip.
    EXPECT_FALSE(hero->cellStrip);
}

// ---- the pixel operations of LAYER_IMAGE_OP -----------------------------------------------------
class ImageOps : public LayerCommands {
protected:
    using Words = std::vector<std::uint32_t>;
    // A 4 x 3 picture with a different value in every channel of every pixel.
    static Words sample() {
        // Pixel (x, y) packs alpha 0x80 + 8x + y, red 60x + 7y, green 200 - 50y + x and blue 20x +
        // 70y. For example (1, 0) is 0x883CC914, and every byte stays below 256 for x < 4 and y <
        // 3.
        Words w;
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 4; ++x)
                w.push_back(((0x80 + 8 * x + y) << 24) | ((60 * x + 7 * y) << 16) | ((200 - 50 * y + x) << 8) | (20 * x + 70 * y));
        return w;
    }
    // Creates the layer and sets its image from the words. A failure is reported, but the node,
    // possibly null, is still returned.
    static NamedNode* make(const char* name, int w, int h, const Words& px, bool has_alpha, std::int64_t priority = 1) {
        NamedNode* n = layer::create_layer(name, priority);
        EXPECT_NE(n, nullptr);
        // The words are passed as bytes: one 32-bit pixel each, in row order.
        EXPECT_TRUE(layer::set_layer_image(n, reinterpret_cast<const std::uint8_t*>(px.data()), w, h, has_alpha));
        return n;
    }
    // A copy of the layer's own pixels, sized by ownPixels' width and height; empty when the layer
    // or its pixels are absent.
    static Words pixels(const char* name) {
        const layer::Layer* l = layer_of(find_layer(name));
        if (l == nullptr || !l->ownPixels) return {};
        const std::uint32_t* w = l->ownPixels.words();
        return Words(w, w + static_cast<std::size_t>(l->ownPixels.width()) * static_cast<std::size_t>(l->ownPixels.height()));
    }
    // The width the layer reports, while pixels() uses ownPixels' own size.
    static int width_of(const char* name) { return layer_of(find_layer(name))->width; }
    static int height_of(const char* name) { return layer_of(find_layer(name))->height; }
    static int has_alpha(const char* name) { return layer_of(find_layer(name))->hasAlpha; }
    // Runs one LAYER_IMAGE_OP with the given arguments; the error code (0 for none).
    ErrorCode op(std::vector<kbn::Arg> args) {
        // Clears the previous op's error so that each call is judged on its own.
        next_run();
        Program p;
        p.add(2, std::move(args));
        p.end();
        return run(p);
    }
    void reset_tree() {
        // The same rebuild as SetUp, without reopening the window.
        layer::free_layer_tree();
        ASSERT_TRUE(layer::create_root_layers(32, 24));
    }
    // Each colour channel through f, alpha kept.
    static std::uint32_t per_channel(std::uint32_t p, const std::function<int(int)>& f) {
        // Alpha is copied as it is. Each of the three colour bytes goes through f and is clamped
        // to 0..255, so c + 72 on 200 gives 255.
        std::uint32_t out = p & 0xFF000000u;
        for (int c = 0; c < 3; ++c) out |= static_cast<std::uint32_t>(std::clamp(f(static_cast<int>((p >> (8 * c)) & 0xFF)), 0, 255)) << (8 * c);
        return out;
    }
};

// Each case filters sample() from "src" into a new "out" at the case's level and compares every
// pixel with the expected function; the source must stay unchanged.
TEST_F(ImageOps, ColourFiltersIntoADestination) {
    using Fn = std::function<std::uint32_t(std::uint32_t)>;
    // Neutral levels must reproduce each pixel exactly.
    auto same = [](std::uint32_t p) { return p; };
    // The integer mean of the three colour bytes, written into all three.
    auto grey = [](std::uint32_t p) {
        const int g = static_cast<int>(((p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF)) / 3);
        return per_channel(p, [g](int) { return g; });
    };
    struct Case {
        const char* what;
        kbn::Arg operation;
        std::int64_t level;
        Fn expect;
    } cases[] = {
        {"brightness 128 is neutral", n(2, "brightness", 1), 128, same},
        {"brightness up", n(2, "brightness", 1), 200, [](std::uint32_t p) { return per_channel(p, [](int c) { return c + 72; }); }},
        {"brightness 0", n(2, "brightness", 1), 0, [](std::uint32_t p) { return per_channel(p, [](int c) { return c - 128; }); }},
        {"tone 0x808080 is neutral", n(2, "tone", 1), 0x808080, same},
        {"tone: red up, blue to 0", n(2, "tone", 1), 0xFF8000,
         [](std::uint32_t p) {
             // Tone 0xFF8000 keeps green, sets blue to 0 and raises red by ((255 - r) * 127) >> 7:
             // red 60 gives 195 * 127 = 24765, shifted to 193, so red becomes 253.
             const std::uint32_t r = (p >> 16) & 0xFF;
             return (p & 0xFF00FF00u) | ((r + (((255 - r) * 127) >> 7)) << 16);
         }},
        {"saturation 128 is neutral", n(2, "saturation", 1), 128, same},
        {"saturation 0 is grey", n(2, "saturation", 1), 0, grey},
        {"invert", n(2, "invert", 1), 0, [](std::uint32_t p) { return per_channel(p, [](int c) { return 255 - c; }); }},
        {"threshold 0: all white", n(2, "threshold", 1), 0, [](std::uint32_t p) { return p | 0x00FFFFFFu; }},
        {"threshold 256: all black", n(2, "threshold", 1), 256, [](std::uint32_t p) { return p & 0xFF000000u; }},
        {"threshold 100", n(2, "threshold", 1), 100,
         [](std::uint32_t p) { return (p & 0xFF000000u) | (((p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF) >= 300) ? 0xFFFFFFu : 0u); }},
        {"fill colour ignores the top byte", n(2, "fill_colour", 1), 0x7F123456, [](std::uint32_t) { return 0xFF123456u; }},
        {"fill value", n(2, "fill_value", 1), 0x40123456, [](std::uint32_t) { return 0x40123456u; }},
        {"set alpha", n(2, "set_alpha", 1), 0x1FF, [](std::uint32_t p) { return p | 0xFF000000u; }},
    };
    // The same source for every case.
    const Words src = sample();
    for (const Case& c : cases) {
        reset_tree();
        make("src", 4, 3, src, true);
        // level carries the case's operand, while the operation argument itself is 1 in each case.
        EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "out"), n(2, "level", c.level), c.operation}), 0) << c.what << log_;
        const Words out = pixels("out");
        ASSERT_EQ(out.size(), src.size()) << c.what;
        // Every pixel is compared, so a change to alpha would show up too.
        for (std::size_t i = 0; i < src.size(); ++i) EXPECT_EQ(out[i], c.expect(src[i])) << c.what << " pixel " << i;
        EXPECT_EQ(pixels("src"), src) << c.what;  // the source stays
    }
    // Sepia of a grey pixel: blue about luma - 44, green luma - 0.3, red luma + 18.
    reset_tree();
    // One opaque grey-100 pixel without alpha, filtered in place.
    make("grey", 1, 1, {0xFF646464u}, false);
    EXPECT_EQ(op({t(2, "source", "grey"), n(2, "sepia", 1)}), 0) << log_;
    // 0x75, 0x63 and 0x37 are red 117, green 99 and blue 55.
    EXPECT_EQ(pixels("grey"), Words{0xFF756337u});
}

TEST_F(ImageOps, ResultPlacement) {
    const Words src = sample();
    // With a destination: dst1 takes the rectangle and the source's hasAlpha.
    make("src", 4, 3, src, true);
    // out exists beforehand as a 1 x 1 picture; the op replaces it whole.
    make("out", 1, 1, {0u}, false);
    // left 1 and top 1 with no right or bottom: the rectangle reaches the far edges and is 3 x 2.
    EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "out"), n(2, "left", 1), n(2, "top", 1), n(2, "invert", 1)}), 0) << log_;
    ASSERT_EQ(width_of("out"), 3);
    ASSERT_EQ(height_of("out"), 2);
    EXPECT_EQ(has_alpha("out"), 1);
    // out's first pixel is source (1, 1), index 5, with its colour bits inverted and its alpha
    // kept.
    EXPECT_EQ(pixels("out")[0], src[5] ^ 0x00FFFFFFu);
    EXPECT_EQ(pixels("src"), src);
    // Without one the rectangle replaces the source; inverting twice restores it.
    EXPECT_EQ(op({t(2, "source", "src"), n(2, "invert", 1)}), 0) << log_;
    EXPECT_EQ(op({t(2, "source", "src"), n(2, "invert", 1)}), 0) << log_;
    EXPECT_EQ(pixels("src"), src);
    // right 1 and bottom 0 are inclusive, so src becomes the 2 x 1 picture of its first two
    // pixels; brightness 128 changes no value.
    EXPECT_EQ(op({t(2, "source", "src"), n(2, "right", 1), n(2, "bottom", 0), n(2, "brightness", 1), n(2, "level", 128)}), 0);
    EXPECT_EQ(pixels("src"), (Words{src[0], src[1]}));

    // Threshold and the fills: a full copy in dst1 (or the source itself), only the rectangle changed.
    reset_tree();
    make("src", 4, 3, src, false);
    // The rectangle is column 2 over rows 1 and 2, since bottom defaults to the last row: indices
    // 6 and 10.
    EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "out"), n(2, "left", 2), n(2, "top", 1), n(2, "right", 2),
                  n(2, "threshold", 1), n(2, "level", 256)}),
              0) << log_;
    // Threshold 256 turns only those two pixels black with alpha kept, while out holds the full 4
    // x 3 copy.
    Words expect = src;
    expect[6] &= 0xFF000000u;
    expect[10] &= 0xFF000000u;
    EXPECT_EQ(pixels("out"), expect);
    EXPECT_EQ(pixels("src"), src);
    // The same rectangle, this time filled in src itself.
    EXPECT_EQ(op({t(2, "source", "src"), n(2, "left", 2), n(2, "top", 1), n(2, "right", 2), n(2, "fill_colour", 1),
                  n(2, "level", 0x123456)}),
              0) << log_;
    expect = src;
    expect[6] = expect[10] = 0xFF123456u;
    EXPECT_EQ(pixels("src"), expect);
    // An opaque fill colour keeps hasAlpha at 0.
    EXPECT_EQ(has_alpha("src"), 0);

    // A set without a destination is left alone; with one its picture is read.
    reset_tree();
    next_run();
    Program p;
    // A 2 x 2 set with no children.
    p.add(1, {t(1, "path", "ui/"), n(1, "priority", 1), n(1, "width", 2), n(1, "height", 2)});
    p.add(2, {t(2, "source", "ui/"), n(2, "invert", 1)});
    p.add(2, {t(2, "source", "ui/"), t(2, "dest1", "inv"), n(2, "invert", 1)});
    p.end();
    EXPECT_EQ(run(p), 0) << log_;
    // Still four zero words: the in-place invert did nothing to the set.
    EXPECT_EQ(pixels("ui/"), Words(4, 0u));
    // With a destination, the composed, fully transparent picture is read and inverted: colour
    // bits set, alpha 0.
    EXPECT_EQ(pixels("inv"), Words(4, 0x00FFFFFFu));
}

TEST_F(ImageOps, FlipsMirrorWithinTheRectangle) {
    const Words src = sample();  // pixel (x, y) is src[y * 4 + x]
    struct Case {
        const char* what;
        const char* operation;
        bool rectangle;
        std::function<std::uint32_t(int, int)> expect;  // result (x, y)
    } cases[] = {
        {"horizontal, whole image", "flip_horizontal", false, [&](int x, int y) { return src[static_cast<std::size_t>(y * 4 + 3 - x)]; }},
        {"vertical, whole image", "flip_vertical", false, [&](int x, int y) { return src[static_cast<std::size_t>((2 - y) * 4 + x)]; }},
        // The rectangle (1, 1)-(3, 2): columns 3..1, rows 2..1.
        {"horizontal, rectangle", "flip_horizontal", true, [&](int x, int y) { return src[static_cast<std::size_t>((1 + y) * 4 + 3 - x)]; }},
        {"vertical, rectangle", "flip_vertical", true, [&](int x, int y) { return src[static_cast<std::size_t>((2 - y) * 4 + 1 + x)]; }},
    };
    for (const Case& c : cases) {
        reset_tree();
        make("src", 4, 3, src, true);
        // Each flip takes level 1 and writes into "out".
        std::vector<kbn::Arg> args{t(2, "source", "src"), t(2, "dest1", "out"), n(2, c.operation, 1), n(2, "level", 1)};
        // left 1 and top 1 with no right or bottom give the 3 x 2 rectangle from (1, 1).
        if (c.rectangle) {
            args.push_back(n(2, "left", 1));
            args.push_back(n(2, "top", 1));
        }
        EXPECT_EQ(op(args), 0) << c.what << log_;
        // The output has the rectangle's size.
        const int w = c.rectangle ? 3 : 4, h = c.rectangle ? 2 : 3;
        ASSERT_EQ(width_of("out"), w) << c.what;
        ASSERT_EQ(height_of("out"), h) << c.what;
        const Words out = pixels("out");
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) EXPECT_EQ(out[static_cast<std::size_t>(y * w + x)], c.expect(x, y)) << c.what << " " << x << "," << y;
    }
}

TEST_F(ImageOps, AlphaFillsAndRampSetHasAlpha) {
    // Twelve opaque pixels without alpha; only the alpha bytes of the first row are compared.
    const Words opaque(12, 0xFF102030u);
    struct Case {
        const char* what;
        std::vector<kbn::Arg> args;
        int hasAlpha;
        std::vector<std::uint32_t> row0;  // the first row's alpha bytes
    } cases[] = {
        {"set alpha 255 everywhere", {n(2, "set_alpha", 1), n(2, "level", 255)}, 0, {255, 255, 255, 255}},
        {"set alpha 255 on a part", {n(2, "set_alpha", 1), n(2, "level", 255), n(2, "left", 1)}, 1, {255, 255, 255, 255}},
        {"set alpha 0x40", {n(2, "set_alpha", 1), n(2, "level", 0x40), n(2, "right", 1)}, 1, {0x40, 0x40, 255, 255}},
        {"opaque fill value", {n(2, "fill_value", 1), n(2, "level", 0xFF000000)}, 0, {255, 255, 255, 255}},
        {"translucent fill value", {n(2, "fill_value", 1), n(2, "level", 0xFEFFFFFF)}, 1, {254, 254, 254, 254}},
        {"ramp down from 1 to 3", {n(2, "alpha_ramp", 1), n(2, "level", 1), n(2, "second", 3)}, 1, {255, 255, 128, 0}},
        {"ramp up from 1 to 3", {n(2, "alpha_ramp", 1), n(2, "level", 3), n(2, "second", 1)}, 1, {0, 0, 127, 255}},
        {"ramp cut at 1", {n(2, "alpha_ramp", 1), n(2, "level", 1), n(2, "second", 1)}, 1, {255, 255, 0, 0}},
        {"ramp on other rows only", {n(2, "alpha_ramp", 1), n(2, "level", 0), n(2, "top", 1)}, 1, {255, 255, 255, 255}},
    };
    // Not const, so the source argument can be appended to each case's list.
    for (Case& c : cases) {
        reset_tree();
        make("src", 4, 3, opaque, false);
        c.args.push_back(t(2, "source", "src"));
        EXPECT_EQ(op(c.args), 0) << c.what << log_;
        // hasAlpha follows the result: 255 everywhere leaves it 0, while 255 on only part of the
        // picture, or a translucent fill, sets it.
        EXPECT_EQ(has_alpha("src"), c.hasAlpha) << c.what;
        const Words out = pixels("src");
        ASSERT_EQ(out.size(), 12u) << c.what;
        // Ramp level 1 with second 3 gives 255, 255, 128, 0: full up to column 1, falling to 0 at
        // column 3. Swapping the two reverses the ramp, and equal ends give a hard cut.
        for (std::size_t x = 0; x < 4; ++x) EXPECT_EQ(out[x] >> 24, c.row0[x]) << c.what << " column " << x;
    }
}

// Each out-of-range operand ends the run with its code before "out" is made, and src keeps
// sample().
TEST_F(ImageOps, OutOfRangeOperandsChangeNothing) {
    struct Case {
        const char* operation;
        std::int64_t level;
        ErrorCode code;
    } cases[] = {
        {"brightness", 257, 101000}, {"saturation", -1, 101000}, {"tone", 0x1000000, 101000}, {"threshold", 257, 101000},
        {"flip_vertical", 2, 101000}, {"invert", -1, 101000},    {"trim", 16, 101000},        {"box_blur", 300, 101000},
        {"exchange", 0, 101297},
    };
    for (const Case& c : cases) {
        reset_tree();
        make("src", 4, 3, sample(), true);
        // exchange gets no destination and is refused with its own code; every other operation
        // gets "out".
        const bool exchange = std::string_view(c.operation) == "exchange";
        std::vector<kbn::Arg> args{t(2, "source", "src"), n(2, c.operation, 1), n(2, "level", c.level)};
        if (!exchange) args.push_back(t(2, "dest1", "out"));
        EXPECT_EQ(op(args), c.code) << c.operation << log_;
        EXPECT_TRUE(engine().quitRequested) << c.operation;
        EXPECT_EQ(find_layer("out"), nullptr) << c.operation;  // refused before the destination is made
        EXPECT_EQ(pixels("src"), sample()) << c.operation;
    }
    // The range report names the command, the argument, the value and the range.
    tables_.errors = {{101000, "[%s][%s] %d: %d..%d"}};
    reset_tree();
    make("src", 4, 3, sample(), true);
    EXPECT_EQ(op({t(2, "source", "src"), n(2, "brightness", 1), n(2, "level", 300)}), 101000) << log_;
    // Brightness level 300 against the range 0..256.
    EXPECT_NE(log_.find("[LAYER_IMAGE_OP][level] 300: 0..256"), std::string::npos) << log_;
    // exchange with any rectangle argument, even left 0, is refused with its own code.
    EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "b"), n(2, "exchange", 1), n(2, "left", 0)}), 101281) << log_;
    // So is mosaic.
    EXPECT_EQ(op({t(2, "source", "src"), n(2, "mosaic", 1), n(2, "level", 2), n(2, "left", 0)}), 101283) << log_;
    // None of the refusals touched src.
    EXPECT_EQ(pixels("src"), sample());
}

TEST_F(ImageOps, TrimAndPad) {
    // Visible pixels at (1, 1) (alpha 0x90) and (2, 1) (alpha 0x20).
    Words src(12, 0x00FFFFFFu);
    src[5] = 0x90010203u;
    src[6] = 0x20040506u;
    struct TrimCase {
        std::int64_t sides, threshold;
        int left, top, w, h;
    } trims[] = {
        {0, 0, 0, 0, 4, 3},  {15, 0, 1, 1, 2, 1}, {8, 0, 0, 1, 4, 2},
        {2, 0, 1, 0, 3, 3},  {15, 0x20, 1, 1, 1, 1}, {15, 0xFF, 0, 0, 4, 3},  // nothing visible: kept whole
    };
    // From the table: 15 trims all four edges down to the 2 x 1 box at (1, 1), 8 trims only the
    // top row and 2 only the left column. A pixel whose alpha does not exceed the threshold is not
    // visible, so 0x20 drops (2, 1) and 0xFF drops both.
    for (const TrimCase& c : trims) {
        reset_tree();
        make("src", 4, 3, src, true);
        // Trimmed in place, without a destination.
        EXPECT_EQ(op({t(2, "source", "src"), n(2, "trim", 1), n(2, "level", c.sides), n(2, "second", c.threshold)}), 0) << log_;
        ASSERT_EQ(width_of("src"), c.w) << c.sides << "/" << c.threshold;
        ASSERT_EQ(height_of("src"), c.h) << c.sides << "/" << c.threshold;
        // The new first pixel is the source pixel at the trimmed (left, top).
        EXPECT_EQ(pixels("src")[0], src[static_cast<std::size_t>(c.top * 4 + c.left)]) << c.sides;
    }

    const Words pic = sample();
    // Positive margins add pixels of 0x00808080; negative ones crop.
    struct PadCase {
        std::int64_t l, t, r, b;
        bool sourceAlpha;
        int w, h, hasAlpha;
    } pads[] = {
        {0, 0, 0, 0, false, 4, 3, 0},   // a copy
        {1, 2, 0, 0, false, 5, 5, 1},   // grows: new pixels 0x00808080
        {-1, 0, 0, -1, false, 3, 2, 0}, // crops
        {-3, -1, 5, 0, true, 6, 2, 1},
    };
    for (const PadCase& c : pads) {
        reset_tree();
        // Only the last case has an alpha source. A picture that grows gets hasAlpha 1, and a pure
        // crop keeps the source's value.
        make("src", 4, 3, pic, c.sourceAlpha);
        EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "out"), n(2, "pad", 1), n(2, "left", c.l), n(2, "top", c.t),
                      n(2, "right", c.r), n(2, "bottom", c.b)}),
                  0) << log_;
        ASSERT_EQ(width_of("out"), c.w);
        ASSERT_EQ(height_of("out"), c.h);
        EXPECT_EQ(has_alpha("out"), c.hasAlpha);
        const Words out = pixels("out");
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                // Output (x, y) reads source (x - l, y - t), or the fill outside the source. With
                // l -3, t -1 and r 5 the picture is 4 - 3 + 5 = 6 wide and 3 - 1 = 2 high, and
                // output (0, 0) reads source (3, 1).
                const std::int64_t sx = x - c.l, sy = y - c.t;
                const std::uint32_t want = sx >= 0 && sx < 4 && sy >= 0 && sy < 3 ? pic[static_cast<std::size_t>(sy * 4 + sx)] : 0x00808080u;
                EXPECT_EQ(out[static_cast<std::size_t>(y * c.w + x)], want) << c.l << "," << c.t << " at " << x << "," << y;
            }
    }
    // Margins that leave no width: the message, and nothing changes.
    reset_tree();
    make("src", 4, 3, pic, false);
    // left -2 and right -2 leave 4 - 4 = 0 columns.
    op({t(2, "source", "src"), n(2, "pad", 1), n(2, "left", -2), n(2, "right", -2)});
    EXPECT_NE(log_.find("リサイズ後のサイズが不正です。"), std::string::npos) << log_;
    EXPECT_TRUE(engine().quitRequested);
    EXPECT_EQ(pixels("src"), pic);
    EXPECT_EQ(width_of("src"), 4);
}

TEST_F(ImageOps, ExchangeTradesNamesPrioritiesAndTheModesProperties) {
    // Mode 1 is exchange and mode 2 is exchange_all.
    for (int mode : {1, 2}) {
        reset_tree();
        NamedNode* a = make("a", 1, 1, {0xFF0000AAu}, false, 1);
        NamedNode* b = make("b", 2, 1, {0xFF0000BBu, 0xFF0000BBu}, true, 2);
        // change_layer edits a's fields through the callback.
        layer::change_layer(a, [](layer::Layer& l) {
            l.x = 10;
            l.y = 11;
            l.alpha = 100;
            l.blendMode = 3;
            l.userValue1 = 7;
        });
        layer::change_layer(b, [](layer::Layer& l) {
            l.x = 20;
            l.y = 21;
            l.visible = 0;
            l.maskProgress = 50;
        });
        // Source a, dest1 b.
        EXPECT_EQ(op({t(2, "source", "a"), t(2, "dest1", "b"), n(2, mode == 1 ? "exchange" : "exchange_all", 1)}), 0) << log_;
        // What was "a" is now found as "b", at b's place, and the reverse.
        NamedNode* now_b = find_layer("b");
        NamedNode* now_a = find_layer("a");
        ASSERT_NE(now_b, nullptr);
        ASSERT_NE(now_a, nullptr);
        // Priorities stay with the names, so "b" still has priority 2.
        EXPECT_EQ(now_b->priority, 2);
        EXPECT_EQ(now_a->priority, 1);
        const layer::Layer* was_a = layer_of(now_b);
        const layer::Layer* was_b = layer_of(now_a);
        // The picture moved with the name swap: "b" now shows a's pixel.
        EXPECT_EQ(pixels("b"), Words{0xFF0000AAu});
        EXPECT_EQ(was_b->width, 2);
        EXPECT_EQ(was_a->userValue1, 7);  // not exchanged: the layer's own
        EXPECT_EQ(was_a->x, 20);         // exchanged in both modes
        EXPECT_EQ(was_a->y, 21);
        EXPECT_EQ(was_b->x, 10);
        // Only exchange_all also trades alpha, blend mode, visibility and mask progress; in mode 1
        // each layer keeps its own. Unset values read alpha 256, blend mode 0, visible 1 and mask
        // progress 256.
        EXPECT_EQ(was_a->alpha, mode == 2 ? 256 : 100) << mode;
        EXPECT_EQ(was_a->blendMode, mode == 2 ? 0 : 3) << mode;
        EXPECT_EQ(was_a->visible, mode == 2 ? 0 : 1) << mode;
        EXPECT_EQ(was_a->maskProgress, mode == 2 ? 50 : 256) << mode;
        EXPECT_EQ(was_b->alpha, mode == 2 ? 100 : 256) << mode;
    }
}

TEST_F(ImageOps, BlursAndMosaic) {
    // halving_kernel(r, k) fills 2r + 1 weights. Radius 1 gives 256, 512, 256; radius 8 keeps 512
    // over the middle five and halves outward down to 8.
    int k1[3], k8[17];
    layer::halving_kernel(1, k1);
    layer::halving_kernel(8, k8);
    EXPECT_EQ(std::vector<int>(k1, k1 + 3), (std::vector<int>{256, 512, 256}));
    EXPECT_EQ(std::vector<int>(k8, k8 + 17),
              (std::vector<int>{8, 16, 32, 64, 128, 256, 512, 512, 512, 512, 512, 256, 128, 64, 32, 16, 8}));

    // One row, blue 0, 40, 80, 120 and alpha 0, 40, 80, 120; radius 1.
    const Words row{0x00000000u, 0x28000028u, 0x50000050u, 0x78000078u};
    struct Case {
        const char* what;
        const char* operation;
        bool hasAlpha;
        Words expect;
    } cases[] = {
        // Cut window: the ends average only their two samples.
        {"box blur", "box_blur", false, {0x00000014u, 0x28000028u, 0x50000050u, 0x78000064u}},
        {"box blur with alpha", "blur_horizontal", true, {0x14000014u, 0x28000028u, 0x50000050u, 0x64000064u}},
        {"vertical box blur of one row", "blur_vertical", true, row},
        // Clamped window: the edge sample counts again.
        {"weighted blur without alpha", "blur", false, {0x0000000Du, 0x28000028u, 0x50000050u, 0x7800006Au}},
        {"weighted blur", "blur", true, {0x0A00000Au, 0x28000028u, 0x50000050u, 0x6E00006Eu}},
        {"weighted alpha blur", "alpha_blur", true, {0x0A000000u, 0x28000000u, 0x50000000u, 0x6E000000u}},
        {"box alpha blur", "alpha_box_blur", true, {0x14000000u, 0x28000000u, 0x50000000u, 0x64000000u}},
        {"box alpha blur without alpha", "alpha_box_blur", false, {0x00000014u, 0x28000028u, 0x50000050u, 0x78000064u}},
    };
    // Radius 1 in every case, in place.
    for (const Case& c : cases) {
        reset_tree();
        make("src", 4, 1, row, c.hasAlpha);
        EXPECT_EQ(op({t(2, "source", "src"), n(2, c.operation, 1), n(2, "level", 1)}), 0) << c.what << log_;
        // At the ends, the cut box gives (0 + 40) / 2 = 20 and (80 + 120) / 2 = 100, and the
        // weighted blur with alpha gives 40 * 256 / 1024 = 10 and (80 * 256 + 120 * 768) / 1024 =
        // 110. Without alpha the ends come out as (0 + 0 + 40) / 3 = 13 and (80 + 120 + 120) / 3 =
        // 106.
        EXPECT_EQ(pixels("src"), c.expect) << c.what;
    }
    // A wide radius stays inside the rectangle.
    reset_tree();
    make("src", 4, 3, sample(), true);
    // Radius 256 on the 4 x 2 rectangle that starts at row 1; out takes the rectangle's height.
    EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "out"), n(2, "blur", 1), n(2, "level", 256), n(2, "top", 1)}), 0) << log_;
    EXPECT_EQ(height_of("out"), 2);

    // Mosaic 2 on 4 x 3: block edges through (2, 1), so the rows are {0} and {1, 2}.
    reset_tree();
    make("src", 4, 3, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}, false);
    // Block averages: row 0 gives (10 + 20) / 2 = 15 and (30 + 40) / 2 = 35, and rows 1 and 2 give
    // (50 + 60 + 90 + 100) / 4 = 75 and (70 + 80 + 110 + 120) / 4 = 95.
    EXPECT_EQ(op({t(2, "source", "src"), n(2, "mosaic", 1), n(2, "level", 2)}), 0) << log_;
    EXPECT_EQ(pixels("src"), (Words{15, 15, 35, 35, 75, 75, 95, 95, 75, 75, 95, 95}));
}

// ---- pastes, cross-fade and keys ---------------------------------------------------------------
TEST_F(ImageOps, PastesDrawTheUnionOfAlphasClippedToTheDestination) {
    // The destination colour everywhere: opaque, without alpha.
    const std::uint32_t D = 0xFF102030u;
    // Opaque, transparent, half transparent white, opaque black.
    const Words piece{0xFF405060u, 0x00FFFFFFu, 0x80FFFFFFu, 0xFF000000u};
    struct Case {
        const char* what;
        const char* operation;
        std::int64_t left, top;
        int sourceAlpha, destAlpha;
        std::vector<std::pair<int, std::uint32_t>> changed;  // index in the 4 x 3 destination, new pixel
        int hasAlpha;
    } cases[] = {
        // Half alpha white on 0x102030: weight 128 * 256 / 255 = 128 of the way.
        {"paste at (1, 1)", "paste", 1, 1, 256, 256, {{5, 0xFF405060u}, {9, 0xFF878F97u}, {10, 0xFF000000u}}, 1},
        {"clipped at the bottom right", "paste", 3, 2, 256, 256, {{11, 0xFF405060u}}, 1},
        {"clipped at the top left", "paste", -1, -1, 256, 256, {{0, 0xFF000000u}}, 1},
        {"source opacity 0 draws nothing", "paste", 0, 0, 0, 256, {}, 0},
        // Source opacity 128: alpha 127 (half white 64), weight 127 (64).
        {"source opacity", "paste", 0, 0, 128, 256, {{0, 0xFF273747u}, {4, 0xFF4B5763u}, {5, 0xFF081018u}}, 1},
        // dst1's opacity 128 scales its alpha to 127 first: a transparent source pixel
        // leaves alpha 127; half white gives alpha 192 and weight 170.
        {"both opacities", "paste_both", 0, 0, 256, 128, {{0, 0xFF405060u}, {1, 0x7F102030u}, {4, 0xC0AEB4B9u}, {5, 0xFF000000u}}, 1},
    };
    for (const Case& c : cases) {
        reset_tree();
        NamedNode* src = make("src", 2, 2, piece, true);
        NamedNode* dst = make("dst", 4, 3, Words(12, D), false);
        // Opacity is set directly on each layer before the paste.
        layer::change_layer(src, [&](layer::Layer& l) { l.alpha = static_cast<std::int16_t>(c.sourceAlpha); });
        layer::change_layer(dst, [&](layer::Layer& l) { l.alpha = static_cast<std::int16_t>(c.destAlpha); });
        EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "dst"), n(2, c.operation, 1), n(2, "left", c.left), n(2, "top", c.top)}), 0)
            << c.what << log_;
        Words expect(12, D);
        // Only the listed indices change. At (1, 1) the 2 x 2 piece lands on indices 5, 6, 9 and
        // 10, and its transparent pixel leaves 6 alone; half white on channel 0x10 gives 16 + 239
        // * 128 / 256 = 135, which is 0x87.
        for (const auto& [i, v] : c.changed) expect[static_cast<std::size_t>(i)] = v;
        EXPECT_EQ(pixels("dst"), expect) << c.what;
        EXPECT_EQ(has_alpha("dst"), c.hasAlpha) << c.what;
        // The source is only read.
        EXPECT_EQ(pixels("src"), piece) << c.what;
    }
    // A layer pasted onto itself reads its pixels as they were.
    reset_tree();
    make("self", 3, 1, {0xFF000001u, 0xFF000002u, 0xFF000003u}, false);
    // Pasting at left 1 onto itself shifts the row right by one, giving {1, 1, 2}: each pixel is
    // read before any pixel is overwritten.
    EXPECT_EQ(op({t(2, "source", "self"), t(2, "dest1", "self"), n(2, "paste", 1), n(2, "left", 1)}), 0) << log_;
    EXPECT_EQ(pixels("self"), (Words{0xFF000001u, 0xFF000001u, 0xFF000002u}));
}

TEST_F(ImageOps, CrossFadeAndKeys) {
    // Cross-fade over the area common to the three layers (2 x 1 here).
    const Words p{0xFF000000u, 0x00FF8040u}, q{0xFFFFFFFFu, 0xFF000000u, 0x12345678u};
    struct Fade {
        std::int64_t level;
        Words row0;
    } fades[] = {{0, p}, {256, {q[0], q[1]}}, {128, {0xFF7F7F7Fu, 0x7F7F4020u}}};
    for (const Fade& f : fades) {
        reset_tree();
        make("p", 2, 1, p, false);
        make("q", 3, 1, q, false);
        make("out", 2, 2, Words(4, 0x01010101u), false);
        EXPECT_EQ(op({t(2, "source", "p"), t(2, "dest1", "out"), t(2, "dest2", "q"), n(2, "cross_fade", 1), n(2, "level", f.level)}), 0)
            << f.level << log_;
        // level 0 gives p and 256 gives q. 128 gives the truncated midpoint: 255 * 128 / 256 =
        // 127.5 becomes 0x7F. Row 1 keeps its fill.
        EXPECT_EQ(pixels("out"), (Words{f.row0[0], f.row0[1], 0x01010101u, 0x01010101u})) << f.level;
        // Set in every case, even when the result equals p, which has no alpha.
        EXPECT_EQ(has_alpha("out"), 1);
    }

    // Keys: the source (A, X) placed on dst1 (A, B / C, D).
    const std::uint32_t A = 0xFF0000AAu, B = 0xFF0000BBu, C = 0xFF0000CCu, D = 0xFF0000DDu, X = 0x800000EEu;
    struct Key {
        const char* operation;
        std::int64_t left, top;
        Words expect;
    } keys[] = {
        {"difference_key", 0, 0, {0u, X, C, D}},  // equal pixels cleared, others take the source
        {"equality_key", 0, 0, {A, 0u, C, D}},    // equal pixels kept, others cleared
        {"difference_key", 1, 1, {A, B, C, A}},   // only (1, 1) overlaps: D differs from A
        {"equality_key", 1, 1, {A, B, C, 0u}},
        {"equality_key", 5, 0, {A, B, C, D}},     // no overlap
    };
    for (const Key& k : keys) {
        reset_tree();
        make("src", 2, 1, {A, X}, true);
        make("dst", 2, 2, {A, B, C, D}, false);
        EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "dst"), n(2, k.operation, 1), n(2, "left", k.left), n(2, "top", k.top)}), 0)
            << k.operation << log_;
        EXPECT_EQ(pixels("dst"), k.expect) << k.operation << " at " << k.left << "," << k.top;
    }

    // "nothing" only needs its destination; every one of these refuses to run without one.
    reset_tree();
    make("src", 2, 1, {A, X}, true);
    // With a destination, "nothing" creates it and returns 0.
    EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "made"), n(2, "nothing", 1)}), 0) << log_;
    EXPECT_NE(find_layer("made"), nullptr);
    for (const char* operation : {"paste", "paste_both", "cross_fade", "nothing", "difference_key", "equality_key"}) {
        // Without dest1 each of these operations is refused with the same code, ends the run and
        // leaves src as it was.
        EXPECT_EQ(op({t(2, "source", "src"), n(2, operation, 1)}), 101298) << operation << log_;
        EXPECT_TRUE(engine().quitRequested) << operation;
        EXPECT_EQ(pixels("src"), (Words{A, X})) << operation;
    }
}

// ---- resize ------------------------------------------------------------------------------------
// The rectangle and the target size in hundredths steer the resampling; whole pixels
// only size the buffers.
TEST_F(ImageOps, ResizeUsesTheHundredths) {
    // Grey v in all three channels, opaque: grey(10) is 0xFF0A0A0A.
    auto grey = [](std::uint32_t v) { return 0xFF000000u | v * 0x010101u; };
    // Whole-pixel width 2 steps by two and reads columns 0 and 2, so 10 and 30.
    const Words ramp{grey(10), grey(20), grey(30), grey(40)};
    struct Case {
        const char* what;
        const char* method;
        std::vector<std::pair<const char*, std::int64_t>> args;
        Words row;
    } cases[] = {
        {"whole pixels", "resize_nearest", {{"width", 2}}, {grey(10), grey(30)}},
        // 4 pixels into 2.5: the step is 1.6 pixels (2 with the target cut to whole pixels).
        {"target in hundredths", "resize_nearest", {{"width_fine", 250}}, {grey(10), grey(20)}},
        // 1.5 to 3.5 into 4 pixels: steps of half a pixel from 1.5.
        {"rectangle in hundredths", "resize_nearest", {{"left_fine", 150}, {"right_fine", 250}, {"width", 4}},
         {grey(20), grey(30), grey(30), grey(40)}},
        // Half a pixel in: every sample halfway between two source pixels.
        {"bilinear, half a pixel in", "resize_bilinear", {{"left_fine", 50}, {"right_fine", 250}, {"width", 3}},
         {grey(15), grey(25), grey(35)}},
    };
    for (const Case& c : cases) {
        reset_tree();
        make("src", 4, 1, ramp, false);
        // Each case writes a single row into "out".
        std::vector<kbn::Arg> args{t(2, "source", "src"), t(2, "dest1", "out"), n(2, c.method, 1), n(2, "height", 1)};
        for (const auto& [name, v] : c.args) args.push_back(n(2, name, v));
        EXPECT_EQ(op(args), 0) << c.what << log_;
        EXPECT_EQ(pixels("out"), c.row) << c.what;
    }
    // The other methods: half a pixel further in gives another picture.
    for (const char* m : {"resize_bicubic", "resize_supersample", "resize_lanczos"}) {
        // One output per shift; each method must tell a half-pixel shift apart.
        Words seen[2];
        for (int shift : {0, 1}) {
            reset_tree();
            make("src", 4, 1, ramp, false);
            // shift 1 moves the whole rectangle half a pixel to the right: left 0.5, right 2.5.
            EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "out"), n(2, m, 1), n(2, "left_fine", 50 * shift),
                          n(2, "right_fine", 200 + 50 * shift), n(2, "width", 3), n(2, "height", 1)}),
                      0)
                << m << log_;
            seen[shift] = pixels("out");
        }
        EXPECT_NE(seen[0], seen[1]) << m;
    }
}

TEST_F(ImageOps, ResizeByEachMethod) {
    const char* methods[] = {"resize_nearest", "resize_bilinear", "resize_bicubic", "resize_supersample", "resize_lanczos"};
    // A flat picture stays flat, growing and shrinking, and takes the source's hasAlpha.
    for (const char* m : methods)
        for (const auto& [w, h] : {std::pair{5, 4}, std::pair{2, 1}, std::pair{1, 7}}) {
            reset_tree();
            // A flat 3 x 2 picture with alpha; any weighted mix of equal pixels gives back that
            // same pixel.
            make("flat", 3, 2, Words(6, 0x80402010u), true);
            EXPECT_EQ(op({t(2, "source", "flat"), t(2, "dest1", "out"), n(2, m, 1), n(2, "width", w), n(2, "height", h)}), 0)
                << m << log_;
            ASSERT_EQ(width_of("out"), w) << m;
            ASSERT_EQ(height_of("out"), h) << m;
            EXPECT_EQ(pixels("out"), Words(static_cast<std::size_t>(w * h), 0x80402010u)) << m << " " << w << "x" << h;
            EXPECT_EQ(has_alpha("out"), 1) << m;
        }

    // Grey 100 and 200 side by side, to 4 x 1.
    auto grey = [](std::uint32_t v) { return 0xFF000000u | v * 0x010101u; };
    struct Case {
        const char* method;
        std::vector<std::uint32_t> row;
    } cases[] = {
        {"resize_nearest", {100, 100, 200, 200}},
        {"resize_bilinear", {100, 0, 0, 200}},      // only the end pixels are fixed (exact source pixels)
        {"resize_bicubic", {86, 125, 175, 214}},    // overshoot past the ends: weights -12, 76, 228, -36
        {"resize_supersample", {100, 125, 175, 200}},
        {"resize_lanczos", {90, 122, 178, 210}},
    };
    for (const Case& c : cases) {
        reset_tree();
        // Two pixels grown to four, in place.
        make("src", 2, 1, {grey(100), grey(200)}, false);
        EXPECT_EQ(op({t(2, "source", "src"), n(2, c.method, 1), n(2, "width", 4), n(2, "height", 1)}), 0) << c.method << log_;
        const Words out = pixels("src");  // without a destination the source is resized
        ASSERT_EQ(out.size(), 4u) << c.method;
        // For bilinear only the first and last pixels are compared.
        const bool ends_only = std::string_view(c.method) == "resize_bilinear";
        for (std::size_t i = 0; i < 4; ++i)
            if (!ends_only || i == 0 || i == 3) {
                EXPECT_EQ(out[i], grey(c.row[i])) << c.method << " pixel " << i;
            }
        EXPECT_EQ(has_alpha("src"), 0);
    }
    // Shrinking 4 -> 2 with Lanczos widens the window over every source pixel.
    reset_tree();
    make("src", 4, 1, {grey(100), grey(200), grey(100), grey(200)}, false);
    // Alternating 100 and 200 shrunk to two pixels: every source pixel contributes, giving 134 and
    // 166.
    EXPECT_EQ(op({t(2, "source", "src"), n(2, "resize_lanczos", 1), n(2, "width", 2), n(2, "height", 1)}), 0) << log_;
    EXPECT_EQ(pixels("src"), (Words{grey(134), grey(166)}));

    // Nearest doubling of a 2 x 2 rectangle cut from a 4 x 3 picture; another value than 1 picks the same method.
    reset_tree();
    const Words pic = sample();
    make("src", 4, 3, pic, true);
    // resize_nearest is given the value 2. The rectangle (1, 1)-(2, 2) is doubled to 4 x 4, so
    // output (x, y) reads source (1 + x / 2, 1 + y / 2).
    EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "out"), n(2, "resize_nearest", 2), n(2, "left", 1), n(2, "top", 1),
                  n(2, "right", 2), n(2, "bottom", 2), n(2, "width", 4), n(2, "height", 4)}),
              0) << log_;
    const Words out = pixels("out");
    ASSERT_EQ(out.size(), 16u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(out[static_cast<std::size_t>(y * 4 + x)], pic[static_cast<std::size_t>((1 + y / 2) * 4 + 1 + x / 2)]) << x << "," << y;
    // A rectangle reaching past the image reads 0 there.
    EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "out"), n(2, "resize_nearest", 1), n(2, "left", 3), n(2, "right", 4),
                  n(2, "width", 2), n(2, "height", 3)}),
              0) << log_;
    EXPECT_EQ(pixels("out"), (Words{pic[3], 0u, pic[7], 0u, pic[11], 0u}));
    // A rectangle wider than any layer is refused like an image that wide, whatever the script's value.
    EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "out"), n(2, "resize_lanczos", 1), n(2, "right", std::int64_t{1} << 62),
                  n(2, "width", 2), n(2, "height", 3)}),
              100010) << log_;
    EXPECT_EQ(pixels("out"), (Words{pic[3], 0u, pic[7], 0u, pic[11], 0u}));

    // Target sizes outside 1..8192: 101000 before anything is made.
    for (const auto& [w, h] : {std::pair{8193, 1}, std::pair{4, 0}, std::pair{-1, 4}}) {
        reset_tree();
        make("src", 2, 1, {grey(100), grey(200)}, false);
        EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "out"), n(2, "resize_bicubic", 1), n(2, "width", w), n(2, "height", h)}), 101000)
            << w << "x" << h << log_;
        EXPECT_EQ(find_layer("out"), nullptr);
    }
    // width_fine 819300 is 8193 pixels, out of range in the same way.
    EXPECT_EQ(op({t(2, "source", "src"), n(2, "resize_nearest", 1), n(2, "width_fine", 819300), n(2, "height", 1)}), 101000) << log_;
    // width_fine 300 and height_fine 150 give 3 x 1, since the hundredths are cut to whole pixels
    // for the size.
    EXPECT_EQ(op({t(2, "source", "src"), n(2, "resize_nearest", 1), n(2, "width_fine", 300), n(2, "height_fine", 150)}), 0) << log_;
    EXPECT_EQ(width_of("src"), 3);
    EXPECT_EQ(height_of("src"), 1);
}

// ---- rotate ------------------------------------------------------------------------------------
TEST_F(ImageOps, RotateQuarterTurnsExactlyAndOtherAnglesStayInside) {
    Words pic;
    // Pixels 1 to 16 in row order, all opaque, so each output shows which source pixel it came
    // from.
    for (std::uint32_t i = 1; i <= 16; ++i) pic.push_back(0xFF000000u | i);
    auto src_at = [&](int x, int y) { return pic[static_cast<std::size_t>(y * 4 + x)]; };
    struct Case {
        std::int64_t level;
        std::function<std::uint32_t(int, int)> expect;
        int hasAlpha;
    } cases[] = {
        {0, [&](int x, int y) { return src_at(x, y); }, 0},
        {360, [&](int x, int y) { return src_at(x, y); }, 0},
        {90, [&](int x, int y) { return src_at(3 - y, x); }, 1},
        {450, [&](int x, int y) { return src_at(3 - y, x); }, 1},
        {180, [&](int x, int y) { return src_at(3 - x, 3 - y); }, 0},
        {270, [&](int x, int y) { return src_at(y, 3 - x); }, 1},
        {-90, [&](int x, int y) { return src_at(y, 3 - x); }, 1},  // a negative remainder counts from 360
    };
    // Quarter turns must be exact for both the nearest and the smooth rotation.
    for (const char* operation : {"rotate", "rotate_smooth"})
        for (const Case& c : cases) {
            reset_tree();
            make("src", 4, 4, pic, false);
            // level is in degrees, taken modulo 360: 450 acts as 90 and -90 as 270.
            EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "out"), n(2, operation, 1), n(2, "level", c.level)}), 0) << c.level << log_;
            const Words out = pixels("out");
            ASSERT_EQ(out.size(), 16u);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    EXPECT_EQ(out[static_cast<std::size_t>(y * 4 + x)], c.expect(x, y)) << operation << " " << c.level << " at " << x << "," << y;
            // Turns of 90 and 270 degrees set hasAlpha; 0 and 180 keep the source's 0.
            EXPECT_EQ(has_alpha("out"), c.hasAlpha) << c.level;
        }

    // A quarter turn of a 4 x 2 picture about its centre: what is not covered is 0.
    reset_tree();
    make("wide", 4, 2, Words(pic.begin(), pic.begin() + 8), false);
    // In place. The 4 x 2 picture keeps its size, and after the turn only its middle two columns
    // are covered.
    EXPECT_EQ(op({t(2, "source", "wide"), n(2, "rotate", 1), n(2, "level", 90)}), 0) << log_;
    EXPECT_EQ(pixels("wide"), (Words{0u, pic[2], pic[6], 0u, 0u, pic[1], pic[5], 0u}));

    // 45 degrees on 5 x 5: the centre stays, the left corners look outside the source
    // (0), and nearest pixels are all source pixels.
    Words five;
    // Values 10 to 250 in the low byte, all opaque.
    for (std::uint32_t i = 1; i <= 25; ++i) five.push_back(0xFF000000u | (i * 10));
    for (const char* operation : {"rotate", "rotate_smooth"})
        for (std::int64_t value : {1, 2}) {
            reset_tree();
            make("src", 5, 5, five, false);
            EXPECT_EQ(op({t(2, "source", "src"), n(2, operation, value), n(2, "level", 45)}), 0) << operation << log_;
            const Words out = pixels("src");
            ASSERT_EQ(out.size(), 25u);
            EXPECT_EQ(out[12], five[12]) << operation;
            // Corners 0 and 20 are (0, 0) and (0, 4).
            for (std::size_t corner : {0u, 20u}) EXPECT_EQ(out[corner], 0u) << operation << " corner " << corner;
            // For the nearest rotation every output is 0 or an unchanged source pixel; the smooth
            // one may blend.
            if (std::string_view(operation) == "rotate") {
                for (std::uint32_t v : out) EXPECT_TRUE(v == 0 || std::find(five.begin(), five.end(), v) != five.end()) << std::hex << v;
            }
            // Uncovered pixels are 0, so hasAlpha is set.
            EXPECT_EQ(has_alpha("src"), 1);
        }

    // A rectangle argument is refused.
    reset_tree();
    make("src", 4, 4, pic, false);
    // Any rectangle argument, even left 0, is refused before out is made.
    EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "out"), n(2, "rotate_smooth", 1), n(2, "level", 30), n(2, "left", 0)}), 101282) << log_;
    EXPECT_EQ(find_layer("out"), nullptr);
    EXPECT_EQ(pixels("src"), pic);
}

// ---- cell shuffle, waves, twirl ----------------------------------------------------------------
TEST_F(ImageOps, CellShuffleMovesColoursWithinCellsAndLeavesAlpha) {
    Words pic;
    // Pixel i has alpha 0x10 + i and colour i * 0x030507, so all alphas and all colours are
    // distinct.
    for (std::uint32_t i = 0; i < 16; ++i) pic.push_back(((0x10 + i) << 24) | (i * 0x030507u));
    // The colours at the given indices, sorted, so two groups compare as sets whatever their
    // order.
    auto colours = [](const Words& w, std::initializer_list<std::size_t> at) {
        std::vector<std::uint32_t> c;
        for (std::size_t i : at) c.push_back(w[i] & 0xFFFFFFu);
        std::sort(c.begin(), c.end());
        return c;
    };
    // A fixed seed, so the shuffle's random choices repeat from run to run.
    std::srand(7);
    // Levels 0 and 1 make no pass; 2 and 3 make one.
    for (std::int64_t level : {0, 1, 2, 3}) {
        reset_tree();
        make("src", 4, 4, pic, true);
        EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "out"), n(2, "shuffle", 1), n(2, "level", level)}), 0) << log_;
        const Words out = pixels("out");
        ASSERT_EQ(out.size(), 16u);
        if (level < 2) {
            EXPECT_EQ(out, pic) << level;  // no pass
        }
        // The alpha byte at each index never changes; only colours move.
        for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(out[i] >> 24, pic[i] >> 24) << "alpha stays with the pixel " << i;
        // One pass: each 2 x 2 cell keeps its own colours.
        for (auto cell : {std::initializer_list<std::size_t>{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}})
            EXPECT_EQ(colours(out, cell), colours(pic, cell)) << level;
    }
    // Many passes move colours between cells, but only within the picture.
    reset_tree();
    make("src", 4, 4, pic, true);
    // Level 256 in place: many passes mix colours across cells.
    EXPECT_EQ(op({t(2, "source", "src"), n(2, "shuffle", 1), n(2, "level", 256)}), 0) << log_;
    const Words all = pixels("src");
    EXPECT_EQ(colours(all, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
              colours(pic, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    // The set of colours is unchanged, but their order must differ.
    EXPECT_NE(all, pic);
    // 3 x 3: cells at (0, 0) and, backwards from the corner, (1, 1); (2, 0) and (0, 2) are in neither.
    reset_tree();
    const Words nine(pic.begin(), pic.begin() + 9);
    make("src", 3, 3, nine, true);
    // On 3 x 3, pixels 2 and 6, at (2, 0) and (0, 2), lie outside both cells and keep their
    // colours.
    EXPECT_EQ(op({t(2, "source", "src"), n(2, "shuffle", 1), n(2, "level", 2)}), 0) << log_;
    EXPECT_EQ(pixels("src")[2], nine[2]);
    EXPECT_EQ(pixels("src")[6], nine[6]);
    // A rectangle argument with shuffle is refused before "out" is made.
    EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "out"), n(2, "shuffle", 1), n(2, "level", 2), n(2, "top", 0)}), 101284) << log_;
    EXPECT_EQ(find_layer("out"), nullptr);
}

// Each case writes into "out" and compares every pixel with a function of the source coordinates;
// every expected value is a pixel of the source.
TEST_F(ImageOps, WavesShiftRowsAndColumns) {
    const Words src = sample();  // 4 x 3, pixel (x, y) is src[y * 4 + x]
    auto at = [&](int x, int y) { return src[static_cast<std::size_t>(y * 4 + x)]; };
    struct Case {
        const char* what;
        std::vector<kbn::Arg> args;
        int w, h;
        std::function<std::uint32_t(int, int)> expect;
    } cases[] = {
        {"amplitude 0", {n(2, "wave", 1), n(2, "level", 0), n(2, "second", 33)}, 4, 3, at},
        // sin((y + 90) degrees): only row 0 moves by one; past the right edge reads column right - 1.
        {"horizontal", {n(2, "wave_horizontal", 1), n(2, "level", 1), n(2, "second", 90)}, 4, 3,
         [&](int x, int y) { return y == 0 ? at(x == 3 ? 2 : x + 1, 0) : at(x, y); }},
        // Phase -90: row 0 moves the other way; left of the image reads column 0.
        {"horizontal, negative phase", {n(2, "wave_horizontal", 1), n(2, "level", 1), n(2, "second", -90)}, 4, 3,
         [&](int x, int y) { return y == 0 ? at(std::max(0, x - 1), 0) : at(x, y); }},
        // cos(x degrees): column 0 reads one row down, held at the last row.
        {"vertical", {n(2, "wave_vertical", 1), n(2, "level", 1)}, 4, 3,
         [&](int x, int y) { return x == 0 ? at(0, std::min(2, y + 1)) : at(x, y); }},
        {"both", {n(2, "wave", 1), n(2, "level", -1)}, 4, 3, [&](int x, int y) { return x == 0 ? at(0, std::max(0, y - 1)) : at(x, y); }},
        // Image coordinates: in the rectangle from column 1, a column shifted left reads column 0.
        {"rectangle", {n(2, "wave_horizontal", 1), n(2, "level", 1), n(2, "second", -90), n(2, "left", 1), n(2, "bottom", 0)}, 3, 1,
         [&](int x, int) { return at(x, 0); }},
        // A one-column rectangle never reads left of the image.
        {"one column", {n(2, "wave_horizontal", 1), n(2, "level", 100), n(2, "second", 90), n(2, "right", 0)}, 1, 3,
         [&](int, int y) { return at(0, y); }},
    };
    // Not const, so source and dest1 can be appended to each case.
    for (Case& c : cases) {
        reset_tree();
        make("src", 4, 3, src, true);
        c.args.push_back(t(2, "source", "src"));
        c.args.push_back(t(2, "dest1", "out"));
        EXPECT_EQ(op(c.args), 0) << c.what << log_;
        // The output takes the rectangle's size: "rectangle" is 3 x 1 and "one column" is 1 x 3.
        ASSERT_EQ(width_of("out"), c.w) << c.what;
        ASSERT_EQ(height_of("out"), c.h) << c.what;
        const Words out = pixels("out");
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) EXPECT_EQ(out[static_cast<std::size_t>(y * c.w + x)], c.expect(x, y)) << c.what << " at " << x << "," << y;
    }
}

TEST_F(ImageOps, TwirlTurnsTheCentreMostAndStaysInside) {
    Words five;
    // Values 1 to 25 in row order, so each output pixel shows its source position.
    for (std::uint32_t i = 1; i <= 25; ++i) five.push_back(0xFF000000u | i);
    auto at = [&](int x, int y) { return five[static_cast<std::size_t>(y * 5 + x)]; };
    reset_tree();
    make("src", 5, 5, five, false);
    // Level 0 turns nothing, so out equals the source.
    EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "out"), n(2, "twirl", 1), n(2, "level", 0)}), 0) << log_;
    EXPECT_EQ(pixels("out"), five);
    // 90 degrees at the centre, R = 5: distance 1 turns 72 degrees, distance 2 turns 54.
    EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "out"), n(2, "twirl", 1), n(2, "level", 900)}), 0) << log_;
    const Words out = pixels("out");
    // The centre pixel (2, 2) maps to itself.
    EXPECT_EQ(out[12], at(2, 2));
    EXPECT_EQ(out[13], at(2, 2));  // (3, 2): cos 79, sin 243 in 1/256
    EXPECT_EQ(out[7], at(2, 1));   // (2, 1)
    EXPECT_EQ(out[0], at(2, 0));   // (0, 0) looks above the picture: held at row 0
    // Every output is some source pixel, because coordinates are held inside the picture instead
    // of reading 0.
    for (std::uint32_t v : out) EXPECT_NE(std::find(five.begin(), five.end(), v), five.end());
    // Large angles and a rectangle: still only the rectangle's pixels.
    EXPECT_EQ(op({t(2, "source", "src"), t(2, "dest1", "out"), n(2, "twirl", 1), n(2, "level", -123456), n(2, "left", 3)}), 0) << log_;
    ASSERT_EQ(width_of("out"), 2);
    // Source value v at (x, y) is y * 5 + x + 1, so (v - 1) % 5 is x and must be 3 or 4. For
    // example, v 4 at (3, 0) gives 3.
    for (std::uint32_t v : pixels("out")) EXPECT_GE(((v & 0xFFu) - 1) % 5, 3u) << std::hex << v;  // columns 3 and 4
}

}  // namespace
}  // namespace kv::testing
