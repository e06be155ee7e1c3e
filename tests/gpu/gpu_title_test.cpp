// GPU sprite layers drawn by the OpenGL device (llvmpipe in CI), in titles compiled and run
// headless at 128 x 128 (the smallest window a title may have): golden screenshots of scaling, rotation, the blend modes, the
// cross-fade and the rule wipe; the capture layer; the start-up lines and the fallback.
//
// Golden comparison: OpenGL rasterisation and filtering are not bit-exact between drivers
// (edge coverage, the precision of linear filtering and of the blend units differ), so a
// picture matches its golden when no channel of any pixel differs by more than 48 and at
// most 2 % of the pixels (327 of 16384) differ by more than 6. Interior pixels of a quad
// agree within a few levels between GL implementations; the loose bound covers pixels on
// the edges of rotated and scaled quads, which one driver covers and another does not.
// Set KAVRIN_UPDATE_GOLDEN=1 to write missing or changed goldens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "../shell/title_fixture.h"
#include "graphics/gpu/gpu.h"
#include "graphics/image/image.h"
#include "tools/dazoz/settings.h"

namespace kv::testing {
namespace {

struct GpuRun : TitleRun {
    image::Picture shot;  // the screenshot written at the end
};

image::Picture picture(int w, int h, bool alpha, std::uint32_t (*colour)(int x, int y)) {
    image::Picture p;
    EXPECT_TRUE(p.allocate(w, h).ok());
    p.set_has_alpha(alpha);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.set_pixel(x, y, colour(x, y));
    return p;
}

std::vector<std::uint8_t> png(const image::Picture& p) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(image::encode(p, image::SaveFormat::Png, 5, out).ok());
    return out;
}

class GpuTitle : public HeadlessTitle {
protected:
    void SetUp() override {
        HeadlessTitle::SetUp();
        std::string why;
        if (!gpu::gl_available(why)) GTEST_SKIP() << "no OpenGL ES 3 context here (" << why << "); GPU tests skipped";
        // The background: an opaque grey ramp across, with a darker lower half.
        files_["bg.png"] = png(picture(128, 128, false, [](int x, int y) -> std::uint32_t {
            const std::uint32_t v = static_cast<std::uint32_t>(40 + x * 3 / 2) / (y < 32 ? 1 : 2);
            return 0xFF000000u | v << 16 | v << 8 | v;
        }));
        // The sprite: 16 x 12, red left half, green right half, a blue top-left corner,
        // half-transparent bottom row, so that turns and flips show.
        files_["spr.png"] = png(picture(16, 12, true, [](int x, int y) -> std::uint32_t {
            if (x < 4 && y < 4) return 0xFF0000FFu;
            const std::uint32_t a = y == 11 ? 0x80000000u : 0xFF000000u;
            return a | (x < 8 ? 0xE02010u : 0x20D020u);
        }));
        // Blend-mode sprite: orange at alpha 192.
        files_["orange.png"] = png(picture(12, 12, true, [](int, int) -> std::uint32_t { return 0xC0F08020u; }));
        // Cross-fade partner and rule: blue, and a ramp dark on the left.
        files_["blue.png"] = png(picture(32, 32, false, [](int, int) -> std::uint32_t { return 0xFF2040E0u; }));
        files_["white.png"] = png(picture(32, 32, false, [](int x, int y) -> std::uint32_t {
            return (x / 8 + y / 8) % 2 != 0 ? 0xFFFFFFFFu : 0xFFE0E000u;
        }));
        files_["rule.png"] = png(picture(32, 32, false, [](int x, int) -> std::uint32_t {
            const auto v = static_cast<std::uint32_t>(x * 8);
            return 0xFF000000u | v << 16 | v << 8 | v;
        }));
    }

