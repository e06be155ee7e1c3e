// Save data: SAVE_WRITE, SAVE_LOAD and SAVE_DISCARD run from compiled script sets
// (argument positions from the command catalogue), the bytes of the files they
// write, damaged files, and a save killed while it writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "../script/command_fixture.h"
#include "archive/file_service.h"
#include "base/reader.h"
#include "base/writer.h"
#include "core/errors.h"
#include "core/process.h"
#include "graphics/commands/layer_commands.h"
#include "graphics/layer/layer_tree.h"
#include "save/save_data.h"
#include "save/sd_format.h"
#include "script/catalogue.h"
#include "script/runtime.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;
using save::Fault;

// The slots of the three save commands; pos() finds each argument's position in the catalogue by
// name, so no position is written into the tests.
constexpr int kWrite = slot_number(Slot::SaveWrite);
constexpr int kLoad = slot_number(Slot::SaveLoad);
constexpr int kDiscard = slot_number(Slot::SaveDiscard);

// Variables of the tests: ids and shapes.
constexpr std::uint16_t kScore = 1001;     // int
// kInts10 and kInts12 differ only in element count, which is how the loads below provoke a count
// mismatch; kTexts3b is a second target with the same shape as kTexts3.
constexpr std::uint16_t kInts10 = 1002;    // int[10]
constexpr std::uint16_t kInts12 = 1003;    // int[12]
constexpr std::uint16_t kTexts3 = 1004;    // text[3]
constexpr std::uint16_t kTexts3b = 1005;   // text[3]
constexpr std::uint16_t kOther = 1006;     // int

std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
// The file is truncated first, so each damaged case fully replaces the previous bad.sd.
void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Where the tests leave valid and damaged save files for the fuzzer to start from.
void keep_seed(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // Seeds go under the build folder; a failure to create the folder is ignored through ec.
    const fs::path dir = fs::path(KAVRIN_BINARY_DIR) / "fuzz-seeds" / "save";
    std::error_code ec;
    fs::create_directories(dir, ec);
    write_file(dir / name, bytes);
}

class SaveCommands : public CommandEngine {
protected:
    void SetUp() override {
        CommandEngine::SetUp();
        // Both folders point into the test's own dir_, so every save file lands in dir_/save.
        process().exeFolder = dir_.string() + "/";
        file_sources().saveFolder = (dir_ / "save").string() + "/";
        use_catalogue({kWrite, kLoad, kDiscard});
        declare(kScore, kTypeInteger);
        declare(kInts10, kTypeInteger, {10});
        declare(kInts12, kTypeInteger, {12});
        declare(kTexts3, kTypeText, {3});
        declare(kTexts3b, kTypeText, {3});
        declare(kOther, kTypeInteger);
        // The layer tree is rebuilt with 32x24 root layers before each test, so layer names such
        // as W0/face can be created.
        layer::layer_directory().clear();
        ASSERT_TRUE(layer::create_root_layers(32, 24));
        // Pending blocks and memory saves from an earlier test would otherwise carry over into
        // this one.
        save::reset_save_state();
        save::add_save_commands();
    }
    void TearDown() override {
        save::reset_save_state();
        layer::free_layer_tree();
        CommandEngine::TearDown();
    }
    // EXPECT_GE flags an argument name that the catalogue does not know.
    static std::uint8_t pos(int slot, const char* name) {
        const int p = catalogue_argument(slot, name);
        EXPECT_GE(p, 0) << name;
        return static_cast<std::uint8_t>(p);
    }
    // n() and t() put an integer or a text argument at the named position of the given command.
    static kbn::Arg n(int slot, const char* name, std::int64_t v) { return arg_int(pos(slot, name), v); }
    static kbn::Arg t(int slot, const char* name, std::string_view v) { return arg_text(pos(slot, name), v); }
    // The whole variable, and one element, as the variable argument.
    static kbn::Arg whole(int slot, std::uint16_t id) { return arg_expr(pos(slot, "variable"), "v$" + std::to_string(id)); }
    // Element 1 of a variable of `dims` dimensions: indices 0 ... 0 1.
    static kbn::Arg element(int slot, std::uint16_t id, int e, std::size_t dims = 1) {
        // Builds "`$ID[ 0 ... 0 e ]" with dims-1 leading zeros; for example id 1010, e 1 and dims
        // 3 give "`$1010[ 0 0 1 ]".
        std::string at;
        for (std::size_t k = 1; k < dims; ++k) at += "0 ";
        return arg_expr(pos(slot, "variable"), "`$" + std::to_string(id) + "[ " + at + std::to_string(e) + " ]");
    }
    static kbn::Arg scalar(int slot, std::uint16_t id) { return arg_expr(pos(slot, "variable"), "`$" + std::to_string(id)); }

    fs::path save_file(const char* name) const { return dir_ / "save" / name; }
    // The error flags and the quit request are cleared, so each run reports its own first error
    // and runs its full frame count.
    static void next_run() {
        error_state().errorReported = false;
        error_state().errorDialogShown = false;
        engine().quitRequested = 0;
    }
    // Loads the program (which sets every variable to its definition), runs `before`,
    // then runs frames until the engine quits. The first error code reported, 0 for none.
    ErrorCode go(const Program& p, const std::function<void()>& before = {}, int frames = 20) {
        next_run();
        return run(p, frames, before);
    }
    // Element e gets base+e; base 42 on kInts12 gives 42 to 53, which is why the failed-load
    // checks expect 42 at element 0 and 53 at element 11.
    static void set_ints(std::uint16_t id, std::int64_t base) {
        VariableRecord* r = variable_record(id);
        for (std::int64_t e = 0; e < r->elementCount; ++e) r->integers[static_cast<std::size_t>(e)] = base + e;
    }
};

// ---- the edge cases of the commands ----------------------------------------------

TEST_F(SaveCommands, TheSameDnoTwiceWithoutAFlushIs102170) {
    // DNO 5 is written twice with no file or memory argument between the writes, which the command
    // refuses with 102170.
    Program p;
    p.add(kWrite, {n(kWrite, "dno", 5), scalar(kWrite, kScore)});
    p.add(kWrite, {n(kWrite, "dno", 5), scalar(kWrite, kScore)});
    p.end();
    EXPECT_EQ(go(p), 102170) << log_;
}

