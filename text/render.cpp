// Glyph rendering, measuring and the writing of character cells into pixels.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include <freetype/ftoutln.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/sjis.h"
#include "core/errors.h"
#include "text/text_state.h"

namespace kv::text {

namespace {

constexpr ErrorCode kErrFontNotCreated = 102040;

// Rendered cells kept at most (bytes of coverage); past it the cache starts again.
constexpr std::size_t kGlyphCacheBytes = std::size_t{64} << 20;

// The side of a slot's glyph bitmap for a size: 4 x size rounded down to a
// multiple of 32, plus 64.
int side_for(int size) { return (4 * size / 32) * 32 + 64; }

// Ink samples of a 4 x 4 block -> alpha.
constexpr std::array<std::uint8_t, 17> kAlpha = [] {
    std::array<std::uint8_t, 17> a{};
    for (int n = 0; n <= 16; ++n) a[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(std::min(18 * n, 255));
    return a;
}();
// Ink bits of a byte's high nibble (low byte of the word) and low nibble (high byte).
constexpr std::array<std::uint16_t, 256> kNibbleInk = [] {
    std::array<std::uint16_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        int hi = 0, lo = 0;
        for (int k = 0; k < 4; ++k) {
            hi += (b >> (4 + k)) & 1;
            lo += (b >> k) & 1;
        }
        t[static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(hi | (lo << 8));
    }
    return t;
}();

// Opens, sizes and clears what slot n needs for `key`; false when nothing can draw.
bool build_slot(int n, const SlotKey& key) {
    TextState& s = state();
    SlotFace& f = s.faces[static_cast<std::size_t>(n)];
    if (f.built && f.key == key) return true;
    if (f.faceFont != key.font) {
        if (f.face != nullptr) FT_Done_Face(f.face);
        f.face = nullptr;
        f.faceFont = key.font;
        if (key.font >= 0 && static_cast<std::size_t>(key.font) < s.fonts.size()) {
            const FontEntry& e = s.fonts[static_cast<std::size_t>(key.font)];
            f.face = open_face(e.file, e.faceIndex);
        }
    }
    f.side = side_for(key.size);
    f.bits.assign(static_cast<std::size_t>(f.side) * static_cast<std::size_t>(f.side / 8), 0);
    f.baseline = key.fontHeight * 7 / 8;
    if (f.face != nullptr) {
        // The font height is the cell height (ascender + descender), as a Windows font is asked for.
        FT_Size_RequestRec req{FT_SIZE_REQUEST_TYPE_CELL, 0, static_cast<FT_Long>(key.fontHeight) * 64, 0, 0};
        if (FT_Request_Size(f.face, &req) != 0) {
            FT_Done_Face(f.face);
            f.face = nullptr;
            f.faceFont = -1;
            trace("text", "font %d cannot be sized to %d", key.font, key.fontHeight);
        } else {
            f.baseline = static_cast<int>((f.face->size->metrics.ascender + 32) >> 6);
        }
    }
    // A font of the list that no longer opens (its file went away since the start): the
    // character is skipped and the script stops.
    if (f.face == nullptr && key.font >= 0 && static_cast<std::size_t>(key.font) < s.fonts.size()) {
        f.faceFont = -1;
        f.built = false;
        reportScriptError(kErrFontNotCreated, 1);
        return false;
    }
    f.key = key;
    f.built = true;
    return true;
}

// Loads and renders `cp` from `face` in mono mode, emboldened when asked.
FT_GlyphSlot render_mono(FT_Face face, char32_t cp, bool bold, int font_height) {
    const FT_UInt glyph = FT_Get_Char_Index(face, cp);
    if (glyph == 0) return nullptr;
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO) != 0) return nullptr;
    FT_GlyphSlot g = face->glyph;
    if (bold && g->format == FT_GLYPH_FORMAT_OUTLINE) {
        const FT_Pos strength = static_cast<FT_Pos>(font_height) * 64 / 24;
        FT_Outline_EmboldenXY(&g->outline, strength, strength / 2);
    }
    if (FT_Render_Glyph(g, FT_RENDER_MODE_MONO) != 0 || g->bitmap.pixel_mode != FT_PIXEL_MODE_MONO) return nullptr;
    return g;
}

// Copies a rendered glyph into the slot's bitmap with its origin on the shared baseline.
void blit(SlotFace& f, const FT_GlyphSlot g) {
    const FT_Bitmap& bm = g->bitmap;
    const int left = g->bitmap_left;
    const int top = f.baseline - g->bitmap_top;
    const int row_bytes = f.side / 8;
    for (int y = 0; y < static_cast<int>(bm.rows); ++y) {
        const int dy = top + y;
        if (dy < 0 || dy >= f.side) continue;
        const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
        std::uint8_t* dst = f.bits.data() + static_cast<std::size_t>(dy) * static_cast<std::size_t>(row_bytes);
        for (int x = 0; x < static_cast<int>(bm.width); ++x) {
            if ((src[x >> 3] & (0x80 >> (x & 7))) == 0) continue;
            const int dx = left + x;
            if (dx < 0 || dx >= f.side) continue;
            dst[dx >> 3] = static_cast<std::uint8_t>(dst[dx >> 3] | (0x80 >> (dx & 7)));
        }
    }
}

// Characters without a font noted in a run before one last line says the rest are not.
constexpr int kMissingNotes = 8;

// Renders `code` into slot n's bitmap and reduces it to a coverage cell.
void render_cell(int n, const SlotKey& key, bool antialias, CharCode code, GlyphCell& cell) {
    TextState& s = state();
    SlotFace& f = s.faces[static_cast<std::size_t>(n)];
    std::fill(f.bits.begin(), f.bits.end(), std::uint8_t{0});
    const char32_t cp = sjis::cp932_unicode_table()[code & 0xFFFF];
    int blank_advance = 0;  // the font's own advance, for a glyph without ink
    if (cp >= 0x20) {
        FT_Face face = f.face;
        if (face == nullptr || FT_Get_Char_Index(face, cp) == 0) {
            face = nullptr;
            const bool asked_before = s.fallbackOf.count(cp) != 0;
            const int fb = fallback_for(cp);
            if (fb < 0 && !asked_before && s.missingNoted <= kMissingNotes) {
                // Once per character, and only the first few: a machine without the title's
                // fonts otherwise shows no text and says nothing.
                char name[16];
                std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
                noteProblem(s.missingNoted++ < kMissingNotes
                                ? std::string("no installed font draws ") + name +
                                      ", which is left out (kavrin --doctor lists the fonts found)"
                                : std::string("no installed font draws ") + name +
                                      " either; further characters without a font are not noted");
            }
            if (fb >= 0) {
                FallbackFace& ff = s.fallbackFaces[static_cast<std::size_t>(fb)];
                if (ff.sizedHeight != key.fontHeight) {
                    FT_Size_RequestRec req{FT_SIZE_REQUEST_TYPE_CELL, 0, static_cast<FT_Long>(key.fontHeight) * 64,
                                           0, 0};
                    ff.sizedHeight = FT_Request_Size(ff.face, &req) == 0 ? key.fontHeight : 0;
                }
                if (ff.sizedHeight == key.fontHeight) face = ff.face;
                cell.fallback = true;
            }
        }
        if (face != nullptr) {
            if (FT_GlyphSlot g = render_mono(face, cp, key.bold != 0, key.fontHeight)) {
                blit(f, g);
                blank_advance = static_cast<int>((g->advance.x + 32) >> 6);
            }
        }
    }

    // Measure.
    const int row_bytes = f.side / 8;
    int max_x = -1, top = -1;
    for (int y = 0; y < f.side; ++y) {
        const std::uint8_t* row = f.bits.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(row_bytes);
        for (int b = row_bytes - 1; b >= 0; --b) {
            if (row[b] == 0) continue;
            if (top < 0) top = y;
            int bit = 7;
            while ((row[b] & (1 << (7 - bit))) == 0) --bit;
            max_x = std::max(max_x, b * 8 + bit);
            break;
        }
    }
    const int scale = antialias ? 4 : 1;
    const FontEntry* entry = key.font >= 0 && static_cast<std::size_t>(key.font) < s.fonts.size()
                                 ? &s.fonts[static_cast<std::size_t>(key.font)]
                                 : nullptr;
    const bool proportional = entry == nullptr || entry->proportional != 0;
    if (proportional) {
        if (max_x >= 0) {
            cell.advance = std::min(key.size, max_x / scale + 4);
            // Without antialiasing the glyph is a quarter of the size: its extent counts
            // whole, so the advance and height match the antialiased ones.
            cell.height = antialias ? std::min(key.lineSize, (f.side - top) / 4 + 4)
                                    : std::min(key.lineSize, f.side / 4 - top + 4);
        } else {
            // Nothing to measure (a space): the font's own advance, within 4..size.
            cell.advance = std::clamp(blank_advance / scale, std::min(4, key.size), key.size);
            cell.height = key.lineSize;
        }
    } else {
        cell.advance = code > 0xFF ? key.size : key.size / 2;
        cell.height = key.lineSize;
    }

    // Reduce to the cell: rows stretched to lineSize through q.
    const int size = key.size, line = key.lineSize;
    cell.coverage.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(line), 0);
    int q = line * 100 / size;
    if (q == 0) q = 1;
    cell.rows = line;
    cell.ink = false;
    cell.runs.clear();
    cell.rowStart.assign(static_cast<std::size_t>(line) + 1, 0);
    for (int i = 0; i < line; ++i) {
        const int r = antialias ? (i * 400) / q : (i * 100) / q;
        if (r >= f.side) {
            cell.rows = i;
            break;
        }
        std::uint8_t* out = cell.coverage.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(size);
        if (antialias) {
            const int last = std::min(r + 4, f.side);
            for (int j = 0; j < size; ++j) {
                int n_ink = 0;
                for (int rr = r; rr < last; ++rr) {
                    const std::uint16_t counts =
                        kNibbleInk[f.bits[static_cast<std::size_t>(rr) * static_cast<std::size_t>(row_bytes) +
                                          static_cast<std::size_t>(j / 2)]];
                    n_ink += (j & 1) == 0 ? (counts & 0xFF) : (counts >> 8);
                }
                out[j] = kAlpha[static_cast<std::size_t>(n_ink)];
            }
        } else {
            const std::uint8_t* row =
                f.bits.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(row_bytes);
            for (int j = 0; j < size; ++j) out[j] = (row[j >> 3] & (0x80 >> (j & 7))) != 0 ? 255 : 0;
        }
        cell.rowStart[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(cell.runs.size());
        for (int j = 0; j < size;) {
            const std::uint8_t kind =
                out[j] == 0 ? GlyphCell::kEmpty : (out[j] == 255 ? GlyphCell::kFull : GlyphCell::kPartial);
            int k = j + 1;
            while (k < size && (out[k] == 0 ? GlyphCell::kEmpty : (out[k] == 255 ? GlyphCell::kFull : GlyphCell::kPartial)) == kind) ++k;
            cell.runs.push_back({static_cast<std::uint16_t>(j), static_cast<std::uint16_t>(k - j), kind});
            if (kind != GlyphCell::kEmpty) cell.ink = true;
            j = k;
        }
    }
    for (int i = cell.rows; i <= line; ++i)
        cell.rowStart[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(cell.runs.size());
}

SlotKey key_for(int n, int size, int line, int bold, bool antialias) {
    SlotKey k;
    k.font = state().slots[static_cast<std::size_t>(n)].font;
    k.size = size;
    k.lineSize = line;
    k.bold = bold != 0 ? 1 : 0;
    k.fontHeight = antialias ? 4 * size : size;
    return k;
}

// The rendered cell of `code` for slot n with these settings (rendered on a miss).
const GlyphCell* glyph(int n, CharCode code, int size, int line, int bold, bool antialias) {
    if (size <= 0 || line <= 0 || size > kMaxFontSize || line > kMaxFontSize) return nullptr;
    TextState& s = state();
    const GlyphKey gk{key_for(n, size, line, bold, antialias), static_cast<std::uint8_t>(antialias ? 1 : 0), code};
    auto it = s.glyphs.find(gk);
    if (it != s.glyphs.end()) {
        s.lastFallback = it->second.fallback;
        return &it->second;
    }
    if (!build_slot(n, gk.slot)) return nullptr;
    if (s.glyphBytes > kGlyphCacheBytes) {
        s.glyphs.clear();
        s.glyphBytes = 0;
    }
    GlyphCell cell;
    render_cell(n, gk.slot, antialias, code, cell);
    s.glyphBytes += cell.coverage.size() + sizeof(GlyphCell);
    s.lastFallback = cell.fallback;
    return &s.glyphs.emplace(gk, std::move(cell)).first->second;
}

// The gradient value that keeps its direction on screen in a rotated cell.
int rotated_gradient(int gradient, int rotation) {
    static constexpr std::uint8_t kMap[4][9] = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8},
        {0, 3, 4, 2, 1, 8, 5, 6, 7},
        {0, 2, 1, 4, 3, 7, 8, 5, 6},
        {0, 4, 3, 1, 2, 6, 7, 8, 5},
    };
    if (gradient < 0 || gradient > 8) gradient = 0;
    return kMap[rotation >= 0 && rotation <= 3 ? rotation : 0][gradient];
}