    GpuRun run(const std::string& body, const std::vector<std::string>& extra = {"--gpu"}) {
        const std::string source = "global int v\nSYSTEM_START:\n" + body + "\n    wait 50 ms\n    END_PROGRAM\n";
        const auto shot = dir_ / "shot.png";
        std::filesystem::remove(shot);
        std::vector<std::string> args{"--screenshot", shot.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        GpuRun out;
        static_cast<TitleRun&>(out) = run_title(source, args, [](dazoz::Result& r) {
            EXPECT_TRUE(dazoz::read_title_settings({"title.cfg", "width = 128\nheight = 128\n"}, r.set.config, r.diagnostics));
        });
        std::ifstream in(shot, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!bytes.empty()) {
            EXPECT_TRUE(image::decode_png(bytes, out.shot).ok());
        }
        return out;
    }

    // Compares with tests/golden/gpu-<name>.png under the tolerance above.
    void expect_golden(const GpuRun& r, const std::string& name) {
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_FALSE(r.shot.empty()) << r.err;
        const std::filesystem::path golden = std::filesystem::path(KAVRIN_SOURCE_DIR) / "tests/golden" / ("gpu-" + name + ".png");
        std::ifstream in(golden, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        image::Picture want;
        const bool update = std::getenv("KAVRIN_UPDATE_GOLDEN") != nullptr;
        if (bytes.empty() || !image::decode_png(bytes, want).ok()) {
            if (update) {
                EXPECT_TRUE(image::save_image(golden.string(), r.shot, image::SaveFormat::Png, 9));
                return;
            }
            FAIL() << "no golden " << golden;
        }
        ASSERT_EQ(want.width(), r.shot.width());
        ASSERT_EQ(want.height(), r.shot.height());
        int far = 0, worst = 0;
        for (int y = 0; y < want.height(); ++y) {
            for (int x = 0; x < want.width(); ++x) {
                int d = 0;
                for (int c = 0; c < 3; ++c)
                    d = std::max(d, std::abs(static_cast<int>(want.row(y)[x * 4 + c]) - r.shot.row(y)[x * 4 + c]));
                worst = std::max(worst, d);
                if (d > 6) ++far;
            }
        }
        const int allowed = want.width() * want.height() / 50;
        if ((far > allowed || worst > 48) && update) {
            EXPECT_TRUE(image::save_image(golden.string(), r.shot, image::SaveFormat::Png, 9));
            return;
        }
        EXPECT_LE(far, allowed) << name << ": pixels off by more than 6";
        EXPECT_LE(worst, 48) << name << ": the largest difference";
    }

};

// The capture layer on top: the GPU frame, copied into it after every GPU frame.
const std::string kCapture =
    "    LAYER_SET path = \"W0/cap\", priority = 100, image = \"\", width = 128, height = 128, copy_frame = 1\n";
const std::string kBackground = "    LAYER_SET path = \"W0/bg\", priority = 1, image = \"bg.png\", gpu_sprite = 1\n";

std::string sprite(const std::string& name, const std::string& image, int priority, const std::string& more) {
    return "    LAYER_SET path = \"W0/" + name + "\", priority = " + std::to_string(priority) + ", image = \"" + image +
           "\", gpu_sprite = 1" + (more.empty() ? "" : ", " + more) + "\n";
}


std::string colour_at(const std::string& layer, int x, int y) {
    return "    LAYER_QUERY path = \"" + layer + "\", colour_at = 1, px = " + std::to_string(x) +
           ", py = " + std::to_string(y) + ", result = &v\n" + log_line(layer, "v");
}

TEST_F(GpuTitle, SpritesScaleAndTurnAboutTheirOrigin) {
    const std::string body = kBackground + sprite("plain", "spr.png", 2, "x = 2, y = 2") +
                             sprite("big", "spr.png", 3, "x = 24, y = 2, scale_x = 20000, scale_y = 15000") +
                             sprite("turned", "spr.png", 4,
                                    "x = 8, y = 30, origin_x = 800, origin_y = 600, rotation_z = 3000") +
                             sprite("half", "spr.png", 5,
                                    "x = 40, y = 40, alpha = 128, origin_x = 800, origin_y = 600, rotation_z = 18000") +
                             kCapture;
    expect_golden(run(body), "sprites");
}

TEST_F(GpuTitle, EveryBlendModeOfTheTable) {
    // One orange square per mode over the background, four across and two down.
    std::string body = kBackground;
    const int modes[] = {0, 1, 2, 3, 5, 6, 7, 9};
    for (int i = 0; i < 8; ++i) {
        const int x = 2 + (i % 4) * 16, y = 10 + (i / 4) * 28;
        body += sprite("m" + std::to_string(modes[i]), "orange.png", 2 + i,
                       "x = " + std::to_string(x) + ", y = " + std::to_string(y) +
                           ", blend = " + std::to_string(modes[i]));
    }
    expect_golden(run(body + kCapture), "blend");
}

TEST_F(GpuTitle, CrossFadeIntoTheSecondLayer) {
    for (int level : {0, 96, 256}) {
        const std::string body = kBackground + sprite("blue", "blue.png", 2, "visible = 0") +
                                 sprite("a", "white.png", 3,
                                        "x = 16, y = 16, second_layer = \"W0/blue\", gpu_level = " +
                                            std::to_string(level)) +
                                 kCapture;
        expect_golden(run(body), "fade-" + std::to_string(level));
    }
}

TEST_F(GpuTitle, RuleWipeRevealsWhereTheRuleIsDarkFirst) {
    for (int progress : {32, 128, 224}) {
        const std::string body = kBackground + sprite("rule", "rule.png", 2, "visible = 0") +
                                 sprite("a", "white.png", 3,
                                        "x = 16, y = 16, mask = \"W0/rule\", mask_softness = 4, mask_progress = " +
                                            std::to_string(progress)) +
                                 kCapture;
        const GpuRun r = run(body);
        expect_golden(r, "wipe-" + std::to_string(progress));
    }
}

TEST_F(GpuTitle, CaptureLayerOfAnotherSizeIsNotWritten) {
    // The sprite covers (1, 1); a capture layer of the window's 128 x 128 gets it, one of
    // another size keeps its black canvas: nothing is written outside a layer.
    const std::string sprite_line = sprite("s", "blue.png", 2, "");
    for (int size : {128, 32, 129}) {
        const std::string n = std::to_string(size);
        const GpuRun r = run(sprite_line + "    LAYER_SET path = \"W0/cap\", priority = 100, image = \"\", width = " + n +
                               ", height = " + n + ", copy_frame = 1\n    wait 20 ms\n" + colour_at("W0/cap", 1, 1));
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_FALSE(r.lines.empty()) << r.err;
        const std::string want = size == 128 ? "W0/cap " + std::to_string(0x2040E0) : "W0/cap 0";
        EXPECT_EQ(r.lines.back(), want) << "capture layer " << size;
    }
}

TEST_F(GpuTitle, CaptureAppliesSaturationAndTone) {
    // The capture layer's GPU saturation and tone are applied to what is copied in.
    struct Case {
        std::string settings;
        int colour;
    };
    const Case cases[] = {
        {"", 0x2040E0},
        {", gpu_saturation = 0", -1},  // grey: the three channels equal
        {", gpu_tone = 0x008080", -2},  // no red
    };
    for (const Case& c : cases) {
        const GpuRun r = run(sprite("s", "blue.png", 2, "") +
                               "    LAYER_SET path = \"W0/cap\", priority = 100, image = \"\", width = 128, height = 128" +
                               c.settings + ", copy_frame = 1\n    wait 20 ms\n" + colour_at("W0/cap", 1, 1));
        ASSERT_FALSE(r.lines.empty()) << r.err;
        const long v = std::stol(r.lines.back().substr(r.lines.back().find(' ') + 1));
        const int red = static_cast<int>(v >> 16 & 255), green = static_cast<int>(v >> 8 & 255),
                  blue = static_cast<int>(v & 255);
        if (c.colour >= 0) {
            EXPECT_EQ(v, c.colour) << c.settings;
        }
        if (c.colour == -1) {
            EXPECT_TRUE(red == green && green == blue) << c.settings << " " << v;
        }
        if (c.colour == -2) {
            EXPECT_EQ(red, 0) << c.settings;
            EXPECT_EQ(blue, 0xE0) << c.settings;
        }
    }
}

TEST_F(GpuTitle, SixteenBitTexturesFromThePlayersSettings) {
    // kvcfg.dat slot 13 = 1: sprite tiles of 4 bits a channel; slot 14 = 0: not dithered, so
    // a flat 0x2040E0 shows as its nearest levels 0x2244DD. Dithered (slot 14 = 1) it mixes
    // the two nearest levels of each channel.
    for (const int dither : {0, 1}) {
        std::vector<std::uint8_t> settings(128, 0);
        settings[13 * 4] = 1;
        settings[14 * 4] = static_cast<std::uint8_t>(dither);
        files_["kvcfg.dat"] = settings;
        const GpuRun r = run(sprite("s", "blue.png", 2, "") + kCapture + "    wait 20 ms\n");
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_FALSE(r.shot.empty()) << r.err;
        bool mixed = false;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const std::uint32_t p = r.shot.pixel(x, y) & 0xFFFFFF;
                if (dither == 0) {
                    ASSERT_EQ(p, 0x2244DDu) << x << "," << y;
                }
                for (int shift : {0, 8, 16}) ASSERT_EQ((p >> shift & 255) % 17, 0u) << std::hex << p;
                mixed |= p != 0x2244DDu;
            }
        }
        EXPECT_EQ(mixed, dither == 1);
    }
}

TEST_F(GpuTitle, StartUpLinesAndTheFallback) {
    const GpuRun on = run(kCapture);
    ASSERT_EQ(on.status, 0) << on.err;
    auto has = [](const GpuRun& r, const std::string& prefix) {
        for (const std::string& l : r.lines)
            if (l.find(prefix) != std::string::npos) return true;
        return false;
    };
    for (const char* line : {"OpenGL初期化開始", "OpenGL初期化完了", "■Renderer = ", "■MaxTextureSize = ",
                             "GL情報取得完了", "OpenGL設定初期化完了", "シェーダ初期化完了"})
        EXPECT_TRUE(has(on, sj(line))) << line;
    // Without OpenGL the title runs on the processor after the message, and LAYER_SET's
    // GPU arguments do nothing: the layer stays a processor layer (gpu_kind 0).
    gpu::fail_next_start_for_test();
    const GpuRun off = run(sprite("s", "blue.png", 2, "") + "    LAYER_QUERY path = \"W0/s\", gpu_kind = 1, result = &v\n" +
                             log_line("kind", "v"));
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_NE(off.err.find("GPU描画が出来ませんでした。CPU描画に移行します。"), std::string::npos) << off.err;
    ASSERT_FALSE(off.lines.empty());
    EXPECT_EQ(off.lines.back(), "kind 0");
    // Without --gpu there is no device at all.
    const GpuRun none = run(sprite("s", "blue.png", 2, "") + "    LAYER_QUERY path = \"W0/s\", gpu_kind = 1, result = &v\n" +
                              log_line("kind", "v"), {});
    EXPECT_FALSE(has(none, sj("OpenGL初期化開始")));
    EXPECT_EQ(none.lines.back(), "kind 0");
}

TEST_F(GpuTitle, DrawingMethodsOnTheProcessorKeepTheDeviceOff) {
    // kvcfg.dat slot 23 asks for GPU sprites; slot 8 picks the drawing method. Methods on the
    // processor (2 and 3) start no device, so the layer stays a processor layer; --gpu wins.
    const std::string query = sprite("s", "blue.png", 2, "") + "    LAYER_QUERY path = \"W0/s\", gpu_kind = 1, result = &v\n" +
                              log_line("kind", "v");
    const struct {
        int method;
        std::vector<std::string> args;
        const char* kind;
    } cases[] = {{0, {}, "kind 1"}, {1, {}, "kind 1"}, {2, {}, "kind 0"}, {3, {}, "kind 0"}, {3, {"--gpu"}, "kind 1"}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> settings(128, 0);
        settings[8 * 4] = static_cast<std::uint8_t>(c.method);
        settings[23 * 4] = 1;
        files_["kvcfg.dat"] = settings;
        const GpuRun r = run(query, c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_FALSE(r.lines.empty()) << c.method;
        EXPECT_EQ(r.lines.back(), c.kind) << "method " << c.method;
    }
}

TEST_F(GpuTitle, ATileThatCannotBeMadeLeavesItsLayerWithoutTextures) {
    // Texture memory runs out after two tiles: the first sprite gets its one tile; the
    // second needs two (600 wide: 512 + 128), gets the first, fails on the second, shows the
    // VRAM message and keeps no tile, so it is not drawn. The title goes on.
    files_["wide.png"] = png(picture(600, 8, false, [](int, int) -> std::uint32_t { return 0xFFFFFFFFu; }));
    gpu::limit_tile_textures_for_test(2);
    const GpuRun r = run(sprite("a", "blue.png", 2, "") + sprite("b", "wide.png", 3, "y = 64") + kCapture +
                           "    wait 20 ms\n" + colour_at("W0/cap", 1, 1) + colour_at("W0/cap", 4, 66) +
                           "    LAYER_QUERY path = \"W0/b\", gpu_kind = 1, result = &v\n" + log_line("kind", "v"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("テクスチャを生成できませんでした。"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("VRAM", r.err.find("VRAM") + 1), std::string::npos) << "one message: " << r.err;
    ASSERT_GE(r.lines.size(), 3u);
    EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), sj("[GL]テクスチャを生成できませんでした。")), r.lines.end());
    EXPECT_EQ(r.lines[r.lines.size() - 3], "W0/cap " + std::to_string(0x2040E0));
    EXPECT_EQ(r.lines[r.lines.size() - 2], "W0/cap 0");
    EXPECT_EQ(r.lines.back(), "kind 1");  // still a GPU sprite, left out of the composition
}

TEST_F(GpuTitle, LostContextIsMadeAgainWithTheLayers) {
    // The context is lost before the first GPU frame, after the sprite was uploaded: the
    // device is made again and the sprite uploaded again from what its layer kept.
    gpu::lose_context_for_test();
    const GpuRun r = run(sprite("s", "blue.png", 2, "") + kCapture + "    wait 20 ms\n" + colour_at("W0/cap", 2, 2));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "W0/cap " + std::to_string(0x2040E0));
    EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "DeviceReset End."), r.lines.end());
}