// DNO 3 and 7 into a new file; then 3 again (a rewrite keeping 7); then 9 and 10 (an append).
TEST_F(SaveCommands, NewFileRewriteAndAppendPutEveryBlockWhereTheTableSays) {
    Program first;
    first.add(kWrite, {n(kWrite, "dno", 7), scalar(kWrite, kScore)});
    first.add(kWrite, {n(kWrite, "dno", 3), whole(kWrite, kInts10)});
    first.add(kWrite, {t(kWrite, "file", "game")});
    first.end();
    // The hook runs after the program load has reset the variables, so the values set here are the
    // ones that get written.
    ASSERT_EQ(go(first, [] {
        set_ints(kInts10, 100);
        variable_record(kScore)->integers[0] = 7;
    }), 0) << log_;
    std::vector<std::uint8_t> one = read_file(save_file("game.sd"));
    keep_seed("two-blocks.sd", one);
    save::FileView f;
    ASSERT_EQ(save::open_file(one, f), Fault::None);
    EXPECT_EQ(f.blockCount, 2u);
    // DNO 3 sits at 4112 although it was written second, so the blocks are laid out in DNO order
    // rather than write order.
    EXPECT_EQ(f.table[3 - 1], 4112u);
    save::BlockView b3;
    ASSERT_EQ(save::find_block(f, 3, b3), Fault::None);
    EXPECT_EQ(b3.dno, 3u);
    // 4112 + 4 + (size - 4) is 4112 + b3.size(): block 7 starts right after block 3.
    EXPECT_EQ(f.table[7 - 1], 4112u + 4 + (b3.size() - 4));
    // The table has 1024 entries, one per DNO from 1 to 1024, and an unused DNO's entry is 0.
    for (std::uint32_t d = 1; d <= 1024; ++d) {
        if (d != 3 && d != 7) {
            EXPECT_EQ(f.table[d - 1], 0u) << d;
        }
    }
    // verify_file stores the DNO of a faulty block in bad; here every file is expected to verify.
    std::uint32_t bad = 0;
    EXPECT_EQ(save::verify_file(one, bad), Fault::None);

    // DNO 3 again: the file is rewritten, 3 replaced, 7 kept.
    Program again;
    again.add(kWrite, {n(kWrite, "dno", 3), whole(kWrite, kInts10)});
    again.add(kWrite, {t(kWrite, "file", "game")});
    again.end();
    // DNO 3 is already in the file, so this rewrite puts the new block 3 back at 4112 and keeps
    // the block count at 2.
    ASSERT_EQ(go(again, [] { set_ints(kInts10, 500); }), 0) << log_;
    std::vector<std::uint8_t> two = read_file(save_file("game.sd"));
    ASSERT_EQ(save::open_file(two, f), Fault::None);
    EXPECT_EQ(f.blockCount, 2u);
    EXPECT_EQ(f.table[3 - 1], 4112u);
    EXPECT_EQ(save::verify_file(two, bad), Fault::None);

    // 9 and 10: appended; the old bytes stay as they were apart from count and table.
    Program append;
    append.add(kWrite, {n(kWrite, "dno", 10), scalar(kWrite, kScore)});
    append.add(kWrite, {n(kWrite, "dno", 9), scalar(kWrite, kScore)});
    append.add(kWrite, {t(kWrite, "file", "game")});
    append.end();
    ASSERT_EQ(go(append), 0) << log_;
    std::vector<std::uint8_t> three = read_file(save_file("game.sd"));
    ASSERT_EQ(save::open_file(three, f), Fault::None);
    EXPECT_EQ(f.blockCount, 4u);
    // DNOs 9 and 10 are new, so they are appended at the old end of the file, again in DNO order
    // even though 10 was written first.
    EXPECT_EQ(f.table[9 - 1], two.size());
    save::BlockView b9, b10;
    ASSERT_EQ(save::find_block(f, 9, b9), Fault::None);
    ASSERT_EQ(save::find_block(f, 10, b10), Fault::None);
    EXPECT_EQ(b9.dno, 9u);
    EXPECT_EQ(b10.dno, 10u);
    EXPECT_EQ(f.table[10 - 1], two.size() + b9.size());
    // Every byte from 4112 to the old end is unchanged, so an append rewrites only the first 4112
    // bytes and never moves an existing block.
    EXPECT_TRUE(std::equal(two.begin() + 4112, two.end(), three.begin() + 4112));
    EXPECT_EQ(save::verify_file(three, bad), Fault::None);
    keep_seed("four-blocks.sd", three);

    // What the file holds now: 7 is the old score, 3 the second array.
    Program load;
    load.add(kLoad, {t(kLoad, "file", "game"), n(kLoad, "dno", 3), whole(kLoad, kInts10)});
    load.add(kLoad, {t(kLoad, "file", "game"), n(kLoad, "dno", 7), scalar(kLoad, kScore)});
    load.end();
    ASSERT_EQ(go(load), 0) << log_;
    // 500 to 509 come from the rewrite run; the score 7 comes from the first run, because the
    // append run wrote its score only under DNOs 9 and 10.
    EXPECT_EQ(integer(kInts10, 0), 500);
    EXPECT_EQ(integer(kInts10, 9), 509);
    EXPECT_EQ(integer(kScore), 7);
}

// A 33-character name gives 102160 and 32 characters are accepted; a slash or a backslash gives
// 102150; names are lowered, and a ".SD" ending is not doubled.
TEST_F(SaveCommands, FileNamesAreCheckedLoweredAndGetTheirExtension) {
    struct Case {
        std::string name;
        ErrorCode code;
        const char* file;  // the file written, when it succeeds
    } cases[] = {
        {std::string(33, 'a'), 102160, nullptr},
        {std::string(32, 'b'), 0, nullptr},
        {"dir/x", 102150, nullptr},
        {"dir\\x", 102150, nullptr},
        {"ABC", 0, "abc.sd"},
        {"Slot1.SD", 0, "slot1.sd"},
    };
    for (const Case& c : cases) {
        Program p;
        p.add(kWrite, {n(kWrite, "dno", 1), scalar(kWrite, kScore)});
        p.add(kWrite, {t(kWrite, "file", c.name)});
        p.end();
        // A failed write keeps its pending DNO 1, which would turn the next case's write of DNO 1
        // into 102170 without this reset.
        save::reset_save_state();
        EXPECT_EQ(go(p), c.code) << c.name << "\n" << log_;
        if (c.file != nullptr) {
            EXPECT_TRUE(fs::exists(save_file(c.file))) << c.file;
        }
    }
    // The 32-character case has no file in its row, so its file is checked after the loop.
    EXPECT_TRUE(fs::exists(save_file((std::string(32, 'b') + ".sd").c_str())));
}

