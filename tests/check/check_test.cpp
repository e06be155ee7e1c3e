// The title checker: one small title per kind of problem, each compiled by dazoz from a few
// lines of source (and, for the texts that dazoz itself refuses, changed in the compiled
// tables), checked through the same entry as `kavrin --check`, which must give exactly the
// expected lines and exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archive/pack_writer.h"
#include "core/engine_state.h"
#include "graphics/gpu/character_bridge.h"
#include "shell/check_mode.h"
#include "tools/dazoz/compiler.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

struct CheckCase {
    const char* name;
    std::vector<dazoz::SourceFile> sources;
    // Files the title folder holds besides kvbin/ (relative path, contents).
    std::vector<std::pair<std::string, std::string>> files;
    // Changes the compiled tables before they are written (texts dazoz would refuse).
    std::function<void(kbn::ScriptSetTables&)> edit;
    std::vector<std::string> expected;
    int status;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The first message line's text in the compiled tables.
std::vector<std::uint8_t>& first_message_text(kbn::ScriptSetTables& t) {
    for (kbn::Script& s : t.scripts)
        for (kbn::Instruction& i : s.instructions)
            if (i.command == slot_number(Slot::TextAppend)) return i.args.at(0).expr;
    static std::vector<std::uint8_t> none;
    ADD_FAILURE() << "no message line";
    return none;
}

// A pack archive whose one file has a damaged byte and no repair record.
void write_damaged_pack(const fs::path& path) {
    std::vector<pack::SourceFile> files(1);
    files[0].name = "notes.txt";
    const std::string text = "the notes of the title, stored as they are";
    files[0].data.assign(text.begin(), text.end());
    pack::WriteOptions o;
    o.compress = false;
    o.repair = false;
    std::string problem;
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(pack::write_pack_file(path.string(), files, o, problem)) << problem;
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t at = bytes.find("stored as");
    ASSERT_NE(at, std::string::npos);
    f.seekp(static_cast<std::streamoff>(at));
    f.put('S');
}

const std::string kStart = "SYSTEM_START:\n";

std::vector<CheckCase> cases() {
    return {
        {"clean", {{"main.kvs", kStart + "    LAYER_SET path = \"W0/a\", image = \"bg\"\n    > こんにちは\n    END_PROGRAM\n"}},
         {{"bg.png", "picture"}}, nullptr, {}, 0},
        {"platform",
         {{"main.kvs", kStart + "    FLASH_OPEN file = \"a.swf\", open = 1\n    END_PROGRAM\n"}}, {}, nullptr,
         {"main.kvs:2: FLASH_OPEN: Flash movies do not play on this platform"}, 1},
        // EMOTE_SET moves characters only with the plug-in the title brings.
        {"no_character_plugin",
         {{"main.kvs", kStart + "    EMOTE_SET layer = \"W0/chara\", trigger = 1\n    END_PROGRAM\n"}}, {}, nullptr,
         {"main.kvs:2: EMOTE_SET: no character plug-in (libkvcharacter.so) in the title's folder or beside the engine, "
          "so characters do not move (docs/plugins.md)"},
         1},
        {"character_plugin",
         {{"main.kvs", kStart + "    EMOTE_SET layer = \"W0/chara\", trigger = 1\n    END_PROGRAM\n"}},
         {{gpu::bridge::kPluginName, "a plug-in"}}, nullptr, {}, 0},  // the name the bridge opens
        // Every named command has a handler in this build: a set written for an engine with one
        // more command stands in for a command this engine lacks.
        {"not_built",
         {{"main.kvs", kStart + "    WAIT frames = 1\n    END_PROGRAM\n"}}, {},
         [](kbn::ScriptSetTables& t) {
             kbn::Instruction& i = t.scripts[0].instructions[0];
             i.command = static_cast<std::uint8_t>(slot_number(Slot::Unused16));  // no handler serves it
             i.args.clear();
         },
         {"main.kvs:2: UNUSED_16 (slot 16): this engine is built without it (error 900050 when it runs)"}, 1},
        {"missing_file",
         {{"main.kvs", kStart + "    LAYER_SET path = \"W0/a\", image = \"nothere\"\n    END_PROGRAM\n"}}, {}, nullptr,
         {"main.kvs:2: 'nothere' is not in the title (no pack or folder has it)"}, 1},
        {"letter_case",
         {{"main.kvs", kStart + "    LAYER_SET path = \"W0/a\", image = \"pics/bg\"\n    END_PROGRAM\n"}},
         {{"Pics/BG.png", "picture"}}, nullptr,
         {"main.kvs:2: 'pics/bg' is found only as 'Pics/BG' (another letter case)"}, 1},
        {"extension",
         {{"main.kvs", kStart + "    LAYER_SET path = \"W0/a\", image = \"bg.png\"\n    END_PROGRAM\n"}},
         {{"bg.jpg", "picture"}}, nullptr,
         {"main.kvs:2: 'bg.png' is not in the title, 'bg.jpg' is (another extension)"}, 1},
        {"shift_jis",
         {{"main.kvs", kStart + "    > ab\n    END_PROGRAM\n"}}, {},
         [](kbn::ScriptSetTables& t) { first_message_text(t) = {'a', 0x85, 0x40}; },
         {"main.kvs:2: bytes 85 40 of a text are not Shift-JIS (CP932)"}, 1},
        {"font",
         {{"main.kvs", kStart + "    > a\xEE\x80\x80\n    END_PROGRAM\n"}}, {}, nullptr,
         {"main.kvs:2: no installed font draws U+E000"}, 1},
        {"label",
         {{"main.kvs", kStart + "    END_PROGRAM\nUNUSED:\n    END_PROGRAM\n"}}, {}, nullptr,
         {"main.kvs:4: warning: label 'UNUSED' is never reached: no goto, call or task names it"}, 3},
        {"script",
         {{"main.kvs", kStart + "    END_PROGRAM\n"}, {"util.kvs", "sub helper()\n    wait 1\nend\n"}}, {}, nullptr,
         {"util.kvs:2: warning: script never called: nothing names any of its labels"}, 3},
        {"damaged_body",
         {{"main.kvs", kStart + "    call helper()\n    END_PROGRAM\n"}, {"util.kvs", "sub helper()\n    wait 1\nend\n"}},
         {{"kvbin/kvt00001.kbn", "KVRN"}}, nullptr,
         {"util.kvs: kvbin/kvt00001.kbn cannot be read (see the error above)"}, 1},
        {"pack", {{"main.kvs", kStart + "    END_PROGRAM\n"}}, {}, nullptr,
         {"pac/data.kpf: pack archive fails verification: 'notes.txt' is damaged beyond repair"}, 1},
    };
}

class TitleCheck : public ::testing::TestWithParam<CheckCase> {
protected:
    void SetUp() override {
        cwd_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("kavrin-check-" + std::string(GetParam().name) + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "run");
        ::setenv("KAVRIN_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        // Only the fonts of the text tests: the font case does not depend on the machine.
        ::setenv("FONTCONFIG_FILE", KAVRIN_SOURCE_DIR "/tests/text/fonts.conf", 1);
        reset_engine_state();
    }
    void TearDown() override {
        std::error_code ec;
        fs::current_path(cwd_, ec);
        fs::remove_all(dir_, ec);
    }
    fs::path cwd_, dir_;
};

TEST_P(TitleCheck, GivesExactlyTheExpectedLines) {
    const CheckCase& c = GetParam();
    dazoz::Result r = dazoz::compile(c.sources);
    ASSERT_TRUE(r.ok()) << dazoz::format_diagnostic(r.diagnostics.front());
    if (c.edit) c.edit(r.set);
    const fs::path title = dir_ / "title";
    ASSERT_TRUE(kbn::write_script_set_to(r.set, title.string()));
    for (const auto& [path, bytes] : c.files) write_file(title / path, bytes);
    if (std::string(c.name) == "pack") write_damaged_pack(title / "pac" / "data.kpf");

    LaunchOptions opt;
    opt.title_given = true;
    opt.title_dir = title.string();
    std::vector<std::string> lines;
    EXPECT_EQ(check_title_folder(opt, lines), c.status);
    EXPECT_EQ(lines, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Problems, TitleCheck, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

TEST(TitleCheckEntry, NeedsATitleFolder) {
    LaunchOptions opt;
    std::vector<std::string> lines;
    EXPECT_EQ(check_title_folder(opt, lines), 2);
    opt.title_given = true;
    opt.title_dir = "/nonexistent/kavrin-title";
    EXPECT_EQ(check_title_folder(opt, lines), 2);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace kv
