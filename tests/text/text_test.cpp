// Text drawing against checked-in pictures, the measuring rules, the font list and
// FONT_SET / FONT_QUERY / the text operation run from compiled programs. Fontconfig
// sees only the fonts named by tests/text/*.conf, so the pixels do not depend on
// what the machine has installed. KAVRIN_UPDATE_GOLDEN=1 rewrites the pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.h"
#include "core/errors.h"
#include "graphics/commands/image_ops.h"
#include "graphics/commands/layer_commands.h"
#include "graphics/image/image.h"
#include "graphics/layer/layer_tree.h"
#include "script/catalogue.h"
#include "text/text.h"

namespace kv::testing {
namespace {

// KAVRIN_SOURCE_DIR comes from the build; the font configurations and the golden pictures are
// found under this directory.
const std::string kDir = std::string(KAVRIN_SOURCE_DIR) + "/tests/text/";

void init_fonts(const char* conf = "fonts.conf") { ASSERT_TRUE(text::init_text(kDir + conf)); }

// Returns the index of the first font whose first name matches, or -1 when none does; tests use it
// to pick faces by family.
int font_named(const char* name) {
    const auto& fonts = text::font_list();
    for (std::size_t i = 0; i < fonts.size(); ++i)
        if (fonts[i].names.front() == name) return static_cast<int>(i);
    return -1;
}

// A picture of w x h transparent black pixels.
layer::PixelBuffer canvas(int w, int h, std::uint32_t fill = 0) {
    layer::PixelBuffer b;
    EXPECT_TRUE(b.allocate(w, h));
    auto* p = reinterpret_cast<std::uint32_t*>(b.data());
    for (int i = 0; i < w * h; ++i) p[i] = fill;
    return b;
}
// Reads words with width as the row stride, so the rows of words() are taken to lie back to back.
std::uint32_t pixel(const layer::PixelBuffer& b, int x, int y) { return b.words()[y * b.width() + x]; }

// When KAVRIN_UPDATE_GOLDEN is set, the buffer is first written as a PNG at compression 9; in
// either case the file is then read back and compared, so a rewrite is also checked by decoding
// it. Every differing pixel is counted, but only the first five are reported one by one.
void expect_golden(const layer::PixelBuffer& b, const std::string& name) {
    const std::string path = kDir + "golden/" + name + ".png";
    image::Picture pic;
    if (std::getenv("KAVRIN_UPDATE_GOLDEN") != nullptr) {
        ASSERT_TRUE(pic.allocate(b.width(), b.height()).ok());
        for (int y = 0; y < b.height(); ++y)
            for (int x = 0; x < b.width(); ++x) pic.set_pixel(x, y, pixel(b, x, y));
        pic.set_has_alpha(true);
        ASSERT_TRUE(image::save_image(path, pic, image::SaveFormat::Png, 9));
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(image::decode_png(bytes, pic).ok()) << path;
    ASSERT_EQ(pic.width(), b.width()) << name;
    ASSERT_EQ(pic.height(), b.height()) << name;
    int wrong = 0;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            if (pic.pixel(x, y) != pixel(b, x, y) && wrong++ < 5)
                ADD_FAILURE() << name << " at (" << x << ", " << y << "): " << std::hex << pixel(b, x, y)
                              << " instead of " << pic.pixel(x, y);
    EXPECT_EQ(wrong, 0) << name;
}

class TextDrawing : public ::testing::Test {
protected:
    void SetUp() override { init_fonts(); }
    void TearDown() override { text::shutdown_text(); }
    // Slot 1 is reset to a default FontSlot on each call, so settings from an earlier case never
    // carry over; size and line size are both set to size.
    static text::FontSlot& style(int size = 20) {
        text::FontSlot& s = text::font_slot(1);
        s = text::FontSlot{};
        s.font = font_named("IPAexGothic");
        s.size = s.lineSize = size;
        return s;
    }
};

// The pictures of the cases a reader checks by eye.
TEST_F(TextDrawing, MatchesTheCheckedInPictures) {
    struct Case {
        const char* name;
        const char* text;  // UTF-8
        int edge;
        int gradient, rotation, overlay, antialias;
        int colour1, colour2;
    } cases[] = {
        {"edge3_plus", "字", 3, 0, 0, 1, 1, 0xFFFFFF, 0},  // five copies in a plus
        {"edge13_shadow", "字", 13, 0, 0, 1, 1, 0xFFFFFF, 0},  // three copies offset by 3
        {"gradient1", "国", 0, 1, 0, 1, 1, 0x000000, 0xFFFFFF},
        {"overlay0_aa", "あ", 0, 1, 0, 0, 1, 0xFF0000, 0x0000FF},
        {"overlay0_mono", "あ", 0, 1, 0, 0, 0, 0xFF0000, 0x0000FF},
        {"rotation1", "Ag", 0, 1, 1, 1, 1, 0xFFFF00, 0x00FFFF},
        {"rotation2", "Ag", 0, 1, 2, 1, 1, 0xFFFF00, 0x00FFFF},
        {"rotation3", "Ag", 0, 1, 3, 1, 1, 0xFFFF00, 0x00FFFF},
        {"mixed_baseline", "Ag字yあ", 0, 0, 0, 1, 1, 0xFFFFFF, 0},
    };
    for (const Case& c : cases) {
        text::FontSlot& s = style(20);
        s.gradient = static_cast<std::uint8_t>(c.gradient);
        s.rotation = static_cast<std::uint8_t>(c.rotation);
        s.overlay = static_cast<std::uint8_t>(c.overlay);
        s.antialias = static_cast<std::uint8_t>(c.antialias);
        s.colour1 = c.colour1;
        s.colour2 = c.colour2;
        // mixed_baseline holds five characters and gets a 96 wide canvas; the rest hold at most
        // two and get 48. The fill is opaque dark grey.
        layer::PixelBuffer b = canvas(c.name == std::string("mixed_baseline") ? 96 : 48, 32, 0xFF202020u);
        text::draw_string(b, 1, sj(c.text), 6, 6, c.edge);
        expect_golden(b, c.name);
    }
}

TEST_F(TextDrawing, EdgeCopiesLandWhereTheEdgeSays) {
    // Each copy of the edge is the same cell moved; its ink shows at the moved places.
    text::FontSlot& s = style(20);
    s.gradient = 0;
    s.overlay = 1;
    // On a transparent canvas any nonzero alpha is ink, which is what ink_columns tests for.
    layer::PixelBuffer one = canvas(48, 48);
    text::draw_string(one, 1, sj("｜"), 14, 14, 0);
    auto ink_columns = [](const layer::PixelBuffer& b, int row) {
        std::vector<int> xs;
        for (int x = 0; x < b.width(); ++x)
            if ((pixel(b, x, row) >> 24) != 0) xs.push_back(x);
        return xs;
    };
    // Row 24 cuts through the middle of the vertical bar drawn at y 14 with size 20, so it is
    // inked in the plain drawing.
    const std::vector<int> plain = ink_columns(one, 24);
    ASSERT_FALSE(plain.empty());
    layer::PixelBuffer shadow = canvas(48, 48);
    text::draw_string(shadow, 1, sj("｜"), 14, 14, 13);
    const std::vector<int> shadowed = ink_columns(shadow, 24);
    // The copy at (x + 3, y) and the one at (x, y + 3) (same columns as the plain one).
    for (int x : plain) {
        EXPECT_NE(std::find(shadowed.begin(), shadowed.end(), x), shadowed.end()) << x;
        EXPECT_NE(std::find(shadowed.begin(), shadowed.end(), x + 3), shadowed.end()) << x;
    }
}

TEST_F(TextDrawing, GradientZeroIgnoresColourTwoAndGradientOneRunsTopToBottom) {
    text::FontSlot& s = style(20);
    s.overlay = 0;  // every cell pixel takes the gradient colour
    s.gradient = 0;
    s.colour1 = 0x123456;
    s.colour2 = 0xFFFFFF;
    // The canvas starts transparent and the character is drawn at the origin, so the checks cover
    // exactly the 20 x 20 cell.
    layer::PixelBuffer b = canvas(20, 20);
    text::draw_string(b, 1, sj("字"), 0, 0, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(pixel(b, x, y) & 0xFFFFFF, 0x123456u) << x << "," << y;
    s.gradient = 1;
    s.colour1 = 0x000000;
    s.colour2 = 0xFFFFFF;
    text::draw_string(b, 1, sj("字"), 0, 0, 0);
    // Row 10 of the 0 to 19 gradient gives 255 * 10 / 19 = 134, which is 0x86 in each channel.
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(pixel(b, x, 0) & 0xFFFFFF, 0x000000u);
        EXPECT_EQ(pixel(b, x, 19) & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(pixel(b, x, 10) & 0xFFFFFF, 0x868686u);  // 255 * 10 / 19
    }
}

TEST_F(TextDrawing, EmptyCellPixelsWithOverlayZero) {
    // Antialiased: fully transparent in the gradient colour; without: opaque black.
    for (int aa : {1, 0}) {
        text::FontSlot& s = style(20);
        s.overlay = 0;
        s.gradient = 0;
        s.colour1 = 0x336699;
        s.antialias = static_cast<std::uint8_t>(aa);
        layer::PixelBuffer b = canvas(20, 20, 0xFFFFFFFFu);
        // Corner (0, 0) of 一 is outside the stroke, so it shows what overlay 0 writes into an
        // empty cell pixel over an opaque white canvas.
        text::draw_string(b, 1, sj("一"), 0, 0, 0);
        EXPECT_EQ(pixel(b, 0, 0), aa == 1 ? 0x00336699u : 0xFF000000u) << aa;
    }
}

TEST_F(TextDrawing, BlendingOverAnyPixelFollowsTheIntegerRule) {
    // The coverage and colour of every cell pixel, from a replacing draw; then the same
    // character blended over pixels of every alpha, checked against the rule written out.
    text::FontSlot& s = style(20);
    s.gradient = 5;
    s.colour1 = 0xFF8000;
    s.colour2 = 0x0040FF;
    s.overlay = 0;
    // Drawing with overlay 0 on a transparent canvas leaves the plain source colour and coverage
    // of each cell pixel, which the expected values are built from.
    layer::PixelBuffer cell = canvas(24, 24);
    text::draw_string(cell, 1, sj("鬱"), 2, 2, 0);
    layer::PixelBuffer over = canvas(24, 24);
    auto* px = reinterpret_cast<std::uint32_t*>(over.data());
    // A fixed seed with a linear congruential step gives the same pseudo-random pixels on every
    // run, with every alpha level likely to appear.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 24 * 24; ++i) {
        seed = seed * 1103515245u + 12345u;
        px[i] = seed ^ (seed >> 16);
    }
    const std::vector<std::uint32_t> before(px, px + 24 * 24);
    s.overlay = 1;
    text::draw_string(over, 1, sj("鬱"), 2, 2, 0);
    // Only the 20 x 20 cell drawn at (2, 2) is checked.
    for (int y = 2; y < 22; ++y)
        for (int x = 2; x < 22; ++x) {
            const std::uint32_t src = pixel(cell, x, y), d = before[static_cast<std::size_t>(y * 24 + x)];
            // Traced: source alpha 255 gives a1 = 256, and over da = 0 the result is na = 255 with
            // the colour equal to the source; source alpha 0 gives a1 = 1, and over da = 100 the
            // result is na = 100 with the colour dc + (sc - dc) / 101, almost unchanged.
            const int a1 = static_cast<int>(src >> 24) + 1, da = static_cast<int>(d >> 24);
            const int na = da + a1 - ((da * a1) >> 8) - 1;
            std::uint32_t want = static_cast<std::uint32_t>(na) << 24;
            for (int sh = 0; sh <= 16; sh += 8) {
                const int dc = static_cast<int>((d >> sh) & 0xFF), sc = static_cast<int>((src >> sh) & 0xFF);
                // Division truncates toward zero, and the mask keeps each channel within one byte.
                want |= static_cast<std::uint32_t>((dc + (sc - dc) * a1 / (na + 1)) & 0xFF) << sh;
            }
            ASSERT_EQ(pixel(over, x, y), want) << x << "," << y;
        }
}

TEST_F(TextDrawing, ACharacterThatDoesNotFitIsSkippedAndTheNextStillMovesOn) {
    text::FontSlot& s = style(20);
    const int w = 60;
    layer::PixelBuffer b = canvas(w, 30);
    std::size_t length = 0;
    const int a = text::measure_character(1, text::first_character(sj("字"), length), 20, 20, 0, true).advance;
    ASSERT_GT(a, 0);
    // x + size = 61 is one past the 60 pixel width, so a 20 pixel character at x = 41 does not
    // fit; at x = 40 it ends exactly on the edge.
    const std::int64_t x = w - s.size + 1;
    // The return value is the next pen position: both skipped characters still advance, giving 41
    // + 2a.
    EXPECT_EQ(text::draw_string(b, 1, sj("字字"), x, 0, 0), x + 2 * a);
    for (int i = 0; i < w * 30; ++i) ASSERT_EQ(b.words()[i], 0u);
    // One pixel further left, the first character fits.
    text::draw_string(b, 1, sj("字字"), x - 1, 0, 0);
    bool inked = false;
    for (int i = 0; i < w * 30; ++i) inked = inked || b.words()[i] != 0;
    EXPECT_TRUE(inked);
}

TEST_F(TextDrawing, NoWriteOutsideThePixelsForAnySizeRotationOrPlace) {
    const int w = 30, h = 20;
    // Sizes and line sizes cover zero, one, the values around the 20 and 30 pixel edges, and 256;
    // rotations go up to 8, overlay alternates with the rotation's parity, and the places lie off
    // every edge.
    for (int size : {0, 1, 7, 20, 29, 30, 31, 256})
        for (int line : {0, 1, 19, 20, 21, 256})
            for (int rotation = 0; rotation <= 8; ++rotation) {
                text::FontSlot& s = style(size);
                s.lineSize = line;
                s.rotation = static_cast<std::uint8_t>(rotation);
                s.overlay = static_cast<std::uint8_t>(rotation & 1);
                layer::PixelBuffer b = canvas(w, h);
                for (std::int64_t x : {-300, -1, 0, 1, 10, 29, 30, 300})
                    for (std::int64_t y : {-1, 0, 9, 19, 20})
                        text::draw_string(b, 1, sj("字A"), x, y, 13);
                // The spare row and pixel after the image stay untouched.
                const std::uint8_t* spare = b.data() + static_cast<std::size_t>(w) * h * 4;
                for (int i = 0; i < w * 4 + 4; ++i) ASSERT_EQ(spare[i], 0) << size << " " << line << " " << rotation;
                // A zero size or line size draws nothing and measures a zero advance.
                if (size == 0 || line == 0) {
                    for (int i = 0; i < w * h; ++i) ASSERT_EQ(b.words()[i], 0u);
                    EXPECT_EQ(text::measure_character(1, 'A', size, line, 0, true).advance, 0);
                }
            }
}

TEST_F(TextDrawing, ProportionalAdvancesLieBetweenFourAndTheSize) {
    style(20);
    // The set mixes narrow and wide Latin letters, punctuation, a space, kana, a kanji and the
    // long vowel mark.
    for (const char* c : {"i", "l", "W", "M", ".", " ", "あ", "字", "ー"}) {
        std::size_t length = 0;
        const text::CharCode code = text::first_character(sj(c), length);
        for (bool aa : {true, false}) {
            const text::Measure m = text::measure_character(1, code, 20, 20, 0, aa);
            EXPECT_GE(m.advance, 4) << c << aa;
            EXPECT_LE(m.advance, 20) << c << aa;
            EXPECT_LE(m.height, 20) << c << aa;
        }
    }
    // Without antialiasing a character takes about the advance it takes with it.
    for (const char* c : {"i", "W", "字"}) {
        std::size_t length = 0;
        const text::CharCode code = text::first_character(sj(c), length);
        const int with = text::measure_character(1, code, 20, 20, 0, true).advance;
        const int without = text::measure_character(1, code, 20, 20, 0, false).advance;
        EXPECT_NEAR(with, without, 2) << c;
    }
}

TEST_F(TextDrawing, RepeatedCharactersComeFromTheCache) {
    style(24);
    layer::PixelBuffer b = canvas(400, 40);
    // Six characters with two distinct ones leave two cache entries.
    text::draw_string(b, 1, sj("ああああいい"), 0, 0, 2);
    EXPECT_EQ(text::glyph_cache_size(), 2u);
}

TEST(TextFonts, TheListIsSortedAndKnowsTheJapaneseNames) {
    init_fonts();
    const auto& fonts = text::font_list();
    // fonts.conf exposes exactly two families; Gothic sorts before Mincho, and the face field
    // holds the Japanese name.
    ASSERT_EQ(fonts.size(), 2u);
    EXPECT_EQ(fonts[0].names.front(), "IPAexGothic");
    EXPECT_EQ(fonts[0].face, "IPAexゴシック");
    EXPECT_EQ(fonts[1].names.front(), "IPAexMincho");
    for (const text::FontEntry& f : fonts) EXPECT_EQ(f.nonJapanese, 0);
    text::shutdown_text();
}

// A start left to the first use gives the same list and slots, from whichever thread uses
// the state first; a shutdown before any use forgets it, and a later use finds no fonts.
TEST(TextFonts, AStartLeftToTheFirstUseGivesTheSameState) {
    init_fonts();
    // The count and slot 0's font from an eager start are the reference for the start left to the
    // first use below.
    const std::size_t count = text::font_list().size();
    const int font = text::font_slot(0).font;
    text::shutdown_text();

    text::init_text_on_first_use(kDir + "fonts.conf");
    std::size_t seen = 0;
    // The first use happens on a thread other than the test's own.
    std::thread first([&seen] { seen = text::font_list().size(); });
    first.join();
    EXPECT_EQ(seen, count);
    EXPECT_EQ(text::font_slot(0).font, font);
    EXPECT_EQ(font_named("IPAexMincho"), 1);

    // Here the shutdown comes before any use, and afterwards the list is empty.
    text::init_text_on_first_use(kDir + "fonts.conf");
    text::shutdown_text();
    EXPECT_TRUE(text::font_list().empty());
}

TEST(TextFonts, WindowsFacesResolveToJapaneseFaces) {
    init_fonts();
    struct Case {
        const char* name;
        const char* family;
    } cases[] = {
        {"ＭＳ ゴシック", "IPAexGothic"}, {"ＭＳ Ｐゴシック", "IPAexGothic"}, {"標準ゴシック", "IPAexGothic"},
        {"ＭＳ 明朝", "IPAexMincho"},     {"標準明朝", "IPAexMincho"},       {"MS PMincho", "IPAexMincho"},
        {"IPAex明朝", "IPAexMincho"},     {"IPAexGothic", "IPAexGothic"},   {"HGｺﾞｼｯｸM", "IPAexGothic"},
        {"HG明朝B", "IPAexMincho"},
    };
    for (const Case& c : cases) {
        const int f = text::find_font(c.name);
        ASSERT_GE(f, 0) << c.name;
        EXPECT_EQ(text::font_list()[static_cast<std::size_t>(f)].names.front(), c.family) << c.name;
    }
    EXPECT_EQ(text::find_font("Comic Sans MS"), -1);
    // Every slot starts on the face "ＭＳ ゴシック" stands for.
    EXPECT_EQ(text::font_slot(0).font, font_named("IPAexGothic"));
    EXPECT_EQ(text::font_slot(7).font, font_named("IPAexGothic"));
    text::shutdown_text();
}

TEST(TextFonts, FixedPitchAdvancesAndFallbackForMissingCharacters) {
    init_fonts("fonts-mono.conf");
    const int mono = font_named("DejaVu Sans Mono");
    ASSERT_GE(mono, 0);
    EXPECT_EQ(text::font_list()[static_cast<std::size_t>(mono)].proportional, 0);
    EXPECT_EQ(text::font_list()[static_cast<std::size_t>(mono)].nonJapanese, 1);
    text::FontSlot& s = text::font_slot(2);
    s.font = mono;
    // The mono face gives 'A' half the size, 10 at size 20, from its own glyph, without fallback.
    EXPECT_EQ(text::measure_character(2, 'A', 20, 20, 0, true).advance, 10);
    EXPECT_FALSE(text::last_glyph_was_fallback());
    // The mono face lacks this character, so the advance is the full 20 and the fallback flag is
    // set.
    EXPECT_EQ(text::measure_character(2, 0x82A0, 20, 20, 0, true).advance, 20);  // あ
    EXPECT_TRUE(text::last_glyph_was_fallback());
    // The fallback face draws it: ink in the cell.
    s.overlay = 1;
    layer::PixelBuffer b = canvas(24, 24);
    text::draw_string(b, 2, sj("あ"), 0, 0, 0);
    int inked = 0;
    for (int i = 0; i < 24 * 24; ++i) inked += (b.words()[i] >> 24) != 0;
    // More than 20 inked pixels shows that a real glyph was drawn, not an empty cell.
    EXPECT_GT(inked, 20);
    text::shutdown_text();
}

// ---- the commands --------------------------------------------------------------------

constexpr std::uint16_t kInt = 1001, kText = 1002;
// Argument positions are looked up in the catalogue through these slot numbers rather than written
// as constants.
constexpr int kSlotFontSet = slot_number(Slot::FontSet), kSlotFontQuery = slot_number(Slot::FontQuery);
constexpr int kSlotLayerSet = slot_number(Slot::LayerSet), kSlotImageOp = slot_number(Slot::LayerImageOp);

class FontCommands : public CommandEngine {
protected:
    void SetUp() override {
        CommandEngine::SetUp();
        init_fonts();
        use_catalogue({kSlotFontSet, kSlotFontQuery, kSlotLayerSet, kSlotImageOp});
        declare(kInt, kTypeInteger, {8});
        declare(kText, kTypeText);
        // The layer directory is cleared before the 64 x 48 roots are made, so layers from earlier
        // tests do not remain.
        layer::layer_directory().clear();
        ASSERT_TRUE(layer::create_root_layers(64, 48));
        layer::add_layer_commands();
        text::add_text_commands();
    }
    void TearDown() override {
        layer::free_layer_tree();
        text::shutdown_text();
        CommandEngine::TearDown();
    }
    // A name the catalogue lacks fails the EXPECT; the cast would turn the -1 into 255.
    static std::uint8_t pos(int slot, const char* name) {
        const int p = catalogue_argument(slot, name);
        EXPECT_GE(p, 0) << name;
        return static_cast<std::uint8_t>(p);
    }
    static kbn::Arg n(int slot, const char* name, std::int64_t v, std::uint8_t op = 0) {
        return arg_int(pos(slot, name), v, op);
    }
    static kbn::Arg t(int slot, const char* name, std::string_view v) { return arg_text(pos(slot, name), v); }
    // Builds a result target naming one element of a variable: out(1001, 2) becomes "$1001[ 2 ]".
    static kbn::Arg out(std::uint16_t id, std::int64_t e = 0) {
        return arg_expr(pos(kSlotFontQuery, "result"), '$' + std::to_string(id) + "[ " + std::to_string(e) + " ]", 1);
    }
};

TEST_F(FontCommands, FontNumbersAreCheckedAgainstTheList) {
    const auto count = static_cast<std::int64_t>(text::font_list().size());
    struct Case {
        std::int64_t font;
        ErrorCode code;
    } cases[] = {{0, 101010}, {count + 1, 101240}, {count, 0}, {1, 0}};
    for (const Case& c : cases) {
        // The error and quit flags are cleared before each case, so one failing case does not
        // decide the next.
        error_state().errorReported = false;
        error_state().errorDialogShown = false;
        engine().quitRequested = 0;
        Program p;
        p.add(kSlotFontSet, {n(kSlotFontSet, "font", c.font)});
        p.end();
        EXPECT_EQ(run(p), c.code) << c.font << "\n" << log_;
        if (c.code == 0) {
            EXPECT_EQ(text::font_slot(0).font, c.font - 1);
        }
    }
}

TEST_F(FontCommands, SlotThreeIsEditedAndSlotZeroStaysCurrent) {
    Program p;
    // Slot 3 is edited without changing the current slot, so the query that follows still reads
    // slot 0's default size of 20.
    p.add(kSlotFontSet, {n(kSlotFontSet, "slot", 3), n(kSlotFontSet, "size", 32), n(kSlotFontSet, "colour1", 0xFF0000)});
    p.add(kSlotFontQuery, {n(kSlotFontQuery, "size", 1), out(kInt, 0)});
    // This set names no slot and edits slot 0, which is current: 20 + 4 gives 24, while slot 3
    // keeps its 32. Gradient 99 and bold -3 come back as 8 and 0.
    p.add(kSlotFontSet, {n(kSlotFontSet, "size", 4, 1), n(kSlotFontSet, "line_size", 0, 4),
                         n(kSlotFontSet, "gradient", 99), n(kSlotFontSet, "bold", -3)});
    p.add(kSlotFontQuery, {n(kSlotFontQuery, "size", 1), out(kInt, 1)});
    p.add(kSlotFontQuery, {n(kSlotFontQuery, "line_size", 1), out(kInt, 2)});
    p.add(kSlotFontQuery, {n(kSlotFontQuery, "gradient", 1), out(kInt, 3)});
    p.add(kSlotFontQuery, {n(kSlotFontQuery, "bold", 1), out(kInt, 4)});
    p.add(kSlotFontQuery, {n(kSlotFontQuery, "font_count", 1), out(kInt, 5)});
    p.end();
    ASSERT_EQ(run(p), 0) << log_;
    EXPECT_EQ(text::font_slot(3).size, 32);
    EXPECT_EQ(text::font_slot(3).colour1, 0xFF0000);
    EXPECT_EQ(text::current_slot(), 0);
    EXPECT_EQ(integer(kInt, 0), 20);  // slot 0 untouched
    EXPECT_EQ(integer(kInt, 1), 24);  // += 4
    EXPECT_EQ(integer(kInt, 2), 20);  // /= 0 keeps the value
    EXPECT_EQ(integer(kInt, 3), 8);   // limited to 0..8
    EXPECT_EQ(integer(kInt, 4), 0);
    EXPECT_EQ(integer(kInt, 5), 2);
}

TEST_F(FontCommands, FaceNamesAndMeasuresAreAnswered) {
    Program p;
    p.add(kSlotFontSet, {t(kSlotFontSet, "face", sj("ＭＳ 明朝"))});
    // The face query writes text, so its result goes to the text variable $1002 rather than to an
    // integer element.
    p.add(kSlotFontQuery, {n(kSlotFontQuery, "face", 1), arg_expr(pos(kSlotFontQuery, "result"), "$1002", 1)});
    p.add(kSlotFontQuery, {n(kSlotFontQuery, "non_japanese", 1), n(kSlotFontQuery, "font", 1), out(kInt, 0)});
    p.add(kSlotFontQuery, {n(kSlotFontQuery, "advance", 1), t(kSlotFontQuery, "text", sj("字")), out(kInt, 1)});
    p.add(kSlotFontQuery, {n(kSlotFontQuery, "glyph_height", 1), t(kSlotFontQuery, "text", "i"), out(kInt, 2)});
    // Font 3 is past the two-font list, so this query ends the run with 101240 and element 3 is
    // never written.
    p.add(kSlotFontQuery, {n(kSlotFontQuery, "face", 1), n(kSlotFontQuery, "font", 3), out(kInt, 3)});
    p.end();
    EXPECT_EQ(run(p), 101240) << log_;
    EXPECT_EQ(text(kText), sj("IPAex明朝"));
    EXPECT_EQ(integer(kInt, 0), 0);
    EXPECT_GE(integer(kInt, 1), 18);
    EXPECT_LE(integer(kInt, 1), 20);
    EXPECT_GT(integer(kInt, 2), 0);
    EXPECT_LE(integer(kInt, 2), 20);
}

TEST_F(FontCommands, TheTextOperationDrawsIntoTheSourceLayer) {
    NamedNode* msg = layer::create_layer("msg", 1);
    ASSERT_NE(msg, nullptr);
    ASSERT_TRUE(layer::set_layer_image(msg, nullptr, 64, 48, false));
    Program p;
    p.add(kSlotFontSet, {n(kSlotFontSet, "slot", 2), n(kSlotFontSet, "overlay", 1), n(kSlotFontSet, "gradient", 0),
                         n(kSlotFontSet, "colour1", 0x00FF00)});
    // The first draw has a top far below the layer; the second draws the same character at (2, 2);
    // the last has draw_text but no text.
    p.add(kSlotImageOp, {t(kSlotImageOp, "source", "msg"), n(kSlotImageOp, "font", 2), n(kSlotImageOp, "draw_text", 1),
                         t(kSlotImageOp, "text", sj("字")), n(kSlotImageOp, "left", 30), n(kSlotImageOp, "top", 9999)});
    p.add(kSlotImageOp, {t(kSlotImageOp, "source", "msg"), n(kSlotImageOp, "font", 2), n(kSlotImageOp, "draw_text", 1),
                         t(kSlotImageOp, "text", sj("字")), n(kSlotImageOp, "left", 2), n(kSlotImageOp, "top", 2)});
    p.add(kSlotImageOp, {t(kSlotImageOp, "source", "msg"), n(kSlotImageOp, "draw_text", 1)});
    p.end();
    // 109020 is what the run returns with these three operations; the drawing done before it stays
    // in the layer.
    EXPECT_EQ(run(p), 109020) << log_;
    const layer::Layer* l = layer::layer_of(layer::find_layer("msg"));
    ASSERT_NE(l, nullptr);
    ASSERT_TRUE(l->ownPixels);
    int green = 0;
    for (int y = 0; y < l->ownPixels.height(); ++y)
        for (int x = 0; x < l->ownPixels.width(); ++x) {
            const std::uint32_t v = l->ownPixels.words()[y * l->ownPixels.width() + x];
            if ((v & 0xFFFFFF) == 0x00FF00 && (v >> 24) > 0) {
                ++green;
                EXPECT_LT(y, 24);  // the first text, at a top below the layer, is limited and then does not fit
            }
        }
    EXPECT_GT(green, 20);
    EXPECT_EQ(l->hasAlpha, 1);
    // The font argument picks slot 2 for the draw only; the current slot stays 0.
    EXPECT_EQ(text::current_slot(), 0);
}

// Characters no installed font has (private-use ones) are left out, each noted once for the
// author however often it is drawn, and only the first eight of a run: then one line says
// that the others are not noted.
TEST_F(FontCommands, ACharacterNoFontDrawsIsNotedOnce) {
    NamedNode* msg = layer::create_layer("msg", 1);
    ASSERT_TRUE(layer::set_layer_image(msg, nullptr, 1024, 48, false));
    std::string many;
    // Twenty distinct two-byte codes with lead byte 0xF0: i = 1 gives 0xF0 0x41, and i = 20 gives
    // 0xF0 0x54.
    for (int i = 1; i <= 20; ++i) many += std::string("\xF0") + static_cast<char>(0x40 + i);
    Program p;
    // The first two texts repeat the same unknown code after 字, so that code is noted only once;
    // the third adds twenty more, and eight notes are expected in all, the repeated code among
    // them.
    for (const std::string& text : {sj("字") + "\xF0\x40", sj("字") + "\xF0\x40", many})
        p.add(kSlotImageOp, {t(kSlotImageOp, "source", "msg"), n(kSlotImageOp, "draw_text", 1), t(kSlotImageOp, "text", text)});
    p.end();
    EXPECT_EQ(run(p), 0) << log_;
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t k = log_.find(what); k != std::string::npos; k = log_.find(what, k + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("no installed font draws U+E000, which is left out"), 1u) << log_;
    EXPECT_EQ(count("U+5B57"), 0u) << log_;  // 字 is drawn
    EXPECT_EQ(count("which is left out"), 8u) << log_;
    EXPECT_EQ(count("further characters without a font are not noted"), 1u) << log_;
}

TEST_F(FontCommands, AFontWhoseFileWentAwayStopsTheScriptWith102040) {
    namespace fs = std::filesystem;
    // Any directory left over is removed first, a copy of the IPAex Gothic file is made, and a
    // configuration that lists only that directory is written, so exactly one font is found.
    const fs::path dir = fs::temp_directory_path() / "kavrin-text-gone";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file("/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf", dir / "gone.ttf");
    std::ofstream(dir / "fonts.conf") << "<?xml version=\"1.0\"?><fontconfig><dir>" << dir.string()
                                      << "</dir></fontconfig>";
    ASSERT_TRUE(text::init_text((dir / "fonts.conf").string()));
    ASSERT_EQ(text::font_list().size(), 1u);
    // Deleting the file after init_text leaves the font in the list with no file behind it; the
    // draw then ends the run with 102040.
    fs::remove(dir / "gone.ttf");
    NamedNode* msg = layer::create_layer("msg", 1);
    ASSERT_TRUE(layer::set_layer_image(msg, nullptr, 64, 48, false));
    Program p;
    p.add(kSlotImageOp, {t(kSlotImageOp, "source", "msg"), n(kSlotImageOp, "draw_text", 1),
                         t(kSlotImageOp, "text", sj("字"))});
    p.end();
    EXPECT_EQ(run(p), 102040) << log_;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kv::testing