// Loads that must fail, and what they report; the target keeps its value.
TEST_F(SaveCommands, LoadsThatFailReportTheirCodeAndChangeNothing) {
    // File f gets DNO 1 as the 10-element array and DNO 2 as the score; then DNO 1 as the score
    // goes into memory save 4, which leaves memory save 5 empty.
    Program setup;
    setup.add(kWrite, {n(kWrite, "dno", 1), whole(kWrite, kInts10)});
    setup.add(kWrite, {n(kWrite, "dno", 2), scalar(kWrite, kScore)});
    setup.add(kWrite, {t(kWrite, "file", "f")});
    setup.add(kWrite, {n(kWrite, "dno", 1), scalar(kWrite, kScore)});
    setup.add(kWrite, {n(kWrite, "memory", 4)});
    setup.end();
    ASSERT_EQ(go(setup, [] { set_ints(kInts10, 1); }), 0) << log_;
    struct Case {
        const char* what;
        std::vector<kbn::Arg> args;
        ErrorCode code;
    } cases[] = {
        {"a DNO the file lacks", {t(kLoad, "file", "f"), n(kLoad, "dno", 4), scalar(kLoad, kScore)}, 102110},
        {"10 elements into 12", {t(kLoad, "file", "f"), n(kLoad, "dno", 1), whole(kLoad, kInts12)}, 108090},
        {"an array into an element", {t(kLoad, "file", "f"), n(kLoad, "dno", 1), element(kLoad, kInts12, 0)}, 108080},
        {"an int into a text", {t(kLoad, "file", "f"), n(kLoad, "dno", 2), element(kLoad, kTexts3, 0)}, 102120},
        {"a missing file", {t(kLoad, "file", "nothing"), n(kLoad, "dno", 1), scalar(kLoad, kScore)}, 102100},
        {"neither file nor memory", {n(kLoad, "dno", 1), scalar(kLoad, kScore)}, save::kErrNoSource},
        {"an empty memory save", {n(kLoad, "memory", 5), n(kLoad, "dno", 1), scalar(kLoad, kScore)}, 102110},
        {"memory save 500", {n(kLoad, "memory", 500), n(kLoad, "dno", 1), scalar(kLoad, kScore)}, save::kErrMemoryNumber},
        {"memory save -1", {n(kLoad, "memory", -1), n(kLoad, "dno", 1), scalar(kLoad, kScore)}, save::kErrMemoryNumber},
        {"the pack number in a load", {n(kLoad, "memory", 99999), n(kLoad, "dno", 1), scalar(kLoad, kScore)}, save::kErrMemoryNumber},
        {"variable data into a layer", {t(kLoad, "file", "f"), n(kLoad, "dno", 2), t(kLoad, "layer", "W0/")}, 101250},
        {"a missing layer", {t(kLoad, "file", "f"), n(kLoad, "dno", 2), t(kLoad, "layer", "none")}, 101250},
    };
    // kInts12 is the target only in the count and the shape cases; in the others it shows that
    // nothing else was touched.
    for (Case& c : cases) {
        Program p;
        p.add(kLoad, c.args);
        p.end();
        EXPECT_EQ(go(p, [] { set_ints(kInts12, 42); }), c.code) << c.what << "\n" << log_;
        EXPECT_EQ(integer(kInts12, 0), 42) << c.what;
        EXPECT_EQ(integer(kInts12, 11), 53) << c.what;
    }
    // Out-of-range numbers on the write side never reach the tables.
    for (std::int64_t bad : {-1, 500, 99998}) {
        Program p;
        p.add(kWrite, {n(kWrite, "memory", bad)});
        p.end();
        EXPECT_EQ(go(p), save::kErrMemoryNumber) << bad;
    }
    // DNO 0 and 1025 lie outside 1 to 1024; only a failure is checked here, not which code.
    for (std::int64_t bad : {0, 1025}) {
        Program p;
        p.add(kWrite, {n(kWrite, "dno", bad), scalar(kWrite, kScore)});
        p.end();
        EXPECT_NE(go(p), 0) << bad;
    }
}

// A save folder that cannot be made: 102140 with the name and the system's error, the kept
// blocks stay kept.
TEST_F(SaveCommands, AFileThatCannotBeCreatedIs102140AndKeepsTheBlocks) {
    // A plain file named blocker stands where a folder must be created, so making
    // dir_/blocker/save fails.
    write_file(dir_ / "blocker", {1});
    file_sources().saveFolder = (dir_ / "blocker" / "save").string() + "/";
    Program p;
    p.add(kWrite, {n(kWrite, "dno", 1), scalar(kWrite, kScore)});
    p.add(kWrite, {t(kWrite, "file", "x")});
    p.end();
    EXPECT_EQ(go(p), 102140) << log_;
    // pending is indexed by DNO, and block 1 is still there after the failed write.
    EXPECT_FALSE(save::save_state().pending[1].empty());
}

// A folder where a save file should be: the load cannot open it (102100) and the save cannot
// create it (102140 with "is a directory"), never the out-of-memory box a folder's size gave.
TEST_F(SaveCommands, AFolderInPlaceOfASaveFileCannotBeOpenedOrCreated) {
    std::error_code ec;
    // A directory named folder.sd takes the place of the save file.
    ASSERT_TRUE(fs::create_directories(save_file("folder.sd"), ec));
    Program load;
    load.add(kLoad, {t(kLoad, "file", "folder"), n(kLoad, "dno", 1), scalar(kLoad, kScore)});
    load.end();
    EXPECT_EQ(go(load), 102100) << log_;
    Program write;
    write.add(kWrite, {n(kWrite, "dno", 1), scalar(kWrite, kScore)});
    write.add(kWrite, {t(kWrite, "file", "folder")});
    write.end();
    EXPECT_EQ(go(write), 102140) << log_;
    // The failed save leaves the directory in place.
    EXPECT_TRUE(fs::is_directory(save_file("folder.sd")));
}