struct Rgb {
    int r = 0, g = 0, b = 0;
};
Rgb rgb(int c) { return {(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF}; }
Rgb lerp(Rgb a, Rgb b, int k, int n) {
    if (n <= 0) return a;
    return {a.r + (b.r - a.r) * k / n, a.g + (b.g - a.g) * k / n, a.b + (b.b - a.b) * k / n};
}

// The colours of every cell pixel for slot n's gradient (cell order).
const std::vector<std::uint32_t>& gradient_cell(int n) {
    TextState& s = state();
    const FontSlot& slot = s.slots[static_cast<std::size_t>(n)];
    GradientCell& g = s.gradients[static_cast<std::size_t>(n)];
    if (g.colour1 == slot.colour1 && g.colour2 == slot.colour2 && g.gradient == slot.gradient &&
        g.rotation == slot.rotation && g.size == slot.size && g.lineSize == slot.lineSize)
        return g.colours;
    g.colour1 = slot.colour1;
    g.colour2 = slot.colour2;
    g.gradient = slot.gradient;
    g.rotation = slot.rotation;
    g.size = slot.size;
    g.lineSize = slot.lineSize;
    const Rgb a = rgb(slot.colour1), b = rgb(slot.colour2);
    const Rgb m{a.r + (b.r - a.r) / 2, a.g + (b.g - a.g) / 2, a.b + (b.b - a.b) / 2};
    // Top-left, top-right, bottom-left, bottom-right per gradient value.
    const Rgb corners[9][4] = {{a, a, a, a}, {a, a, b, b}, {b, b, a, a}, {a, b, a, b}, {b, a, b, a},
                               {a, m, m, b}, {m, a, b, m}, {b, m, m, a}, {m, b, a, m}};
    const Rgb* c = corners[rotated_gradient(slot.gradient, slot.rotation)];
    const int rows = slot.lineSize, cols = slot.size;
    g.colours.assign(static_cast<std::size_t>(std::max(rows, 0)) * static_cast<std::size_t>(std::max(cols, 0)), 0);
    for (int i = 0; i < rows; ++i) {
        const Rgb left = lerp(c[0], c[2], i, rows - 1), right = lerp(c[1], c[3], i, rows - 1);
        for (int j = 0; j < cols; ++j) {
            const Rgb p = lerp(left, right, j, cols - 1);
            g.colours[static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(j)] =
                static_cast<std::uint32_t>((p.r << 16) | (p.g << 8) | p.b);
        }
    }
    return g.colours;
}

// The four ways of writing a cell pixel: coverage a (0..255) of colour c over d.
enum class Mode { AntialiasedReplace, AntialiasedBlend, MonoReplace, MonoBlend };

// x / n for 0 <= x <= 255 * 256 and 1 <= n <= 256 as (x * kReciprocal[n]) >> 24: with
// floor(2^24 / n) + 1 the error stays below 1 / n, so the quotient is exact.
constexpr std::array<std::uint32_t, 257> kReciprocal = [] {
    std::array<std::uint32_t, 257> r{};
    for (std::uint32_t n = 1; n <= 256; ++n) r[n] = (std::uint32_t{1} << 24) / n + 1;
    return r;
}();

// The blend of coverage a over d, for any a and d, without branches: new alpha = dA + a' -
// (dA a' >> 8) - 1 with a' = a + 1; each channel moves by (c - d) a' / (new alpha + 1),
// truncated toward zero.
inline std::uint32_t blend(std::uint32_t d, std::uint32_t c, std::uint32_t a) {
    const int da = static_cast<int>(d >> 24);
    const int a1 = static_cast<int>(a) + 1;
    const int na = da + a1 - ((da * a1) >> 8) - 1;
    const std::uint64_t r = kReciprocal[static_cast<std::size_t>(na + 1)];
    auto channel = [&](int sh) {
        const int dc = static_cast<int>((d >> sh) & 0xFF), sc = static_cast<int>((c >> sh) & 0xFF);
        const int x = (sc - dc) * a1;
        const int sign = x >> 31;  // 0 or -1
        const auto q = static_cast<int>((static_cast<std::uint64_t>((x ^ sign) - sign) * r) >> 24);
        return static_cast<std::uint32_t>((dc + ((q ^ sign) - sign)) & 0xFF) << sh;
    };
    return (static_cast<std::uint32_t>(na) << 24) | channel(16) | channel(8) | channel(0);
}

#if defined(__SSE2__)
// One colour channel of four blends. The quotient (c - d) a' / (new alpha + 1) is taken in
// floats: numerator and divisor are exact, and a correctly rounded quotient of two such
// integers never crosses a whole number it does not reach, so truncating it is exact.
template <int Shift, bool Opaque>
inline __m128i blend_channel4(__m128i d, __m128i c, __m128 a1, __m128 divisor) {
    const __m128i mask = _mm_set1_epi32(0xFF);
    const __m128i dc = _mm_and_si128(_mm_srli_epi32(d, Shift), mask);
    const __m128i sc = _mm_and_si128(_mm_srli_epi32(c, Shift), mask);
    const __m128 x = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(sc, dc)), a1);
    // Over opaque pixels the divisor is 256, and multiplying by 1 / 256 is exact.
    const __m128i q = _mm_cvttps_epi32(Opaque ? _mm_mul_ps(x, _mm_set1_ps(1.0f / 256.0f)) : _mm_div_ps(x, divisor));
    return _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(dc, q), mask), Shift);
}
// blend() of four neighbouring pixels.
inline void blend4(std::uint32_t* d, const std::uint32_t* c, const std::uint8_t* a) {
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    std::int32_t a4 = 0;
    std::memcpy(&a4, a, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i a1 = _mm_add_epi32(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(a4), zero), zero),
                                     _mm_set1_epi32(1));
    const __m128i da = _mm_srli_epi32(dv, 24);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(da, zero)) == 0xFFFF) {
        // Over four transparent pixels the blend is the colour with the coverage as alpha.
        const __m128i coverage = _mm_sub_epi32(a1, _mm_set1_epi32(1));
        const __m128i rgb = _mm_and_si128(cv, _mm_set1_epi32(0xFFFFFF));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(rgb, _mm_slli_epi32(coverage, 24)));
        return;
    }
    // da a' < 65536 and both high halves are 0: the 16-bit product is exact.
    const __m128i na = _mm_sub_epi32(_mm_sub_epi32(_mm_add_epi32(da, a1), _mm_srli_epi32(_mm_mullo_epi16(da, a1), 8)),
                                     _mm_set1_epi32(1));
    const __m128 divisor = _mm_cvtepi32_ps(_mm_add_epi32(na, _mm_set1_epi32(1)));
    const __m128 a1f = _mm_cvtepi32_ps(a1);
    __m128i out = _mm_slli_epi32(na, 24);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(da, _mm_set1_epi32(255))) == 0xFFFF) {
        out = _mm_or_si128(out, blend_channel4<16, true>(dv, cv, a1f, divisor));
        out = _mm_or_si128(out, blend_channel4<8, true>(dv, cv, a1f, divisor));
        out = _mm_or_si128(out, blend_channel4<0, true>(dv, cv, a1f, divisor));
    } else {
        out = _mm_or_si128(out, blend_channel4<16, false>(dv, cv, a1f, divisor));
        out = _mm_or_si128(out, blend_channel4<8, false>(dv, cv, a1f, divisor));
        out = _mm_or_si128(out, blend_channel4<0, false>(dv, cv, a1f, divisor));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
}
#endif

