/*
 * Tests the configuration part of a start. It covers applying the compiled configuration file,
 * with its range checks and how its fields land in the title config and file sources. It also
 * covers which user-settings slots change which settings, how save folders follow the mode, and
 * how the documents folder is read from user-dirs.dirs. A last test runs a full engine start that
 * reads all three files. settings_file builds slot files, and code_of pulls the numeric error code
 * out of captured stderr, so apply can check that the return value and the printed error agree.
 */
#include "shell/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "archive/file_service.h"
#include "base/writer.h"
#include "core/process.h"
#include "core/title_config.h"
#include "script/commands.h"
#include "script/kbn_writer.h"
#include "script/tasks.h"
#include "core/engine_state.h"
#include "shell/spine.h"
#include "shell/user_settings.h"
#include "shell_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Slot n occupies bytes n*4 to n*4+3, least significant byte first; e.g. slot 6 = 1 writes 01 00
// 00 00 at bytes 24 to 27. Slots must be below 32; resize then cuts the file short (127 or 80
// bytes) or pads it with zeros.
std::vector<std::uint8_t> settings_file(std::initializer_list<std::pair<int, std::uint32_t>> slots,
                                        std::size_t size = 128) {
    std::vector<std::uint8_t> file(128, 0);
    for (auto [slot, value] : slots) {
        for (int b = 0; b < 4; ++b) file[static_cast<std::size_t>(slot * 4 + b)] = static_cast<std::uint8_t>(value >> (8 * b));
    }
    file.resize(size);
    return file;
}

// Reads the number after the first "error ", e.g. "... error 901020: ..." gives 901020; atoi stops
// at the first non-digit, and no "error " gives 0.
int code_of(const std::string& err) {
    auto at = err.find("error ");
    return at == std::string::npos ? 0 : std::atoi(err.c_str() + at + 6);
}

class Config : public testing::HeadlessEngine {
protected:
    // Applies a compiled configuration to a fresh engine record; the error code reported (0 = none).
    int apply(const std::vector<std::uint8_t>& file) {
        // Each call starts from a reset engine with the headless platform and a fixed 1920 x 1080
        // desktop, so a 0 x 0 configuration has a known size to take.
        reset_engine_state();
        engine().os = plat_.get();
        engine().headless = true;
        process().desktopWidth = 1920;
        process().desktopHeight = 1080;
        ::testing::internal::CaptureStderr();
        int r = apply_compiled_configuration(file);
        int code = code_of(::testing::internal::GetCapturedStderr());
        // A nonzero return must come with a printed error code, and a zero return with none.
        EXPECT_EQ(r != 0, code != 0);
        return code;
    }
};

// Rows probe the edges: width 128 to 8192 and height from 16 pass, 0 x 0 passes but a single 0
// does not, a title may hold 128 bytes but not 129, and threadedFrames 1 passes while 2 fails.
TEST_F(Config, CompiledConfigurationIsValidated) {
    struct Case {
        const char* what;
        std::function<void(kbn::CompiledConfig&)> change;
        int code;
    } cases[] = {
        {"defaults", [](kbn::CompiledConfig&) {}, 0},
        {"0 x 0 takes the desktop", [](kbn::CompiledConfig& c) { c.width = c.height = 0; }, 0},
        {"0 x 600", [](kbn::CompiledConfig& c) { c.width = 0, c.height = 600; }, 901020},
        {"127 wide", [](kbn::CompiledConfig& c) { c.width = 127; }, 901020},
        {"128 wide", [](kbn::CompiledConfig& c) { c.width = 128; }, 0},
        {"8193 wide", [](kbn::CompiledConfig& c) { c.width = 8193; }, 901020},
        {"15 high", [](kbn::CompiledConfig& c) { c.height = 15; }, 901020},
        {"8192 x 16", [](kbn::CompiledConfig& c) { c.width = 8192, c.height = 16; }, 0},
        {"128-byte title", [](kbn::CompiledConfig& c) { c.title.assign(128, 'x'); }, 0},
        {"129-byte title", [](kbn::CompiledConfig& c) { c.title.assign(129, 'x'); }, 901000},
        {"threadedFrames 2", [](kbn::CompiledConfig& c) { c.threadedFrames = 2; }, 901020},
        {"threadedFrames 1", [](kbn::CompiledConfig& c) { c.threadedFrames = 1; }, 0},
    };
    for (const Case& c : cases) {
        kbn::CompiledConfig cfg;
        c.change(cfg);
        EXPECT_EQ(apply(kbn::write_compiled_config(cfg)), c.code) << c.what;
    }
    // Files cut short, before the title or inside it, are damaged.
    std::vector<std::uint8_t> file = kbn::write_compiled_config({});
    // The first cut keeps 77 bytes and the second drops only the final byte; both report 105010.
    EXPECT_EQ(apply(std::vector<std::uint8_t>(file.begin(), file.begin() + 77)), 105010);
    EXPECT_EQ(apply(std::vector<std::uint8_t>(file.begin(), file.end() - 1)), 105010);
}