// A text element longer than 4096 bytes: the warning box, and not one element restored.
TEST_F(SaveCommands, ATextLongerThan4096BytesShowsTheWarningAndRestoresNothing) {
    Program p;
    p.add(kWrite, {n(kWrite, "dno", 1), whole(kWrite, kTexts3)});
    p.add(kWrite, {t(kWrite, "file", "long")});
    p.add(kLoad, {t(kLoad, "file", "long"), n(kLoad, "dno", 1), whole(kLoad, kTexts3b)});
    p.end();
    // The return value is not checked: the write succeeds, and only the load is expected to show
    // the warning.
    go(p, [] {
        const std::string longer(4097, 'x');
        ASSERT_TRUE(store_text(kTexts3, 0, "first"));
        ASSERT_TRUE(store_text_bytes(kTexts3, 1, longer.data(), static_cast<std::uint32_t>(longer.size())));
        ASSERT_TRUE(store_text(kTexts3b, 0, "kept0"));
        ASSERT_TRUE(store_text(kTexts3b, 1, "kept1"));
    });
    EXPECT_NE(log_.find("不正セーブファイルの可能性"), std::string::npos) << log_;
    EXPECT_NE(log_.find("long.sd"), std::string::npos) << log_;
    // Element 0 of the saved array was valid, yet kTexts3b keeps both old values, so a whole-array
    // load restores all elements or none.
    EXPECT_EQ(text(kTexts3b, 0), "kept0");
    EXPECT_EQ(text(kTexts3b, 1), "kept1");
}

// ---- round trips ------------------------------------------------------------------

struct Shape {
    // An empty dims list means a scalar variable.
    VariableType type;
    std::vector<std::uint32_t> dims;
};

class SaveRoundTrip : public SaveCommands {
protected:
    // Fills every element with a value of its index; `seed` tells two fills apart.
    static void fill(std::uint16_t id, int seed) {
        VariableRecord* r = variable_record(id);
        for (std::int64_t e = 0; e < r->elementCount; ++e) {
            const auto i = static_cast<std::size_t>(e);
            // Every third integer has 2^40 taken off; seed 1 at element 0 gives 1000003 -
            // 1099511627776 = -1099510627773, a value beyond 32 bits.
            if (r->type == kTypeInteger) r->integers[i] = seed * 1000003 + e - (e % 3 == 0 ? INT64_C(1) << 40 : 0);
            else if (r->type == kTypeReal) r->reals[i] = seed + static_cast<double>(e) * 0.25 - 1e-9;
            else {
                // The texts cycle through four kinds: a tagged text, an empty one, exactly 4096
                // bytes (the longest a load accepts) and Shift-JIS bytes that are not UTF-8.
                std::string s = "t" + std::to_string(seed) + "_" + std::to_string(e);
                if (e % 4 == 1) s = "";
                if (e % 4 == 2) s = std::string(4096, static_cast<char>('a' + seed % 20));
                if (e % 4 == 3) s = "\x82\xa0 sjis";
                ASSERT_TRUE(store_text_bytes(id, e, s.data(), static_cast<std::uint32_t>(s.size())));
            }
        }
    }
    // Elements are joined with '|'; reals go through std::to_string, so they are compared to six
    // decimals.
    static std::string dump(std::uint16_t id) {
        const VariableRecord* r = variable_record(id);
        std::string out;
        for (std::int64_t e = 0; e < r->elementCount; ++e) {
            const auto i = static_cast<std::size_t>(e);
            if (r->type == kTypeInteger) out += std::to_string(r->integers[i]);
            else if (r->type == kTypeReal) out += std::to_string(r->reals[i]);
            else out += text_element(id, e);
            out += '|';
        }
        return out;
    }
};

TEST_F(SaveRoundTrip, VariablesOfEveryTypeAndShapeComeBackAsTheyWere) {
    const Shape shapes[] = {
        {kTypeInteger, {}},      {kTypeInteger, {7}},   {kTypeInteger, {3, 4}}, {kTypeInteger, {2, 3, 2}},
        {kTypeReal, {}},         {kTypeReal, {5}},      {kTypeReal, {2, 2}},    {kTypeReal, {2, 1, 3}},
        {kTypeText, {}},         {kTypeText, {6}},      {kTypeText, {2, 3}},    {kTypeText, {1, 2, 4}},
    };
    // Saved from id 1010 + i, loaded into 1040 + i of the same shape; one element
    // of each goes through a single-element block into 1070 + i.
    for (std::size_t i = 0; i < std::size(shapes); ++i) {
        // Each shape gets three ids: 1010+i is saved, 1040+i takes the whole load and the scalar
        // 1070+i takes the single element.
        declare(static_cast<std::uint16_t>(1010 + i), shapes[i].type, shapes[i].dims);
        declare(static_cast<std::uint16_t>(1040 + i), shapes[i].type, shapes[i].dims);
        declare(static_cast<std::uint16_t>(1070 + i), shapes[i].type);
    }
    Program p;
    for (std::size_t i = 0; i < std::size(shapes); ++i) {
        const auto from = static_cast<std::uint16_t>(1010 + i);
        // DNO 1+2i holds the whole variable and DNO 2+2i holds one element (element 1 of an array,
        // the value itself for a scalar), so 24 blocks in all.
        p.add(kWrite, {n(kWrite, "dno", static_cast<std::int64_t>(1 + 2 * i)), whole(kWrite, from)});
        p.add(kWrite, {n(kWrite, "dno", static_cast<std::int64_t>(2 + 2 * i)),
                       shapes[i].dims.empty() ? scalar(kWrite, from) : element(kWrite, from, 1, shapes[i].dims.size())});
    }
    p.add(kWrite, {t(kWrite, "file", "all")});
    for (std::size_t i = 0; i < std::size(shapes); ++i) {
        p.add(kLoad, {t(kLoad, "file", "all"), n(kLoad, "dno", static_cast<std::int64_t>(1 + 2 * i)),
                      whole(kLoad, static_cast<std::uint16_t>(1040 + i))});
        p.add(kLoad, {t(kLoad, "file", "all"), n(kLoad, "dno", static_cast<std::int64_t>(2 + 2 * i)),
                      scalar(kLoad, static_cast<std::uint16_t>(1070 + i))});
    }
    p.end();
    EXPECT_EQ(go(p, [&] {
        for (std::size_t i = 0; i < std::size(shapes); ++i) fill(static_cast<std::uint16_t>(1010 + i), static_cast<int>(i + 1));
    }), 0) << log_;
    for (std::size_t i = 0; i < std::size(shapes); ++i) {
        const auto from = static_cast<std::uint16_t>(1010 + i);
        EXPECT_EQ(dump(static_cast<std::uint16_t>(1040 + i)), dump(from)) << i;
        // The test takes [0 ... 0 1] to be flat element 1, which is the element it compares with
        // the scalar's copy.
        const std::int64_t e = shapes[i].dims.empty() ? 0 : 1;
        const VariableRecord* r = variable_record(from);
        const std::string one = r->type == kTypeText      ? std::string(text_element(from, e))
                                : r->type == kTypeInteger ? std::to_string(r->integers[static_cast<std::size_t>(e)])
                                                          : std::to_string(r->reals[static_cast<std::size_t>(e)]);
        EXPECT_EQ(dump(static_cast<std::uint16_t>(1070 + i)), one + "|") << i;
    }
    keep_seed("all-shapes.sd", read_file(save_file("all.sd")));
}