// Coverage a (0..255) of colour c written over d.
template <Mode M>
inline void put(std::uint32_t& d, std::uint32_t c, std::uint32_t a) {
    if constexpr (M == Mode::AntialiasedReplace) {
        d = (a << 24) | c;
    } else if constexpr (M == Mode::MonoReplace) {
        d = a != 0 ? (c | 0xFF000000u) : 0xFF000000u;
    } else if constexpr (M == Mode::MonoBlend) {
        if (a != 0) d = c | 0xFF000000u;
    } else {
        d = blend(d, c, a);
    }
}

// No coverage: the pixel keeps its alpha; an opaque one keeps its colour too and a
// transparent one takes the colour (what the blend gives, in fewer steps).
template <Mode M>
inline void put_empty(std::uint32_t& d, std::uint32_t c) {
    if constexpr (M == Mode::AntialiasedBlend) {
        const std::uint32_t da = d >> 24;
        if (da - 1u < 254u) d = blend(d, c, 0);
        else d = da == 0 ? c : d;
    } else {
        put<M>(d, c, 0);
    }
}

// Full coverage: the colour, opaque, whatever was there.
template <Mode M>
inline void put_full(std::uint32_t& d, std::uint32_t c) {
    if constexpr (M == Mode::AntialiasedReplace || M == Mode::AntialiasedBlend) d = c | 0xFF000000u;
    else put<M>(d, c, 255);
}