TEST_F(GpuTitle, AResetTheDriverReportsIsRecoveredFrom) {
    // The driver answers that the context was reset (llvmpipe offers the question): before
    // the next frame the device is made again and the sprite uploaded again.
    gpu::report_context_reset_for_test();
    const GpuRun r = run(sprite("s", "blue.png", 2, "") + kCapture + "    wait 20 ms\n" + colour_at("W0/cap", 2, 2));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.lines.empty());
    if (std::find(r.lines.begin(), r.lines.end(), sj("■ResetNotification = LOSE_CONTEXT_ON_RESET")) == r.lines.end())
        GTEST_SKIP() << "this driver cannot report a reset";
    EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "[GL] the driver reset the context (caused by this context)"),
              r.lines.end());
    EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "DeviceReset End."), r.lines.end());
    EXPECT_EQ(r.lines.back(), "W0/cap " + std::to_string(0x2040E0));
}

TEST_F(GpuTitle, DisplayResetTakesTheNewSizeToTheDevice) {
    // After DISPLAY_RESET to 256 x 128 the device draws frames of that size: a capture
    // layer of the new size receives them.
    const GpuRun r = run(sprite("s", "blue.png", 2, "") + "    DISPLAY_RESET width = 256, height = 128\n" +
                           "    LAYER_SET path = \"W0/cap\", priority = 100, image = \"\", width = 256, height = 128, "
                           "copy_frame = 1\n    wait 20 ms\n" + colour_at("W0/cap", 1, 1));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "W0/cap " + std::to_string(0x2040E0));
    EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "DeviceReset End."), r.lines.end());
}