// A group of each class and type: every variable of that class and type, whole, and
// the load ends the task's turn.
TEST_F(SaveRoundTrip, GroupsHoldEveryVariableOfOneClassAndType) {
    struct Var {
        std::uint16_t id;
        VariableType type;
        std::uint8_t cls;
    };
    // The ids added below, 1200 to 1223, stay under this limit.
    tables_.highestVariableId = 1300;
    std::vector<Var> vars;
    std::uint16_t id = 1200;
    // 3 types times 4 classes times 2 gives 24 arrays, with ids in type, then class order: text
    // class 3 starts at 1200 + 8*2 + 2*2 = 1220.
    for (VariableType type : {kTypeInteger, kTypeReal, kTypeText}) {
        for (std::uint8_t cls = 1; cls <= 4; ++cls) {
            for (int k = 0; k < 2; ++k) vars.push_back({id++, type, cls});
        }
    }
    for (const Var& v : vars) {
        kbn::Variable d;
        d.variableId = v.id;
        d.valueType = v.type;
        d.classByte = v.cls;
        d.dimensions = {3};
        if (v.type == kTypeText) d.textExpression = kbn::expr_text("");
        tables_.variables.push_back(d);
    }
    const char* selectors[3][4] = {{"int_class1", "int_class2", "int_class3", "int_class4"},
                                   {"real_class1", "real_class2", "real_class3", "real_class4"},
                                   {"text_class1", "text_class2", "text_class3", "text_class4"}};
    Program write;
    int dno = 1;
    for (auto& row : selectors) {
        // DNOs 1 to 12 each take one group, chosen by setting its selector to 1.
        for (const char* sel : row) write.add(kWrite, {n(kWrite, "dno", dno++), n(kWrite, sel, 1)});
    }
    // The last rule wins: int_class1 with text_class3 is the text group of class 3.
    write.add(kWrite, {n(kWrite, "dno", 100), n(kWrite, "int_class1", 1), n(kWrite, "text_class3", 1)});
    write.add(kWrite, {t(kWrite, "file", "groups")});
    write.end();
    std::vector<std::string> before;
    ASSERT_EQ(go(write, [&] {
        for (const Var& v : vars) fill(v.id, v.id);
        // The values are dumped right after the fill, before the writes, to be compared after the
        // loads.
        for (const Var& v : vars) before.push_back(dump(v.id));
    }), 0) << log_;
    // Loading the program again sets every variable back to its definition; the loads
    // bring the saved values back, one group per frame.
    Program load;
    // A load without a variable argument restores the group into its own variables; DNO 100 is not
    // loaded.
    for (int d = 1; d < dno; ++d) load.add(kLoad, {t(kLoad, "file", "groups"), n(kLoad, "dno", d)});
    load.end();
    // Twelve group loads, one per frame, fit in the 20 frames.
    EXPECT_EQ(go(load, {}, 20), 0) << log_;
    for (std::size_t k = 0; k < vars.size(); ++k) EXPECT_EQ(dump(vars[k].id), before[k]) << vars[k].id;

    std::vector<std::uint8_t> bytes = read_file(save_file("groups.sd"));
    save::FileView f;
    ASSERT_EQ(save::open_file(bytes, f), Fault::None);
    save::BlockView b;
    ASSERT_EQ(save::find_block(f, 100, b), Fault::None);
    std::vector<save::GroupEntry> entries;
    ASSERT_EQ(save::group_entries(b, entries), Fault::None);
    ASSERT_EQ(entries.size(), 2u);
    // Of the two selectors, only text_class3 took effect: the block holds 1220 and 1221.
    EXPECT_EQ(entries[0].id, 1200 + 8 * 2 + 2 * 2);  // the text variables of class 3, in id order
    EXPECT_EQ(entries[1].id, entries[0].id + 1);
    keep_seed("groups.sd", bytes);
}

TEST_F(SaveRoundTrip, GroupLoadsEndTheTurn) {
    Program p;
    p.add(kWrite, {n(kWrite, "dno", 1), n(kWrite, "int_class1", 1)});
    p.add(kWrite, {t(kWrite, "file", "g")});
    // The group load ends the turn, so the assignment after it runs only on the next frame.
    p.add(kLoad, {t(kLoad, "file", "g"), n(kLoad, "dno", 1)});
    p.assign("$" + std::to_string(kScore), "5");
    p.end();
    EXPECT_EQ(go(p, {}, 1), 0) << log_;
    // After one frame the score is still 0, the value it gets when the program is loaded.
    EXPECT_EQ(integer(kScore), 0);  // the rest waits for the next frame
    EXPECT_FALSE(engine().quitRequested);
    // The program is loaded again and given two frames, so the assignment now runs.
    EXPECT_EQ(go(p, {}, 2), 0) << log_;
    EXPECT_EQ(integer(kScore), 5);
}

TEST_F(SaveRoundTrip, ALayerComesBackAsANewPlainLayerWithItsPixels) {
    NamedNode* node = layer::create_layer("W0/face", 5);
    ASSERT_NE(node, nullptr);
    std::vector<std::uint32_t> pixels(7 * 5);
    // Odd pixels carry the top bit and even pixels do not, so the alpha bytes vary across the
    // image.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint32_t>(i * 0x01030507u) | (i % 2 ? 0x80000000u : 0);
    ASSERT_TRUE(layer::set_layer_image(node, reinterpret_cast<const std::uint8_t*>(pixels.data()), 7, 5, true));
    layer::set_position(node, 3, 4);
    Program p;
    p.add(kWrite, {n(kWrite, "dno", 2), t(kWrite, "layer", "W0/face")});
    p.add(kWrite, {t(kWrite, "file", "pic")});
    p.end();
    ASSERT_EQ(go(p), 0) << log_;
    // Something else in its place, then the load.
    ASSERT_TRUE(layer::set_layer_image(node, nullptr, 2, 2, false));
    Program load;
    load.add(kLoad, {t(kLoad, "file", "pic"), n(kLoad, "dno", 2), t(kLoad, "layer", "W0/face")});
    load.end();
    ASSERT_EQ(go(load), 0) << log_;
    NamedNode* back = layer::find_layer("W0/face");
    ASSERT_NE(back, nullptr);
    const layer::Layer* l = layer::layer_of(back);
    EXPECT_EQ(l->width, 7);
    EXPECT_EQ(l->height, 5);
    // Position, priority, hasAlpha, alpha and visibility take fixed values, not the saved 3,4 and
    // priority 5: the load creates a new plain layer.
    EXPECT_EQ(l->x, 0);
    EXPECT_EQ(l->y, 0);
    EXPECT_EQ(back->priority, 1);
    EXPECT_EQ(l->hasAlpha, 0);
    EXPECT_EQ(l->alpha, 256);
    EXPECT_EQ(l->visible, 1);
    // The pixels, alpha bytes included, come back byte for byte although hasAlpha is 0.
    EXPECT_EQ(std::memcmp(l->ownPixels.data(), pixels.data(), pixels.size() * 4), 0);
    keep_seed("layer.sd", read_file(save_file("pic.sd")));

    // A layer block loaded into a variable, and a variable block into a layer.
    Program wrong;
    wrong.add(kLoad, {t(kLoad, "file", "pic"), n(kLoad, "dno", 2), scalar(kLoad, kScore)});
    wrong.end();
    // A layer block loaded into a variable gives 108050.
    EXPECT_EQ(go(wrong), 108050);
}