// Cell pixel (row i, column j) lands at origin + i * down + j * across.
template <Mode M, bool Upright>
void write_rows(std::uint32_t* origin, std::ptrdiff_t down, std::ptrdiff_t step, const GlyphCell& cell,
                const std::uint32_t* colours, int size) {
    const std::ptrdiff_t across = Upright ? 1 : step;
    for (int i = 0; i < cell.rows; ++i) {
        const std::uint8_t* cov = cell.coverage.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(size);
        const std::uint32_t* col = colours + static_cast<std::size_t>(i) * static_cast<std::size_t>(size);
        std::uint32_t* p = origin + i * down;
#if defined(__SSE2__)
        if constexpr (M == Mode::AntialiasedBlend && Upright) {
            // The whole row, four pixels at a time: the blend is exact for any coverage.
            int j = 0;
            for (; j + 4 <= size; j += 4) blend4(p + j, col + j, cov + j);
            for (; j < size; ++j) p[j] = blend(p[j], col[j], cov[j]);
            continue;
        }
#endif
        const std::uint32_t first = cell.rowStart[static_cast<std::size_t>(i)];
        const std::uint32_t last = cell.rowStart[static_cast<std::size_t>(i) + 1];
        // The empty runs at both ends take the short form; between them every pixel takes
        // the blend, which has no branches (so the pattern of the ink costs nothing).
        int lo = 0, hi = size;
        if (first < last && cell.runs[first].kind == GlyphCell::kEmpty) lo = cell.runs[first].length;
        if (last > first && cell.runs[last - 1].kind == GlyphCell::kEmpty) hi = cell.runs[last - 1].start;
        if (hi < lo) hi = lo;
        if constexpr (M != Mode::MonoBlend) {
            for (int j = 0; j < lo; ++j) put_empty<M>(p[j * across], col[j]);
            for (int j = hi; j < size; ++j) put_empty<M>(p[j * across], col[j]);
        }
        for (int j = lo; j < hi; ++j) put<M>(p[j * across], col[j], cov[j]);
    }
}

