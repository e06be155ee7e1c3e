// The font list and the slots: families from fontconfig, the Windows face names
// titles use, and the fallback faces for characters a font does not have.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/errors.h"
#include "text/text_state.h"

namespace kv::text {

namespace {

// release_text and start_now use this directly. Every other caller goes through state(), which may
// first run a pending start.
TextState& record() {
    static TextState s;
    return s;
}

// A start left to the first use of the state (init_text_on_first_use).
std::atomic<bool> g_pending{false};
// Guards g_pending_config and the check-then-start in finish_pending_start.
std::mutex g_pending_lock;
std::string g_pending_config;
thread_local bool t_starting = false;  // this thread runs the pending start (which uses state())

bool start_now(const std::string& config_file);

// state() reads the flag without the lock, so it is checked again under the lock. t_starting lets
// start_now's own calls to state() (open_face, find_font, write_mirror) skip this path; otherwise
// they would lock the non-recursive mutex again. The release store lets other threads' acquire
// loads see the finished state.
void finish_pending_start() {
    std::lock_guard lock(g_pending_lock);
    if (!g_pending.load(std::memory_order_relaxed)) return;  // another thread did it meanwhile
    t_starting = true;
    start_now(g_pending_config);
    t_starting = false;
    g_pending.store(false, std::memory_order_release);
}

}  // namespace

TextState& state() {
    if (g_pending.load(std::memory_order_acquire) && !t_starting) finish_pending_start();
    return record();
}

namespace {

// Returns the n-th value of the object, or an empty string when there is none. build_font_list
// uses the empty string as the end of a family-name list.
std::string fc_string(FcPattern* p, const char* object, int n) {
    FcChar8* v = nullptr;
    if (FcPatternGetString(p, object, n, &v) != FcResultMatch || v == nullptr) return {};
    return reinterpret_cast<const char*>(v);
}
// Reads only the first value of the object.
int fc_int(FcPattern* p, const char* object, int fallback) {
    int v = 0;
    return FcPatternGetInteger(p, object, 0, &v) == FcResultMatch ? v : fallback;
}

// How far a style is from the plain upright regular one (lower is better).
int style_distance(FcPattern* p) {
    // With fontconfig's constants, a bold upright normal-width face scores |200 - 80| = 120 and a
    // condensed regular one scores (100 - 75) * 4 = 100. Any slant adds 1000, so a slanted style
    // loses to an upright one unless the upright one's weight and width are much further off.
    return std::abs(fc_int(p, FC_WEIGHT, FC_WEIGHT_REGULAR) - FC_WEIGHT_REGULAR) +
           (fc_int(p, FC_SLANT, FC_SLANT_ROMAN) != FC_SLANT_ROMAN ? 1000 : 0) +
           std::abs(fc_int(p, FC_WIDTH, FC_WIDTH_NORMAL) - FC_WIDTH_NORMAL) * 4;
}

// True only for an exact "ja" entry (FcLangEqual); a language set whose closest match differs only
// in territory does not count.
bool covers_japanese(FcPattern* p) {
    FcLangSet* langs = nullptr;
    if (FcPatternGetLangSet(p, FC_LANG, 0, &langs) != FcResultMatch || langs == nullptr) return false;
    return FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual;
}

// A face that opens and takes a pixel size.
bool face_usable(const std::string& file, int index) {
    // The face is opened, sized to 20 pixels as a test, and closed again; nothing is kept.
    FT_Face face = open_face(file, index);
    if (face == nullptr) return false;
    const bool ok = FT_Set_Pixel_Sizes(face, 0, 20) == 0;
    if (!ok) trace("text", "font %s cannot be sized: left out", file.c_str());
    FT_Done_Face(face);
    return ok;
}

// Lists every font and keeps one scalable pattern per first family name. Families whose chosen
// face cannot be opened or sized are dropped, so font numbers are positions among usable families
// only.
void build_font_list(TextState& s) {
    s.fonts.clear();
    FcPattern* all = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_STYLE, FC_FILE, FC_INDEX, FC_LANG, FC_SPACING,
                                            FC_WEIGHT, FC_SLANT, FC_WIDTH, FC_SCALABLE, nullptr);
    FcFontSet* set = FcFontList(s.config, all, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(all);
    // When fontconfig lists nothing, the font list stays empty.
    if (set == nullptr) return;
    // One pattern per family: the style closest to regular.
    std::map<std::string, FcPattern*> best;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        const std::string family = fc_string(p, FC_FAMILY, 0);
        // Patterns without a family or file are skipped. A pattern with no FC_SCALABLE value is
        // treated as scalable.
        if (family.empty() || fc_string(p, FC_FILE, 0).empty()) continue;
        FcBool scalable = FcTrue;
        if (FcPatternGetBool(p, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) continue;
        auto it = best.find(family);
        // The comparison is strict, so on equal distance the earlier pattern stays.
        if (it == best.end() || style_distance(p) < style_distance(it->second)) best[family] = p;
    }
    // std::map keeps them sorted by family name: font numbers do not change from run to run.
    for (const auto& [family, p] : best) {
        FontEntry e;
        e.file = fc_string(p, FC_FILE, 0);
        e.faceIndex = fc_int(p, FC_INDEX, 0);
        if (!face_usable(e.file, e.faceIndex)) continue;
        std::string japanese;
        // Collects every family name without duplicates. The first name tagged "ja" becomes the
        // face, else the first name, which index_of_family also matches on.
        for (int n = 0;; ++n) {
            std::string name = fc_string(p, FC_FAMILY, n);
            if (name.empty()) break;
            if (japanese.empty() && fc_string(p, FC_FAMILYLANG, n) == "ja") japanese = name;
            if (std::find(e.names.begin(), e.names.end(), name) == e.names.end()) e.names.push_back(name);
        }
        e.face = japanese.empty() ? e.names.front() : japanese;
        e.nonJapanese = covers_japanese(p) ? 0 : 1;
        const int spacing = fc_int(p, FC_SPACING, FC_PROPORTIONAL);
        // A missing spacing value counts as proportional, and so does any value other than mono or
        // charcell.
        e.proportional = (spacing == FC_MONO || spacing == FC_CHARCELL) ? 0 : 1;
        s.fonts.push_back(std::move(e));
    }
    FcFontSetDestroy(set);
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The kind of Japanese face a Windows face name asks for.
enum class FaceKind { None, Gothic, Mincho };
// Gothic words are checked first, so a name with both kinds of word is Gothic.
FaceKind kind_of(std::string_view name) {
    for (std::string_view w :
         {"ゴシック", "ｺﾞｼｯｸ", "Gothic", "GOTHIC", "gothic", "メイリオ", "Meiryo", "ＭＳ ＵＩ", "MS UI"})
        if (contains(name, w)) return FaceKind::Gothic;
    for (std::string_view w : {"明朝", "ﾐﾝﾁｮｳ", "Mincho", "MINCHO", "mincho"})
        if (contains(name, w)) return FaceKind::Mincho;
    return FaceKind::None;
}
// "ＭＳ Ｐゴシック", "MS PMincho": the proportional variant.
bool asks_proportional(std::string_view name) {
    return contains(name, "Ｐ") || contains(name, "MS P") || contains(name, "ＭＳ P");
}
// Any of the entry's names can match. "Serif" counts as Mincho and "Sans" as Gothic, so a name
// containing "Sans Serif" matches both kinds.
bool looks_like(const FontEntry& e, FaceKind kind) {
    for (const std::string& n : e.names) {
        if (kind == FaceKind::Mincho && (contains(n, "Mincho") || contains(n, "明朝") || contains(n, "Serif")))
            return true;
        if (kind == FaceKind::Gothic && (contains(n, "Gothic") || contains(n, "ゴシック") || contains(n, "Sans")))
            return true;
    }
    return false;
}

// Compares only the first name, matching the first family name read from fontconfig's sort.
int index_of_family(const TextState& s, const std::string& family) {
    for (std::size_t i = 0; i < s.fonts.size(); ++i)
        if (!s.fonts[i].names.empty() && s.fonts[i].names.front() == family) return static_cast<int>(i);
    return -1;
}

// A Windows Japanese face: fontconfig's order for the generic family with the
// language "ja", among the Japanese families of the list; a family that looks
// like the asked kind (Gothic or Mincho) wins, then one with the asked spacing.
int substitute_windows_face(std::string_view name) {
    TextState& s = state();
    const FaceKind kind = kind_of(name);
    // A name of neither kind, or no fontconfig, gives -1, and find_font caches that answer too.
    if (kind == FaceKind::None || s.config == nullptr) return -1;
    const bool proportional = asks_proportional(name);
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(kind == FaceKind::Mincho ? "serif" : "sans-serif"));
    FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
    FcConfigSubstitute(s.config, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(s.config, p, FcFalse, nullptr, &result);
    FcPatternDestroy(p);
    // A family that looks like the asked kind scores 2 and one with the asked spacing scores 1.
    // Ties keep the first considered, so fontconfig's order decides, then list order. Example: for
    // "MS PMincho", a proportional Serif family scores 3 and a monospaced one scores 2.
    int chosen = -1, chosen_score = -1;
    auto consider = [&](int index) {
        // Skips families fontconfig sorted but the list lacks (-1), and families that do not cover
        // Japanese.
        if (index < 0 || s.fonts[static_cast<std::size_t>(index)].nonJapanese != 0) return;
        const FontEntry& e = s.fonts[static_cast<std::size_t>(index)];
        const int score = (looks_like(e, kind) ? 2 : 0) + ((e.proportional != 0) == proportional ? 1 : 0);
        if (score > chosen_score) chosen = index, chosen_score = score;
    };
    if (sorted != nullptr) {
        for (int i = 0; i < sorted->nfont; ++i) consider(index_of_family(s, fc_string(sorted->fonts[i], FC_FAMILY, 0)));
        FcFontSetDestroy(sorted);
    }
    for (std::size_t i = 0; i < s.fonts.size(); ++i) consider(static_cast<int>(i));  // families fontconfig left out
    return chosen;
}

// The default font of every slot: "ＭＳ ゴシック" as the list knows it, else
// the last found of the other standard faces, else the first font.
int default_font() {
    // The loop keeps the last match, so later names in the list beat earlier ones. With no match
    // the result is 0, even when the list is empty.
    int font = find_font("ＭＳ ゴシック");
    if (font >= 0) return font;
    for (std::string_view name : {"標準ゴシック", "ＭＳ Ｐゴシック", "ＭＳ 明朝", "標準明朝"}) {
        const int f = find_font(name);
        if (f >= 0) font = f;
    }
    return font >= 0 ? font : 0;
}

}  // namespace

// Returns null when FreeType is not started or the file cannot be opened. The caller must release
// a returned face with FT_Done_Face.
FT_Face open_face(const std::string& file, int index) {
    FT_Face face = nullptr;
    if (state().library == nullptr) return nullptr;
    if (FT_New_Face(state().library, file.c_str(), index, &face) != 0) {
        trace("text", "font %s cannot be opened: left out", file.c_str());
        return nullptr;
    }
    return face;
}

// An exact match on any name of any family comes first. Only names not in the list go through
// substitution, whose result, -1 included, is cached in substitutes.
int find_font(std::string_view utf8_name) {
    TextState& s = state();
    for (std::size_t i = 0; i < s.fonts.size(); ++i)
        for (const std::string& n : s.fonts[i].names)
            if (n == utf8_name) return static_cast<int>(i);
    // Fontconfig's sort is slow next to a lookup: each name is resolved once.
    const std::string key(utf8_name);
    auto it = s.substitutes.find(key);
    if (it != s.substitutes.end()) return it->second;
    const int found = substitute_windows_face(utf8_name);
    s.substitutes.emplace(key, found);
    return found;
}

// Returns an index into fallbackFaces, not into the font list. Each code point is resolved once
// and cached, -1 included. Fonts are tried in fontconfig's order, skipping those without the
// character.
int fallback_for(char32_t cp) {
    TextState& s = state();
    auto it = s.fallbackOf.find(cp);
    if (it != s.fallbackOf.end()) return it->second;
    int found = -1;
    if (s.config != nullptr) {
        FcPattern* p = FcPatternCreate();
        FcCharSet* chars = FcCharSetCreate();
        FcCharSetAddChar(chars, cp);
        FcPatternAddCharSet(p, FC_CHARSET, chars);
        FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
        FcConfigSubstitute(s.config, p, FcMatchPattern);
        FcDefaultSubstitute(p);
        FcResult result = FcResultNoMatch;
        FcFontSet* sorted = FcFontSort(s.config, p, FcFalse, nullptr, &result);
        FcPatternDestroy(p);
        FcCharSetDestroy(chars);
        for (int i = 0; sorted != nullptr && i < sorted->nfont && found < 0; ++i) {
            FcPattern* f = sorted->fonts[i];
            FcCharSet* has = nullptr;
            if (FcPatternGetCharSet(f, FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, cp)) continue;
            const std::string file = fc_string(f, FC_FILE, 0);
            const int index = fc_int(f, FC_INDEX, 0);
            // A face already opened for another character (same file and index) is reused instead
            // of opened twice.
            for (std::size_t k = 0; k < s.fallbackFaces.size() && found < 0; ++k)
                if (s.fallbackFaces[k].file == file && s.fallbackFaces[k].index == index) found = static_cast<int>(k);
            if (found >= 0) break;
            FT_Face face = open_face(file, index);
            // A face that will not open is passed over for the next sorted font.
            if (face == nullptr) continue;
            s.fallbackFaces.push_back({file, index, face, 0});
            found = static_cast<int>(s.fallbackFaces.size() - 1);
        }
        if (sorted != nullptr) FcFontSetDestroy(sorted);
    }
    s.fallbackOf.emplace(cp, found);
    return found;
}

namespace {

// Fallback faces are closed before FreeType itself is shut down. Slots, mirror and current slot
// return to their defaults, so a restart begins from a clean state.
void release_text() {
    TextState& s = record();
    release_render_state();
    for (FallbackFace& f : s.fallbackFaces)
        if (f.face != nullptr) FT_Done_Face(f.face);
    s.fallbackFaces.clear();
    s.fallbackOf.clear();
    s.missingNoted = 0;
    s.substitutes.clear();
    s.fonts.clear();
    if (s.config != nullptr) FcConfigDestroy(s.config);
    s.config = nullptr;
    if (s.library != nullptr) FT_Done_FreeType(s.library);
    s.library = nullptr;
    for (FontSlot& slot : s.slots) slot = FontSlot{};
    s.mirror = StyleMirror{};
    s.current = 0;
}

void forget_pending_start() {
    std::lock_guard lock(g_pending_lock);
    g_pending.store(false, std::memory_order_relaxed);
    g_pending_config.clear();
}

// Releases any earlier state first, so starting again is allowed. An empty config file means
// fontconfig's default configuration; otherwise only that file is loaded. On fontconfig failure,
// FreeType stays started with an empty list and false is returned.
bool start_now(const std::string& config_file) {
    release_text();
    TextState& s = record();
    if (FT_Init_FreeType(&s.library) != 0) {
        s.library = nullptr;
        trace("text", "FreeType cannot start");
        return false;
    }
    if (config_file.empty()) {
        s.config = FcInitLoadConfigAndFonts();
    } else {
        s.config = FcConfigCreate();
        if (s.config != nullptr &&
            (!FcConfigParseAndLoad(s.config, reinterpret_cast<const FcChar8*>(config_file.c_str()), FcTrue) ||
             !FcConfigBuildFonts(s.config))) {
            FcConfigDestroy(s.config);
            s.config = nullptr;
        }
    }
    if (s.config == nullptr) {
        trace("text", "fontconfig cannot start");
        return false;
    }
    build_font_list(s);
    trace("text", "%zu font families", s.fonts.size());
    const int font = default_font();
    // Every slot starts from defaults with the same font, and the mirror is then filled from slot
    // 0.
    for (FontSlot& slot : s.slots) {
        slot = FontSlot{};
        slot.font = font;
    }
    s.current = 0;
    write_mirror();
    return true;
}

}  // namespace

bool init_text(const std::string& config_file) {
    forget_pending_start();
    return start_now(config_file);
}

// The state is dropped now and rebuilt by the first call to state() on any thread. release_text
// runs before the lock is taken.
void init_text_on_first_use(const std::string& config_file) {
    forget_pending_start();
    release_text();
    std::lock_guard lock(g_pending_lock);
    g_pending_config = config_file;
    g_pending.store(true, std::memory_order_release);
}

void shutdown_text() {
    forget_pending_start();
    release_text();
}

const std::vector<FontEntry>& font_list() { return state().fonts; }
// Out-of-range numbers are clamped: font_slot(9) gives slot 7 and font_slot(-1) gives slot 0.
FontSlot& font_slot(int n) { return state().slots[static_cast<std::size_t>(std::clamp(n, 0, kSlotCount - 1))]; }
StyleMirror& style_mirror() { return state().mirror; }
int current_slot() { return state().current; }
// Clamps the same way as font_slot.
void set_current_slot(int n) { state().current = std::clamp(n, 0, kSlotCount - 1); }

// Copies slot 0's style fields into the mirror, narrowing bold to a byte.
void write_mirror() {
    const FontSlot& s0 = state().slots[0];
    StyleMirror& m = state().mirror;
    m.size = s0.size;
    m.lineSize = s0.lineSize;
    m.colour1 = s0.colour1;
    m.colour2 = s0.colour2;
    m.gradient = s0.gradient;
    m.rotation = s0.rotation;
    m.bold = static_cast<std::uint8_t>(s0.bold);
    m.overlay = s0.overlay;
    m.antialias = s0.antialias;
}

}  // namespace kv::text