// Memory saves 0, 7 and 499, packed into block 1024, written to a file, and restored
// from it after the memory saves were overwritten.
TEST_F(SaveRoundTrip, MemorySavesAndThePackComeBackThroughAFile) {
    const std::int64_t numbers[] = {0, 7, 499};
    Program p;
    for (std::int64_t m : numbers) {
        // The score is 100+m before each memory save, so every memory save holds a different
        // value.
        p.assign("$" + std::to_string(kScore), std::to_string(100 + m));
        p.add(kWrite, {n(kWrite, "dno", 1), scalar(kWrite, kScore)});
        // DNO 1023 is pending too, but a memory save does not keep it, as the zero table entry at
        // 1023 shows below.
        p.add(kWrite, {n(kWrite, "dno", 1023), scalar(kWrite, kScore)});  // not kept by a memory save
        p.add(kWrite, {n(kWrite, "memory", m)});
    }
    // Memory number 99999 packs the memory saves into block 1024, which the file write stores.
    p.add(kWrite, {n(kWrite, "memory", 99999)});
    p.add(kWrite, {t(kWrite, "file", "memories")});
    p.end();
    ASSERT_EQ(go(p), 0) << log_;
    // A memory save holds the same file format as a save file, so open_file can read it.
    std::vector<std::uint8_t> seven = save::save_state().memory[7];
    save::FileView f;
    ASSERT_EQ(save::open_file(seven, f), Fault::None);
    EXPECT_EQ(f.blockCount, 1u);
    EXPECT_EQ(f.table[1023 - 1], 0u);
    keep_seed("memories.sd", read_file(save_file("memories.sd")));

    // The reset empties every memory save; only the file can bring them back.
    save::reset_save_state();
    Program load;
    // Loading DNO 1024 with no variable restores the memory saves from the pack.
    load.add(kLoad, {t(kLoad, "file", "memories"), n(kLoad, "dno", 1024)});
    for (std::int64_t m : numbers) {
        load.add(kLoad, {n(kLoad, "memory", m), n(kLoad, "dno", 1), scalar(kLoad, kOther)});
        // Each memory save's score goes into kOther and then into DNO 1+m, giving DNOs 1, 8 and
        // 500 of check.sd.
        load.add(kWrite, {n(kWrite, "dno", static_cast<std::int64_t>(1 + m)), scalar(kWrite, kOther)});
    }
    load.add(kWrite, {t(kWrite, "file", "check")});
    load.end();
    ASSERT_EQ(go(load), 0) << log_;
    // Memory save 7 comes back byte for byte, and memory 8 stays empty because it was never saved.
    EXPECT_EQ(save::save_state().memory[7], seven);
    EXPECT_TRUE(save::save_state().memory[8].empty());
    std::vector<std::uint8_t> check = read_file(save_file("check.sd"));
    ASSERT_EQ(save::open_file(check, f), Fault::None);
    for (std::int64_t m : numbers) {
        save::BlockView b;
        ASSERT_EQ(save::find_block(f, static_cast<std::uint32_t>(1 + m), b), Fault::None);
        std::vector<std::uint8_t> raw;
        ASSERT_EQ(save::block_data(b, raw), Fault::None);
        save::VariableImage img;
        ASSERT_EQ(save::decode_variable(raw, img), Fault::None);
        EXPECT_EQ(img.integer(0), 100 + m);
    }
}

// ---- damaged files -------------------------------------------------------------------