TEST_F(GpuTitle, WholePictureSwitchShowsTheGpuFrameInWindowZero) {
    // SYSTEM_FUNCTION 80: window 0 shows the GPU frame (GPU layers only) without a capture
    // layer; the processor layer beneath is not drawn. 81 gives the composition back.
    const std::string scene = "    LAYER_SET path = \"W0/cpu\", priority = 1, image = \"white.png\", x = 64, y = 64\n" +
                              sprite("s", "blue.png", 2, "");
    const GpuRun on = run(scene + "    SYSTEM_FUNCTION function = 80\n    wait 20 ms\n");
    ASSERT_EQ(on.status, 0) << on.err;
    ASSERT_FALSE(on.shot.empty());
    EXPECT_EQ(on.shot.pixel(1, 1) & 0xFFFFFF, 0x2040E0u);
    EXPECT_EQ(on.shot.pixel(70, 70) & 0xFFFFFF, 0u);
    const GpuRun off = run(scene + "    SYSTEM_FUNCTION function = 80\n    wait 20 ms\n" +
                             "    SYSTEM_FUNCTION function = 81\n    LAYER_SET path = \"W0/cpu\", x = 65\n    wait 20 ms\n");
    ASSERT_FALSE(off.shot.empty());
    EXPECT_NE(off.shot.pixel(70, 70) & 0xFFFFFF, 0u);
}

}  // namespace
}  // namespace kv::testing
