#pragma once
// Text: the font list, the eight font slots, glyph rendering and the drawing of
// characters into layer pixels, over FreeType (rendering) and fontconfig
// (finding fonts).
//
// A character is rendered by FreeType in mono mode into the slot's own one-bit
// glyph bitmap (side(size) x side(size) bits), at four times the size when the
// slot is antialiased, then measured and reduced to a coverage cell of size x
// lineSize samples: with antialiasing each cell pixel counts the ink of a 4 x 4
// block (alpha(n) = min(18n, 255)), without it each cell pixel is one bit. The
// cell is written into the layer with the slot's gradient, rotation and overlay
// mode, once per copy of the edge. Rendered cells are cached per (slot key,
// character), so a repeated character costs a lookup and the cell write.
//
// Characters are Shift-JIS: a lead byte and its trail are one character. All of
// this runs on the frame thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/layer/layer.h"

namespace kv::text {

constexpr int kSlotCount = 8;
constexpr int kMaxFontSize = 256;

// One family of the font list.
struct FontEntry {
    std::string face;                // UTF-8: the name FONT_QUERY answers (the Japanese one when there is one)
    std::vector<std::string> names;  // UTF-8: every name fontconfig gives the family, first name first
    std::string file;                // the regular style's file and face index
    int faceIndex = 0;
    std::uint8_t nonJapanese = 1;    // 0: the family covers the language "ja"
    std::uint8_t proportional = 1;   // 0: mono or charcell spacing
};

// One text style.
struct FontSlot {
    int font = 0;  // index into the font list
    int size = 20;       // cell width and font size in pixels, 0..256
    int lineSize = 20;   // cell height in pixels, 0..256
    int bold = 0;        // 0..1
    int colour1 = 0xFFFFFF, colour2 = 0xFFFFFF;  // 0xRRGGBB
    std::uint8_t gradient = 1;   // 0..8
    std::uint8_t rotation = 0;   // 0..8; 4..8 draw as 0
    std::uint8_t antialias = 1;  // 1: antialiased
    std::uint8_t overlay = 0;    // 0: the cell replaces the pixels, 1: the character is blended over them
};

// Slot 0's style as the text output reads it: FONT_SET writes it whenever it
// edits slot 0, FONT_QUERY answers the style values from it.
struct StyleMirror {
    int size = 20, lineSize = 20;
    int colour1 = 0xFFFFFF, colour2 = 0xFFFFFF;
    std::uint8_t gradient = 1, rotation = 0, bold = 0, overlay = 0, antialias = 1;
};

// Builds the font list from fontconfig and resets the slots to their defaults.
// `config_file` names a fontconfig configuration to use instead of the default
// one (which honours FONTCONFIG_FILE). Without fonts the list is empty and text
// draws nothing; false only when fontconfig or FreeType cannot start.
bool init_text(const std::string& config_file = {});
// The same, done by the first use of the text state (a font query, a text drawn, the style
// read as a system value) instead of now: fontconfig reading its configuration and font cache
// costs a start several milliseconds, and most titles draw no text in their first frame.
// Thread-safe: the first user from any thread does it, the others wait for it.
void init_text_on_first_use(const std::string& config_file = {});
// Releases every face and the fontconfig configuration (and forgets a start not done yet).
void shutdown_text();

const std::vector<FontEntry>& font_list();
FontSlot& font_slot(int n);  // n in 0..7
StyleMirror& style_mirror();
void write_mirror();  // slot 0 -> mirror
int current_slot();
void set_current_slot(int n);

// The index of the family that has `utf8_name` as one of its names; otherwise,
// for the Windows Japanese faces that titles name ("ＭＳ ゴシック", "ＭＳ 明朝",
// "標準ゴシック", ...), the Japanese family that fontconfig substitutes for it.
// -1 when neither.
int find_font(std::string_view utf8_name);

// The advance and glyph height of a measured character.
struct Measure {
    int advance = 0;
    int height = 0;
};
// A Shift-JIS character code: one byte, or lead << 8 | trail.
using CharCode = std::uint32_t;
// The first character of a Shift-JIS text (0 for an empty text), and its byte length.
CharCode first_character(std::string_view sjis, std::size_t& length);

// Renders `code` with the font of slot `slot` and the given size, lineSize, bold
// and antialiasing, and measures it. Size or lineSize 0 measure 0.
Measure measure_character(int slot, CharCode code, int size, int lineSize, int bold, bool antialias);

// Draws one character with slot `slot`'s settings at (x, y) with edge `edge`
// into `pixels`; returns the advance. A copy whose cell does not lie wholly
// inside the pixels is skipped.
int draw_character(layer::PixelBuffer& pixels, int slot, CharCode code, std::int64_t x, std::int64_t y, int edge);
// Draws every character of `sjis` from left to right, adding each advance to x.
// Returns the x after the last character.
std::int64_t draw_string(layer::PixelBuffer& pixels, int slot, std::string_view sjis, std::int64_t x, std::int64_t y,
                         int edge);

// Registers FONT_SET and FONT_QUERY and installs the text operation of
// LAYER_IMAGE_OP.
void add_text_commands();

// Number of rendered cells in the glyph cache (for tests and benchmarks).
std::size_t glyph_cache_size();
// True when the last character rendered came from a fallback face (tests).
bool last_glyph_was_fallback();

}  // namespace kv::text