// One valid file, spoilt one field at a time: each load reports its code and the target
// keeps its values.
TEST_F(SaveCommands, EverySizeInAFileIsCheckedBeforeAnythingChanges) {
    Program setup;
    setup.add(kWrite, {n(kWrite, "dno", 1), whole(kWrite, kInts10)});
    setup.add(kWrite, {t(kWrite, "file", "good")});
    setup.end();
    ASSERT_EQ(go(setup, [] { set_ints(kInts10, 1); }), 0) << log_;
    const std::vector<std::uint8_t> good = read_file(save_file("good.sd"));
    // The only block starts at 4112, and its payload starts 16 bytes later; the cases spoil fields
    // at block+8 and block+12.
    const std::size_t block = 4112, payload = block + 16;

    // Variable data written by hand, for faults that a compressed block hides.
    auto with_data = [&](const std::vector<std::uint8_t>& data) {
        // Builds a file whose block 1 is made from the hand-written variable data.
        std::vector<std::uint8_t> b, out;
        EXPECT_EQ(save::build_variable_block(kInts10, data, b), 0);
        EXPECT_TRUE(save::new_file({{1, b}}, out));
        return out;
    };
    // The layout is type word 1, dimension count, each dimension, data size, then data_bytes
    // zeros; {10} with 80 bytes makes 10 elements of 8 bytes each.
    auto ints = [](std::vector<std::uint32_t> dims, std::uint32_t data_size, std::size_t data_bytes) {
        std::vector<std::uint8_t> d;
        Writer w;
        w.u32(1);
        w.u32(static_cast<std::uint32_t>(dims.size()));
        for (std::uint32_t x : dims) w.u32(x);
        w.u32(data_size);
        w.zeros(data_bytes);
        return w.take();
    };
    // The layout is type 3, one dimension of count elements, a data size of 4+real_length, then
    // one stated length followed by real_length zeros.
    auto texts = [](std::uint32_t count, std::uint32_t stated_length, std::size_t real_length) {
        Writer w;
        w.u32(3);
        w.u32(1);
        w.u32(count);
        w.u32(static_cast<std::uint32_t>(4 + real_length));
        w.u32(stated_length);
        w.zeros(real_length);
        return w.take();
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
        ErrorCode code;
    } cases[] = {
        {"wrong signature", [](auto& b) { b[0] = 'X'; }, 108030},
        {"wrong version", [](auto& b) { store_u32(b.data() + 4, 481); }, 108040},
        {"cut inside the table", [](auto& b) { b.resize(1000); }, save::kErrDamaged},
        {"table entry past the end", [&](auto& b) { store_u32(b.data() + 16, static_cast<std::uint32_t>(b.size() + 10)); }, save::kErrDamaged},
        {"table entry before the blocks", [](auto& b) { store_u32(b.data() + 16, 8); }, save::kErrDamaged},
        {"payload size past the end", [&](auto& b) { store_u32(b.data() + block + 8, 0xFFFFFFF0u); }, save::kErrDamaged},
        {"uncompressed size too small", [&](auto& b) { store_u32(b.data() + block + 12, load_u32(b.data() + block + 12) - 1); }, save::kErrDamaged},
        {"uncompressed size too large", [&](auto& b) { store_u32(b.data() + block + 12, load_u32(b.data() + block + 12) + 1); }, save::kErrDamaged},
        {"uncompressed size huge", [&](auto& b) { store_u32(b.data() + block + 12, 0xFFFFFFF0u); }, 108070},
        {"compressed bytes spoilt", [&](auto& b) { std::memset(b.data() + payload, 0xFF, 8); }, save::kErrDamaged},
        {"file cut in the payload", [&](auto& b) { b.resize(b.size() - 3); }, save::kErrDamaged},
        {"stored type 9", [&](auto& b) { auto d = ints({10}, 80, 80); d[0] = 9; b = with_data(d); }, 900000},
        {"nine dimensions", [&](auto& b) { b = with_data(ints({1, 1, 1, 1, 1, 1, 1, 1, 10}, 80, 80)); }, 900000},
        {"data size above the limit", [&](auto& b) { b = with_data(ints({10}, 40000001, 0)); }, 108070},
        {"data size past the data", [&](auto& b) { b = with_data(ints({10}, 80, 40)); }, save::kErrDamaged},
        {"dimension product overflows", [&](auto& b) { b = with_data(ints({65536, 65536, 65536, 65536}, 80, 80)); }, save::kErrDamaged},
        {"count and data disagree", [&](auto& b) { b = with_data(ints({10}, 72, 72)); }, save::kErrDamaged},
        {"text length past the data", [&](auto& b) { b = with_data(texts(1, 100, 10)); }, save::kErrDamaged},
    };
    // Every case starts from the good file, so each spoils exactly one field.
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = good;
        c.spoil(bytes);
        write_file(save_file("bad.sd"), bytes);
        Program p;
        p.add(kLoad, {t(kLoad, "file", "bad"), n(kLoad, "dno", 1), whole(kLoad, kInts10)});
        p.end();
        // The load must report the case's code, and kInts10 keeps 77 to 86.
        EXPECT_EQ(go(p, [] { set_ints(kInts10, 77); }), c.code) << c.what << "\n" << log_;
        EXPECT_EQ(integer(kInts10, 0), 77) << c.what;
        EXPECT_EQ(integer(kInts10, 9), 86) << c.what;
        std::uint32_t dno = 0;
        // verify_file must find each fault as well.
        EXPECT_NE(save::verify_file(bytes, dno), Fault::None) << c.what;
        // The case index, found as &c - cases, names each seed file.
        keep_seed(std::string("damaged-") + std::to_string(&c - cases) + ".sd", bytes);
    }
    // A rewrite of a damaged file writes nothing.
    std::vector<std::uint8_t> bytes = good;
    // DNO 2000 lies outside 1 to 1024.
    store_u32(bytes.data() + block, 2000);  // the block's DNO word
    write_file(save_file("bad.sd"), bytes);
    Program p;
    p.add(kWrite, {n(kWrite, "dno", 1), whole(kWrite, kInts10)});
    p.add(kWrite, {t(kWrite, "file", "bad")});
    p.end();
    // The code is not checked; the log naming DNO 2000 and the unchanged bytes are checked
    // instead.
    go(p);
    EXPECT_NE(log_.find("( DNO = 2000 )"), std::string::npos) << log_;
    EXPECT_EQ(read_file(save_file("bad.sd")), bytes);
}

// ---- a save killed while it writes ------------------------------------------------

// A child process rewrites a large file again and again and is killed at several
// moments; each time the file is either the old one or the new one, and it verifies.
TEST_F(SaveCommands, ASaveKilledWhileWritingLeavesTheOldFileWhole) {
    // A million integers make the file large enough that a kill can land in the middle of a write.
    declare(1100, kTypeInteger, {1000000});
    Program p;
    p.add(kWrite, {n(kWrite, "dno", 1), whole(kWrite, 1100)});
    p.add(kWrite, {n(kWrite, "dno", 2), scalar(kWrite, kScore)});
    p.add(kWrite, {t(kWrite, "file", "big")});
    // This fourth write stays pending after the flush, so every flush_to_file call in the child
    // rewrites the file.
    p.add(kWrite, {n(kWrite, "dno", 1), whole(kWrite, 1100)});  // pending for the rewrite below
    p.end();
    auto fill_big = [] {
        VariableRecord* r = variable_record(1100);
        for (std::int64_t e = 0; e < r->elementCount; ++e) r->integers[static_cast<std::size_t>(e)] = e * 7919 % 1000003;
    };
    ASSERT_EQ(go(p, fill_big), 0) << log_;
    const std::vector<std::uint8_t> old_bytes = read_file(save_file("big.sd"));
    const std::string path = save_file("big.sd").string();
    // The kill delays run from at once to 0.2 s.
    for (int delay_us : {0, 300, 1000, 3000, 8000, 20000, 50000, 200000}) {
        // The child loops until it is killed, and each pass rewrites big.sd.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) save::flush_to_file(path, "big.sd");  // the pending block stays pending: rewrite forever
        }
        // Kill at the delay, or at once when the file is seen shorter than before (a file
        // rewritten in place would be caught half-written that way).
        for (int waited = 0; waited < delay_us; waited += 50) {
            std::error_code ec;
            const std::uintmax_t size = fs::file_size(path, ec);
            // A missing file or one shorter than the old file stops the wait at once, so the kill
            // lands at that moment.
            if (ec || size < old_bytes.size()) break;
            ::usleep(50);
        }
        ::kill(child, SIGKILL);
        // The child is reaped before the file is read, so it can no longer be writing.
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::vector<std::uint8_t> now = read_file(path);
        std::uint32_t dno = 0;
        EXPECT_EQ(save::verify_file(now, dno), Fault::None) << delay_us;
        // Each time the file verifies, is at least as large as the old one and still has its 2
        // blocks.
        EXPECT_GE(now.size(), old_bytes.size()) << delay_us;
        save::FileView f;
        ASSERT_EQ(save::open_file(now, f), Fault::None) << delay_us;
        EXPECT_EQ(f.blockCount, 2u);
    }
    // Temporary files of the killed saves may stay; the save file itself is whole.
    Program load;
    load.add(kLoad, {t(kLoad, "file", "big"), n(kLoad, "dno", 1), whole(kLoad, 1100)});
    load.end();
    EXPECT_EQ(go(load), 0) << log_;
    // The last element checks the loaded data: 999999 * 7919 % 1000003.
    EXPECT_EQ(integer(1100, 999999), 999999LL * 7919 % 1000003);
}