// A 0 x 0 size takes the 1920 x 1080 desktop set by apply; byte-valued fields keep only their low
// byte, so 0x101 turns showAfterFirstFrame on and 0x100 leaves debugMode off.
TEST_F(Config, CompiledConfigurationFillsTheSettings) {
    kbn::CompiledConfig cfg;
    cfg.width = 0;
    cfg.height = 0;
    cfg.showAfterFirstFrame = 0x101;  // byte-valued: the low byte counts
    cfg.imageOrder = {2, 1, 0, 0, 0, 0, 0, 9};
    cfg.soundOrder = {2, 0, 0, 0};
    cfg.debugMode = 0x100;            // low byte 0: off
    cfg.sound = 2;
    cfg.resizable = 1;
    cfg.framed = 0;
    cfg.looseFirst = 0;
    cfg.looseFirstPacked = 1;
    cfg.title = "";
    ASSERT_EQ(apply(kbn::write_compiled_config(cfg)), 0);
    EXPECT_EQ(title_config().screenWidth, 1920);
    EXPECT_EQ(title_config().screenHeight, 1080);
    EXPECT_TRUE(title_config().showAfterFirstFrame);
    EXPECT_EQ(file_sources().imageOrder, (std::array<std::uint8_t, 8>{2, 1, 0, 0, 0, 0, 0, 9}));
    EXPECT_EQ(file_sources().soundOrder, (std::array<std::uint8_t, 4>{2, 0, 0, 0}));
    EXPECT_FALSE(title_config().debugMode);
    EXPECT_EQ(title_config().soundSetting, 2);
    EXPECT_TRUE(title_config().resizable);
    EXPECT_FALSE(title_config().framed);
    EXPECT_FALSE(file_sources().looseFirst);
    EXPECT_TRUE(file_sources().looseFirstPacked);
    EXPECT_EQ(title_config().windowTitle, " ");  // an empty title becomes one blank
    EXPECT_EQ(title_config().textureWidth, 2048);
    EXPECT_EQ(title_config().textureHeight, 2048);
    // texture_edge_for rounds up to a power of two, never below 256 and never above 4096: 1 gives
    // 256, 257 gives 512, 640 gives 1024, 8192 gives 4096.
    for (auto [edge, want] : {std::pair{1, 256}, {256, 256}, {257, 512}, {640, 1024}, {4096, 4096}, {8192, 4096}})
        EXPECT_EQ(texture_edge_for(edge), want) << edge;
}