// Writes one copy of a cell at (x, y); nothing when it does not lie wholly inside.
void write_cell(layer::PixelBuffer& pixels, const FontSlot& slot, const GlyphCell& cell,
                const std::vector<std::uint32_t>& colours, std::int64_t x, std::int64_t y) {
    const int size = slot.size, line = slot.lineSize;
    const int rotation = slot.rotation <= 3 ? slot.rotation : 0;
    const bool turned = rotation == 1 || rotation == 3;
    const std::int64_t w = turned ? line : size, h = turned ? size : line;
    if (x < 0 || y < 0 || x + w - 1 >= pixels.width() || y + h - 1 >= pixels.height()) return;
    if (cell.coverage.size() < static_cast<std::size_t>(size) * static_cast<std::size_t>(line) ||
        colours.size() < cell.coverage.size())
        return;
    const bool antialias = slot.antialias == 1;
    if (slot.overlay == 1 && !cell.ink && !antialias) return;
    const auto stride = static_cast<std::ptrdiff_t>(pixels.width());
    auto* base = reinterpret_cast<std::uint32_t*>(pixels.data());
    auto at = [&](std::int64_t px, std::int64_t py) { return base + py * stride + px; };
    // Where row 0, column 0 lands, and the steps of a row and a column.
    std::uint32_t* origin = nullptr;
    std::ptrdiff_t down = 0, across = 0;
    switch (rotation) {
        case 1: origin = at(x + line - 1, y), down = -1, across = stride; break;               // quarter turn clockwise
        case 2: origin = at(x + size - 1, y + line - 1), down = -stride, across = -1; break;  // half turn
        case 3: origin = at(x, y + size - 1), down = 1, across = -stride; break;              // counter-clockwise
        default: origin = at(x, y), down = stride, across = 1; break;
    }
    const std::uint32_t* c = colours.data();
    auto write = [&]<Mode M>() {
        if (across == 1) write_rows<M, true>(origin, down, across, cell, c, size);
        else write_rows<M, false>(origin, down, across, cell, c, size);
    };
    if (antialias) {
        if (slot.overlay == 0) write.template operator()<Mode::AntialiasedReplace>();
        else write.template operator()<Mode::AntialiasedBlend>();
    } else {
        if (slot.overlay == 0) write.template operator()<Mode::MonoReplace>();
        else write.template operator()<Mode::MonoBlend>();
    }
}

}  // namespace