// ---- the kvsave tool -------------------------------------------------------------------

struct ToolRun {
    // The status stays -1 when the pipe fails or the child does not exit normally.
    int status = -1;
    std::string out;
};

// Runs kvsave with an argv list; its exit status and standard output.
ToolRun kvsave(std::vector<std::string> args) {
    // The tool's path becomes argv[0].
    args.insert(args.begin(), KVSAVE_PATH);
    int pipe_fds[2];
    ToolRun r;
    if (::pipe(pipe_fds) != 0) return r;
    // The child sends its standard output into the pipe and runs the tool; if execv returns, it
    // exits with 127.
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[0]);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    char buf[4096];
    // The output is read until end of file, then the child is reaped.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST_F(SaveCommands, KvsaveReadsWhatTheEngineWrites) {
    NamedNode* node = layer::create_layer("W0/pic", 2);
    ASSERT_NE(node, nullptr);
    std::vector<std::uint32_t> pixels(4 * 3, 0x80112233u);
    ASSERT_TRUE(layer::set_layer_image(node, reinterpret_cast<const std::uint8_t*>(pixels.data()), 4, 3, true));
    Program p;
    p.add(kWrite, {n(kWrite, "dno", 1), whole(kWrite, kInts10)});
    p.add(kWrite, {n(kWrite, "dno", 2), whole(kWrite, kTexts3)});
    p.add(kWrite, {n(kWrite, "dno", 3), t(kWrite, "layer", "W0/pic")});
    // DNO 4 is the group selected by int_class1; the diff below shows it holds variable 1002.
    p.add(kWrite, {n(kWrite, "dno", 4), n(kWrite, "int_class1", 1)});
    p.add(kWrite, {t(kWrite, "file", "a")});
    p.end();
    ASSERT_EQ(go(p, [] {
        set_ints(kInts10, 10);
        ASSERT_TRUE(store_text(kTexts3, 1, "\x93\xfa\x96\x7b"));  // 日本 in Shift-JIS
    }), 0) << log_;
    // The program is loaded again, so the text is back to its definition; this file, renamed to
    // b.sd, differs from a.sd in DNOs 1, 2 and 4.
    ASSERT_EQ(go(p, [] { set_ints(kInts10, 20); }), 0) << log_;  // b.sd: another array
    fs::rename(save_file("a.sd"), save_file("b.sd"));
    // After the rename, a.sd is written anew with the same values as the first run.
    ASSERT_EQ(go(p, [] {
        set_ints(kInts10, 10);
        ASSERT_TRUE(store_text(kTexts3, 1, "\x93\xfa\x96\x7b"));
    }), 0) << log_;
    const std::string a = save_file("a.sd").string(), b = save_file("b.sd").string();

    ToolRun verify = kvsave({"verify", a});
    EXPECT_EQ(verify.status, 0) << verify.out;
    ToolRun list = kvsave({"list", a});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("4 blocks"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("layer"), std::string::npos) << list.out;
    ToolRun dump = kvsave({"dump", a});
    EXPECT_EQ(dump.status, 0);
    EXPECT_NE(dump.out.find("int $1002[10] = 10 11 12"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("\"日本\""), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("layer 4 x 3"), std::string::npos) << dump.out;
    ToolRun json = kvsave({"dump", a, "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("{\"id\": 1002, \"type\": \"int\", \"dimensions\": [10], \"values\": [10, 11"), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"日本\""), std::string::npos);
    const std::string png = (dir_ / "layer.png").string();
    // DNO 3 is the layer and writes a PNG; DNO 1 is not a layer, so the tool exits with 1.
    EXPECT_EQ(kvsave({"layer", a, "3", png}).status, 0);
    EXPECT_TRUE(fs::exists(png));
    EXPECT_EQ(kvsave({"layer", a, "1", png}).status, 1);  // not a layer block
    ToolRun same = kvsave({"diff", a, a});
    EXPECT_EQ(same.status, 0) << same.out;
    ToolRun diff = kvsave({"diff", a, b});
    EXPECT_EQ(diff.status, 1);
    EXPECT_NE(diff.out.find("DNO 1: variable 1002 differs"), std::string::npos) << diff.out;
    EXPECT_NE(diff.out.find("DNO 4: variable 1002 differs"), std::string::npos) << diff.out;
    EXPECT_NE(diff.out.find("DNO 2: variable 1004 differs"), std::string::npos) << diff.out;  // b.sd has no text
    // The layer block is the same in both files, so the diff does not name DNO 3.
    EXPECT_EQ(diff.out.find("DNO 3"), std::string::npos) << diff.out;

    // A damaged file: verify names the fault and its block.
    std::vector<std::uint8_t> bytes = read_file(a);
    save::FileView f;
    ASSERT_EQ(save::open_file(bytes, f), Fault::None);
    // table[1] is the offset of block 2, and 16 bytes further is the first payload byte.
    bytes[f.table[2 - 1] + 16] ^= 0xFF;  // the compressed text data of block 2
    write_file(save_file("c.sd"), bytes);
    ToolRun bad = kvsave({"verify", save_file("c.sd").string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("DNO 2: "), std::string::npos) << bad.out;
    // The block count at offset 8 now claims 5 blocks, and verify must report the EntryPastEnd
    // fault text.
    store_u32(bytes.data() + 8, 5);  // the block count
    write_file(save_file("c.sd"), bytes);
    bad = kvsave({"verify", save_file("c.sd").string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find(std::string(save::fault_text(Fault::EntryPastEnd))), std::string::npos) << bad.out;
}

}  // namespace
}  // namespace kv::testing