// Each file sets the listed slots and zeros the rest, so each check looks only at the fields its
// row's slot governs.
TEST_F(Config, UserSettingsSlotsChangeOnlyForListedValues) {
    struct Case {
        std::vector<std::uint8_t> file;
        std::function<bool(const UserSettings&)> check;
        const char* what;
    } cases[] = {
        {settings_file({{6, 1}}), [](auto& e) { return !e.changeResolution; }, "slot 6 = 1 turns changeResolution off"},
        {settings_file({{6, 5}}), [](auto& e) { return e.changeResolution; }, "slot 6 = 5 leaves it on"},
        {settings_file({{7, 3}}), [](auto& e) { return e.scalingMode == 0; }, "slot 7 = 3: no scaling"},
        {settings_file({{7, 4}}), [](auto& e) { return e.scalingMode == 1; }, "slot 7 = 4 keeps fit"},
        {settings_file({{8, 0}}), [](auto& e) { return e.drawMethod == 3 && e.filtering == 1 && e.direct3dAllowed; },
         "slot 8 = 0"},
        {settings_file({{8, 3}}), [](auto& e) { return e.drawMethod == 0 && e.filtering == 0 && !e.direct3dAllowed; },
         "slot 8 = 3"},
        {settings_file({{8, 9}}), [](auto& e) { return e.drawMethod == 0 && e.filtering == 1; }, "slot 8 = 9 keeps"},
        {settings_file({{4, 0}}), [](auto& e) { return e.maxWorkers == 1; }, "slot 4 = 0: one worker"},
        {settings_file({{4, 2}}), [](auto& e) { return e.maxWorkers == 4; }, "slot 4 = 2 keeps four"},
        {settings_file({{0, 0}, {13, 1}, {14, 0}, {22, 1}}),
         [](auto& e) { return e.videoMethod == 0 && e.sixteenBitTextures && !e.ditherSixteenBit && e.disableDesktopComposition; },
         "switches"},
        // A file shorter than 32 slots is damaged and ignored: its zeros would pick drawing method 3.
        {settings_file({{6, 1}}, 127), [](auto& e) { return e.changeResolution && e.drawMethod == 0; }, "short file"},
        {{}, [](auto& e) { return e.scalingMode == 1 && e.videoMethod == 1 && e.maxWorkers == 4; }, "no file"},
    };
    // The engine state is reset each case, so the defaults shown by the "no file" and "keeps" rows
    // are the baseline. Those defaults are scaling 1, video method 1, four workers, drawing method
    // 0 and filtering 1.
    for (const Case& c : cases) {
        reset_engine_state();
        // tileWidthLimit is set to 7 first to show that applying any file, even none, forces it
        // back to 512.
        user_settings().tileWidthLimit = 7;
        apply_user_settings(c.file);
        EXPECT_TRUE(c.check(user_settings())) << c.what;
        EXPECT_EQ(user_settings().tileWidthLimit, 512) << c.what;  // fixed whatever the file holds
    }
}

// The data folder depends on the mode: mode 0 uses the executable folder, mode 1 the app-data
// folder, mode 2 the documents folder and mode 3 documents/My Games, each with
// Maker_SaveData/<title>. The save folder is always the data folder plus "save/".
TEST_F(Config, SaveFolderFollowsTheMode) {
    const std::string exe = "/games/title/", app = "/home/u/.local/share", docs = "/home/u/Docs";
    struct Case {
        int mode;
        const char* save;
        const char* data;
    } cases[] = {
        {0, "/games/title/save/", "/games/title/"},
        {1, "/home/u/.local/share/Maker_SaveData/Game/save/", "/home/u/.local/share/Maker_SaveData/Game/"},
        {2, "/home/u/Docs/Maker_SaveData/Game/save/", "/home/u/Docs/Maker_SaveData/Game/"},
        {3, "/home/u/Docs/My Games/Maker_SaveData/Game/save/", "/home/u/Docs/My Games/Maker_SaveData/Game/"},
    };
    for (const Case& c : cases) {
        SaveFolders f = save_folders_for(c.mode, exe, app, docs, "Maker", "Game");
        EXPECT_EQ(f.saveFolder, c.save) << c.mode;
        EXPECT_EQ(f.titleDataFolder, c.data) << c.mode;
    }
    // The mode comes from slot 21 (bytes 84 to 87): 3 is kept, 4 falls back to 0, and an 80-byte
    // file lacks the slot and also gives 0.
    EXPECT_EQ(save_folder_mode(settings_file({{21, 3}})), 3);
    EXPECT_EQ(save_folder_mode(settings_file({{21, 4}})), 0);
    EXPECT_EQ(save_folder_mode(settings_file({{21, 2}}, 80)), 0);
}