void release_render_state() {
    TextState& s = state();
    for (SlotFace& f : s.faces) {
        if (f.face != nullptr) FT_Done_Face(f.face);
        f = SlotFace{};
    }
    for (GradientCell& g : s.gradients) g = GradientCell{};
    s.glyphs.clear();
    s.glyphBytes = 0;
}

CharCode first_character(std::string_view sjis, std::size_t& length) {
    length = 0;
    if (sjis.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(sjis[0]);
    if (sjis::is_lead(b) && sjis.size() >= 2) {
        length = 2;
        return (CharCode{b} << 8) | static_cast<std::uint8_t>(sjis[1]);
    }
    length = 1;
    return b;
}

Measure measure_character(int slot, CharCode code, int size, int lineSize, int bold, bool antialias) {
    const GlyphCell* g = glyph(std::clamp(slot, 0, kSlotCount - 1), code, size, lineSize, bold, antialias);
    if (g == nullptr) return {};
    return {g->advance, g->height};
}

int draw_character(layer::PixelBuffer& pixels, int slot_number, CharCode code, std::int64_t x, std::int64_t y,
                   int edge) {
    const int n = std::clamp(slot_number, 0, kSlotCount - 1);
    const FontSlot& slot = state().slots[static_cast<std::size_t>(n)];
    const GlyphCell* g = glyph(n, code, slot.size, slot.lineSize, slot.bold, slot.antialias == 1);
    if (g == nullptr) return 0;
    if (!pixels) return g->advance;
    const std::vector<std::uint32_t>& colours = gradient_cell(n);
    x = layer::limit_position(x);
    y = layer::limit_position(y);
    if (edge <= 0) {
        write_cell(pixels, slot, *g, colours, x, y);
    } else if (edge <= 10) {
        const std::int64_t e = edge;
        write_cell(pixels, slot, *g, colours, x + e, y);
        write_cell(pixels, slot, *g, colours, x, y - e);
        write_cell(pixels, slot, *g, colours, x, y);
        write_cell(pixels, slot, *g, colours, x, y + e);
        write_cell(pixels, slot, *g, colours, x - e, y);
    } else {
        const std::int64_t s = static_cast<std::int64_t>(edge) - 10;
        write_cell(pixels, slot, *g, colours, x + s, y);
        write_cell(pixels, slot, *g, colours, x, y + s);
        write_cell(pixels, slot, *g, colours, x + s, y + s);
    }
    return g->advance;
}

std::int64_t draw_string(layer::PixelBuffer& pixels, int slot, std::string_view sjis, std::int64_t x, std::int64_t y,
                         int edge) {
    while (!sjis.empty()) {
        std::size_t length = 0;
        const CharCode code = first_character(sjis, length);
        x = layer::limit_position(x + draw_character(pixels, slot, code, x, y, edge));
        sjis.remove_prefix(length);
    }
    return x;
}

std::size_t glyph_cache_size() { return state().glyphs.size(); }
bool last_glyph_was_fallback() { return state().lastFallback; }

}  // namespace kv::text
