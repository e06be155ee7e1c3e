#pragma once
// The text subsystem's own record, shared by its source files.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/text.h"

namespace kv::text {

// What a rendered cell depends on besides the character.
struct SlotKey {
    int font = -1;
    int size = 0, lineSize = 0, bold = 0, fontHeight = 0;
    bool operator==(const SlotKey&) const = default;
};

// The FreeType face a slot draws with, sized for its key, and its one-bit glyph
// bitmap (rows of side / 8 bytes, ink = 1 bits, most significant bit leftmost).
struct SlotFace {
    FT_Face face = nullptr;
    int faceFont = -1;   // font index the face was opened for
    SlotKey key;         // the key of the last build
    bool built = false;
    int side = 0;
    int baseline = 0;    // rows from the bitmap top to the baseline: shared by every character
    std::vector<std::uint8_t> bits;
};

// A rendered, measured character: size x lineSize coverage samples in cell
// order (row by row), 0..255; rows at or past `rows` are not written.
struct GlyphCell {
    int advance = 0;
    int height = 0;
    int rows = 0;
    bool ink = false;      // any sample above 0
    // Each row as runs of equal kind: no coverage, full coverage, partial coverage; the runs
    // of row i are runs[rowStart[i] .. rowStart[i + 1]).
    struct Run {
        std::uint16_t start = 0, length = 0;
        std::uint8_t kind = 0;  // kEmpty, kFull or kPartial
    };
    static constexpr std::uint8_t kEmpty = 0, kFull = 1, kPartial = 2;
    std::vector<Run> runs;
    std::vector<std::uint32_t> rowStart;
    bool fallback = false;
    std::vector<std::uint8_t> coverage;
};

struct GlyphKey {
    SlotKey slot;
    std::uint8_t antialias = 0;
    CharCode code = 0;
    bool operator==(const GlyphKey&) const = default;
};
struct GlyphKeyHash {
    std::size_t operator()(const GlyphKey& k) const noexcept {
        std::uint64_t h = 1469598103934665603ull;
        const int parts[] = {k.slot.font, k.slot.size, k.slot.lineSize, k.slot.bold, k.slot.fontHeight, k.antialias,
                             static_cast<int>(k.code)};
        for (int p : parts) h = (h ^ static_cast<std::uint32_t>(p)) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

// A face that draws the characters the slot's font does not have.
struct FallbackFace {
    std::string file;
    int index = 0;
    FT_Face face = nullptr;
    int sizedHeight = 0;  // the font height the face is sized for
};

// The gradient colours of a cell (cell order), rebuilt when the style changes.
struct GradientCell {
    int colour1 = -1, colour2 = -1, gradient = -1, rotation = -1, size = -1, lineSize = -1;
    std::vector<std::uint32_t> colours;
};

struct TextState {
    FT_Library library = nullptr;
    FcConfig* config = nullptr;
    std::vector<FontEntry> fonts;
    std::array<FontSlot, kSlotCount> slots{};
    std::array<SlotFace, kSlotCount> faces{};
    std::array<GradientCell, kSlotCount> gradients{};
    StyleMirror mirror;
    int current = 0;
    std::unordered_map<GlyphKey, GlyphCell, GlyphKeyHash> glyphs;
    std::size_t glyphBytes = 0;
    std::vector<FallbackFace> fallbackFaces;
    std::unordered_map<char32_t, int> fallbackOf;  // code point -> fallbackFaces index, -1 none
    std::unordered_map<std::string, int> substitutes;  // Windows face name -> font index, -1 none
    bool lastFallback = false;
    int missingNoted = 0;  // characters no font draws that were noted this run
};

TextState& state();

// The fallback face index for a code point (-1 when no installed font has it); cached.
int fallback_for(char32_t cp);
// Opens a face; nullptr (with a trace line) when it cannot be opened.
FT_Face open_face(const std::string& file, int index);
// The rendering half's state goes with the faces (render.cpp).
void release_render_state();

}  // namespace kv::text