// The documents folder is read from user-dirs.dirs as `xdg-user-dir DOCUMENTS` would print it;
// nothing of the file is run, and lines in other forms than the file's two are passed over.
TEST(DocumentsFolder, FollowsUserDirsLikeTheTool) {
    const std::string home = "/home/u";
    struct Case {
        const char* file;
        const char* environment;
        bool tool;
        const char* expected;
    } cases[] = {
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "", true,
         "/home/u/Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"/data/docs\"  # mine\n", "", true, "/data/docs"},
        {"  XDG_DOCUMENTS_DIR=\"$HOME\"", "", true, "/home/u"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", "", true, "/home/u/b"},  // last wins
        {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\r\n", "", true, "/home/u/My \"Docs\""},
        // Without the line: the environment, then the home folder, as the tool prints them.
        {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", "/env/docs", true, "/env/docs"},
        {"", "", true, "/home/u"},
        // Without the tool and without the line: ~/Documents.
        {"", "/env/docs", false, "/home/u/Documents"},
        // Shell the file must not hold is never run, and its line is passed over.
        {"XDG_DOCUMENTS_DIR=\"$(touch /tmp/x)\"\n", "", true, "/home/u"},
        {"XDG_DOCUMENTS_DIR=\"`id`\"\n", "", false, "/home/u/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", "", true, "/home/u"},
        {"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", "", true, "/home/u"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/unclosed\n", "", true, "/home/u"},
        {"XDG_DOCUMENTS_DIR=\"/a\" ; rm -rf /\n", "", true, "/home/u"},
        // A relative answer is not a folder to save in.
        {"XDG_DOCUMENTS_DIR=\"docs\"\n", "", true, "/home/u/Documents"},
    };
    // Arguments are the file text, the home folder, the environment value and whether the tool
    // exists. $HOME expands only as a whole word, \" unescapes and a trailing CR is dropped. A
    // malformed or relative line is skipped, leaving the fallback: with the tool, the environment
    // value or else home; without it, home/Documents.
    for (const Case& c : cases)
        EXPECT_EQ(documents_folder_from(c.file, home, c.environment, c.tool), c.expected) << c.file;
}

// A full start reads the script set's configuration: 800 x 600 and a Shift-JIS title. It also
// reads KVCFG.DAT, where slot 4 = 0 gives one worker and slot 7 = 2 gives scaling mode 3, and
// kvsfs.dat, where slot 21 = 0 puts saves under the executable folder.
TEST_F(Config, AStartAppliesAllThreeFiles) {
    kbn::ScriptSetTables tables = yielding_title();
    tables.config.width = 800;
    tables.config.height = 600;
    tables.config.title = "\x83\x65\x83\x58\x83\x67";  // "テスト" in Shift-JIS
    ASSERT_TRUE(kbn::write_script_set_to(tables, dir_.string()));
    {
        auto user = settings_file({{4, 0}, {7, 2}});
        std::ofstream(dir_ / "KVCFG.DAT", std::ios::binary).write(reinterpret_cast<const char*>(user.data()), 128);
        auto saves = settings_file({{21, 0}});
        std::ofstream(dir_ / "kvsfs.dat", std::ios::binary).write(reinterpret_cast<const char*>(saves.data()), 128);
    }
    // The strings are kept in `args` so the c_str pointers in argv stay valid during engine_main.
    std::vector<std::string> args{"kavrin", "--headless", "--virtual-clock", "--frames", "2", dir_.string()};
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    EXPECT_EQ(engine_main(static_cast<int>(argv.size()), argv.data()), 0);
    // engine().os is pointed back at the fixture's platform before the state is read.
    engine().os = plat_.get();
    EXPECT_EQ(title_config().screenWidth, 800);
    EXPECT_EQ(title_config().screenHeight, 600);
    EXPECT_EQ(title_config().windowTitle, tables.config.title);
    EXPECT_EQ(process().workerCount, 1);
    EXPECT_EQ(user_settings().scalingMode, 3);
    EXPECT_EQ(file_sources().saveFolder, process().exeFolder + "save/");
    EXPECT_EQ(file_sources().saveTitleName, dir_.filename().string());
    // The command bindings the start installed are dropped before the next test.
    clear_command_bindings();
}

}  // namespace
}  // namespace kv
