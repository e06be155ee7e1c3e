// The animated-character bridge with the toy plug-in (tests/gpu/test_character_plugin.c):
// a .psb file loads a player into its layer, EMOTE_SET's arguments reach the plug-in, the
// character is drawn into its layer, its motion keeps GPU frames coming, and the player
// goes with its layer. The plug-in writes what it received to character-log.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "../shell/title_fixture.h"
#include "graphics/gpu/gpu.h"
#include "tools/dazoz/settings.h"

namespace kv::testing {
namespace {

struct BridgeRun : TitleRun {
    std::vector<std::string> plugin;  // what the plug-in received
};

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
long count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

class Bridge : public HeadlessTitle {
protected:
    void SetUp() override {
        HeadlessTitle::SetUp();
        std::string why;
        if (!gpu::gl_available(why)) GTEST_SKIP() << "no OpenGL ES 3 context here (" << why << "); GPU tests skipped";
    }

    BridgeRun run(const std::string& body, const char* plugin = TOY_PLUGIN) {
        const std::string source = "global int v\nglobal text names[4]\nglobal real values[4]\nSYSTEM_START:\n" + body +
                                   "\n    END_PROGRAM\n";
        // The toy character: a 20-pixel orange square.
        const std::string toy("KVTOYCHR\xF0\x80\x20\x14", 12);
        files_["toy.psb"].assign(toy.begin(), toy.end());
        std::ifstream so(plugin, std::ios::binary);
        files_["libkvcharacter.so"].assign(std::istreambuf_iterator<char>(so), std::istreambuf_iterator<char>());
        std::filesystem::remove(title_dir() / "character-log.txt");
        BridgeRun out;
        static_cast<TitleRun&>(out) = run_title(source, {}, [](dazoz::Result& r) {
            EXPECT_TRUE(dazoz::read_title_settings({"title.cfg", "width = 128\nheight = 128\n"}, r.set.config, r.diagnostics));
        });
        std::ifstream calls(title_dir() / "character-log.txt");
        for (std::string line; std::getline(calls, line);) out.plugin.push_back(line);
        return out;
    }
};

const std::string kCharacter =
    "    LAYER_SET path = \"W0/chara\", priority = 2, image = \"toy.psb\", x = 64, y = 64\n"
    "    LAYER_SET path = \"W0/cap\", priority = 100, image = \"\", width = 128, height = 128, copy_frame = 1\n";


TEST_F(Bridge, PsbLoadsAPlayerThatIsDrawnIntoItsLayer) {
    const BridgeRun r = run(kCharacter + "    wait 20 ms\n" +
                            "    LAYER_QUERY path = \"W0/chara\", gpu_kind = 1, result = &v\n" + log_line("kind", "v") +
                            "    LAYER_QUERY path = \"W0/cap\", colour_at = 1, px = 64, py = 64, result = &v\n" +
                            log_line("centre", "v") +
                            "    LAYER_QUERY path = \"W0/cap\", colour_at = 1, px = 2, py = 2, result = &v\n" +
                            log_line("corner", "v"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.lines, sj("キャラクタープラグイン初期化完了")));
    EXPECT_TRUE(contains(r.lines, "kind 2"));
    // The square is drawn at the layer's position, the rest of its texture is clear.
    EXPECT_TRUE(contains(r.lines, "centre " + std::to_string(0xF08020))) << ::testing::PrintToString(r.lines);
    EXPECT_TRUE(contains(r.lines, "corner 0")) << ::testing::PrintToString(r.lines);
    // What a load sends: the file, the three coefficients at 0.5, then show.
    ASSERT_GE(r.plugin.size(), 6u);
    EXPECT_EQ(r.plugin[0], "create 1 128x128");
    EXPECT_EQ(r.plugin[1], "start 7 0");
    EXPECT_EQ(r.plugin[2], "load 7 12");
    EXPECT_EQ(r.plugin[3], "coef1 100 0.5000");
    EXPECT_EQ(r.plugin[4], "coef2 100 0.5000");
    EXPECT_EQ(r.plugin[5], "coef3 100 0.5000");
    EXPECT_TRUE(contains(r.plugin, "show 100"));
    EXPECT_GE(count_prefix(r.plugin, "draw 100"), 1);
}

TEST_F(Bridge, EmoteSetArgumentsReachThePlugin) {
    const std::string body = kCharacter +
                             "    names[0] = \"eye\"\n    names[1] = \"mouth\"\n    names[2] = \"arm\"\n"
                             "    names[3] = \"leg\"\n    values[0] = 1.5\n    values[1] = -2\n"
                             "    values[2] = 0.25\n    values[3] = 4\n"
                             "    EMOTE_SET layer = \"W0/chara\", coef1 = 5000, coef2 = 2500, switch = 1, switch3 = 3, "
                             "trigger = 1, motion = \"wave\", start = 1, time = 1000, names = &names[0], values = &values[0], "
                             "count = 10\n"
                             "    EMOTE_SET layer = \"W0/chara\", switch = 0, motion = \"wave\", start = 0\n";
    const BridgeRun r = run(body);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"motion_start 100 wave 1", "trigger 100", "coef1 100 0.5000", "coef2 100 0.2500",
                             "switch_on 100 0.0 1.0 3.0 1.0 1.0", "parameter 100 eye 1.5000 60.0000 0",
                             "parameter 100 mouth -2.0000 60.0000 0", "parameter 100 arm 0.2500 60.0000 0",
                             "parameter 100 leg 4.0000 60.0000 0", "switch_off 100", "motion_stop 100 wave"})
        EXPECT_TRUE(contains(r.plugin, line)) << line << "\n" << ::testing::PrintToString(r.plugin);
    // A count of 10 with four names sends four pairs.
    EXPECT_EQ(count_prefix(r.plugin, "parameter "), 4);
}

TEST_F(Bridge, AMovingCharacterKeepsFramesComingUntilItStops) {
    // While "spin" runs the player reports a changing picture: every frame is drawn and
    // fed the frame's time. After it stops, frames are drawn only when something changes.
    const BridgeRun r = run(kCharacter + "    wait 20 ms\n    EMOTE_SET layer = \"W0/chara\", motion = \"spin\", start = 1\n" +
                            "    wait 200 ms\n    SYSTEM_FUNCTION function = 52, text1 = \"stop\"\n" +
                            "    EMOTE_SET layer = \"W0/chara\", motion = \"spin\", start = 0\n    wait 200 ms\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto start = std::find(r.plugin.begin(), r.plugin.end(), "motion_start 100 spin 1");
    const auto stop = std::find(r.plugin.begin(), r.plugin.end(), "motion_stop 100 spin");
    ASSERT_NE(start, r.plugin.end());
    ASSERT_NE(stop, r.plugin.end());
    const long draws_moving = std::count(start, stop, std::string("draw 100"));
    const long draws_still = std::count(stop, r.plugin.end(), std::string("draw 100"));
    EXPECT_GE(draws_moving, 8) << "about 12 frames in 200 ms at 60 per second";
    EXPECT_LE(draws_still, 2);
    EXPECT_GE(std::count_if(start, stop, [](const std::string& l) { return l.rfind("progress 100 ", 0) == 0; }), 8);
}

TEST_F(Bridge, ThePlayerGoesWithItsLayer) {
    const BridgeRun r = run(kCharacter + "    wait 20 ms\n    SYSTEM_FUNCTION function = 52, text1 = \"delete\"\n" +
                            "    LAYER_DELETE path = \"W0/chara\"\n    wait 20 ms\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto release = std::find(r.plugin.begin(), r.plugin.end(), "release 100");
    ASSERT_NE(release, r.plugin.end()) << ::testing::PrintToString(r.plugin);
    // Nothing is drawn for it afterwards; the manager goes at the end.
    EXPECT_EQ(std::count(release, r.plugin.end(), std::string("draw 100")), 0);
    EXPECT_EQ(r.plugin.back(), "release_manager 7");
}

TEST_F(Bridge, ACopyMovesThePlayerToTheDestination) {
    // W0/other has a player of its own (101). Copying W0/chara (player 100) into it with its
    // properties releases 101 and hands 100 over with its slot: W0/other is now the
    // character layer, drawn where W0/chara was and fed time; W0/chara is a GPU sprite
    // without a player: EMOTE_SET no longer reaches 100 through it, and deleting it
    // releases nothing. EMOTE_SET through W0/other does, and deleting W0/other releases 100.
    const std::string body =
        kCharacter + "    LAYER_SET path = \"W0/other\", priority = 3, image = \"toy.psb\", x = 10, y = 10\n" +
        "    wait 20 ms\n"
        "    LAYER_IMAGE_OP source = \"W0/chara\", dest1 = \"W0/other\", copy_with_properties = 1\n    wait 50 ms\n" +
        "    LAYER_QUERY path = \"W0/chara\", gpu_kind = 1, result = &v\n" + log_line("source kind", "v") +
        "    LAYER_QUERY path = \"W0/other\", gpu_kind = 1, result = &v\n" + log_line("dest kind", "v") +
        "    LAYER_QUERY path = \"W0/cap\", colour_at = 1, px = 64, py = 64, result = &v\n" + log_line("centre", "v") +
        "    LAYER_QUERY path = \"W0/cap\", colour_at = 1, px = 10, py = 10, result = &v\n" + log_line("old place", "v") +
        "    EMOTE_SET layer = \"W0/chara\", coef1 = 1000\n    LAYER_DELETE path = \"W0/chara\"\n    wait 20 ms\n" +
        "    EMOTE_SET layer = \"W0/other\", trigger = 1\n    LAYER_DELETE path = \"W0/other\"\n    wait 20 ms\n";
    const BridgeRun r = run(body);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"source kind 1", "dest kind 2", "old place 0"})
        EXPECT_TRUE(contains(r.lines, line)) << line << "\n" << ::testing::PrintToString(r.lines);
    EXPECT_TRUE(contains(r.lines, "centre " + std::to_string(0xF08020))) << ::testing::PrintToString(r.lines);
    const auto at = [&](const char* line) { return std::find(r.plugin.begin(), r.plugin.end(), std::string(line)); };
    const auto release_101 = at("release 101"), trigger = at("trigger 100"), release_100 = at("release 100");
    ASSERT_NE(release_101, r.plugin.end()) << ::testing::PrintToString(r.plugin);
    ASSERT_NE(trigger, r.plugin.end()) << ::testing::PrintToString(r.plugin);
    ASSERT_NE(release_100, r.plugin.end()) << ::testing::PrintToString(r.plugin);
    EXPECT_LT(release_101, trigger);
    EXPECT_LT(trigger, release_100);
    EXPECT_FALSE(contains(r.plugin, "coef1 100 0.1000"));
    EXPECT_EQ(std::count(release_101, r.plugin.end(), std::string("draw 101")), 0);
    EXPECT_GE(std::count(release_101, trigger, std::string("draw 100")), 2);
    EXPECT_GE(std::count_if(release_101, trigger, [](const std::string& l) { return l.rfind("progress 100 ", 0) == 0; }),
              2);
    EXPECT_EQ(std::count(r.plugin.begin(), r.plugin.end(), std::string("release 100")), 1);
}

TEST_F(Bridge, APluginMissingAnEntryIsNotUsed) {
    // Without its draw entry the plug-in is refused: the bridge stays inactive, no device
    // starts, and the .psb file is a plain 2 x 2 picture.
    const BridgeRun r = run(kCharacter + "    LAYER_QUERY path = \"W0/chara\", gpu_kind = 1, result = &v\n" +
                                log_line("kind", "v") + "    LAYER_QUERY path = \"W0/chara\", width = 1, result = &v\n" +
                                log_line("width", "v"),
                            TOY_PLUGIN_MISSING);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.plugin.empty());
    EXPECT_TRUE(contains(r.lines, "kind 0"));
    EXPECT_TRUE(contains(r.lines, "width 2"));
}

}  // namespace
}  // namespace kv::testing
