// Text drawing: a 40-character Japanese line with an outline edge (five copies of every
// cell) into a 1280 x 720 layer, once the glyph cache is warm, against bare FreeType
// loading and rendering the same characters (mono, at the four-times size the engine
// renders antialiased text at, no cache) in the same run. The allocations made while
// drawing are counted through the global operator new and reported per character.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/sjis.h"
#include "core/errors.h"
#include "text/text.h"

namespace {

// Incremented by every global operator new and new[] in the process; relaxed ordering is enough
// because only totals read after the timed loop are used.
std::atomic<std::uint64_t> g_allocations{0};

// Must equal the number of characters in kLine, because every rate and per-character figure
// divides by this constant rather than by the line's actual length.
constexpr int kChars = 40;
constexpr int kSize = 24;
const char* const kLine = "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじ";
const std::string kConfig = std::string(KAVRIN_SOURCE_DIR) + "/tests/text/fonts.conf";

// The three rates are set by RateReporter and stay 0 when their benchmark did not run or failed,
// which suppresses the summary lines in main.
double g_engine_rate = 0;
double g_freetype_rate = 0;
double g_plain_rate = 0;
// Stays -1 until a drawing run finishes, so main prints no allocation line when none did.
double g_allocs_per_char = -1;

void BM_DrawLineWithEdge(benchmark::State& state) {
    if (!kv::text::init_text(kConfig) || kv::text::font_list().empty()) {
        state.SkipWithError("no fonts");
        return;
    }
    kv::text::FontSlot& slot = kv::text::font_slot(1);
    slot.font = kv::text::find_font("ＭＳ ゴシック");
    slot.size = slot.lineSize = kSize;
    slot.gradient = 1;
    slot.colour1 = 0xFFFFFF;
    slot.colour2 = 0x80C0FF;
    slot.overlay = 1;
    kv::layer::PixelBuffer pixels;
    if (!pixels.allocate(1280, 720)) {
        state.SkipWithError("no memory");
        return;
    }
    const std::string line = kv::sj(kLine);
    const int edge = static_cast<int>(state.range(0));
    // Drawing once before the snapshot keeps the allocations that fill the glyph cache out of the
    // count.
    kv::text::draw_string(pixels, 1, line, 40, 600, edge);  // warms the cache
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv::text::draw_string(pixels, 1, line, 40, 600, edge));
        benchmark::ClobberMemory();
    }
    // Only allocations made between the snapshot and here count, those of the timed loop.
    const std::uint64_t allocations = g_allocations.load() - before;
    // For example, 1000 iterations give 40000 characters.
    const double chars = static_cast<double>(state.iterations()) * kChars;
    state.counters["chars_per_s"] = benchmark::Counter(chars, benchmark::Counter::kIsRate);
    state.counters["allocs_per_char"] = static_cast<double>(allocations) / chars;
    // Keeps the larger figure of the edge 2 and edge 0 runs, so the printed value is the worse of
    // the two.
    g_allocs_per_char = std::max(g_allocs_per_char, static_cast<double>(allocations) / chars);
    // Each benchmark pairs init_text with shutdown_text on its successful path.
    kv::text::shutdown_text();
}
// Edge 2 (the outline: five copies of every cell), and edge 0 (one copy) for comparison.
BENCHMARK(BM_DrawLineWithEdge)->Arg(2)->Arg(0);

void BM_BareFreeType(benchmark::State& state) {
    if (!kv::text::init_text(kConfig) || kv::text::font_list().empty()) {
        state.SkipWithError("no fonts");
        return;
    }
    const kv::text::FontEntry& font =
        kv::text::font_list()[static_cast<std::size_t>(kv::text::find_font("ＭＳ ゴシック"))];
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, font.file.c_str(), font.faceIndex, &face) != 0 ||
        FT_Set_Pixel_Sizes(face, 0, 4 * kSize) != 0) {
        state.SkipWithError("FreeType cannot open the font");
        return;
    }
    // The code points of the line.
    std::vector<char32_t> points;
    const std::string line = kv::sj(kLine);
    const char32_t* table = kv::sjis::cp932_unicode_table();
    // Each character of the converted line is taken as two bytes, combined as lead << 8 | trail to
    // index the table; an odd trailing byte is ignored by the loop bound.
    for (std::size_t i = 0; i + 1 < line.size(); i += 2)
        points.push_back(table[(static_cast<std::uint8_t>(line[i]) << 8) | static_cast<std::uint8_t>(line[i + 1])]);
    for (auto _ : state) {
        long ink = 0;
        for (char32_t cp : points) {
            // A glyph that fails to load or render is skipped but still counted in kChars, which
            // would inflate the rate.
            if (FT_Load_Char(face, cp, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO) != 0) continue;
            if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) != 0) continue;
            // Summing bitmap rows gives DoNotOptimize a value that depends on every render.
            ink += face->glyph->bitmap.rows;
        }
        benchmark::DoNotOptimize(ink);
    }
    state.counters["chars_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kChars, benchmark::Counter::kIsRate);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    kv::text::shutdown_text();
}
BENCHMARK(BM_BareFreeType);

class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // These benchmarks set no time unit, so this is nanoseconds per iteration; setting one
            // would break the rate below.
            const double ns = r.GetAdjustedRealTime();
            if (ns <= 0 || r.error_occurred) continue;
            // For example, 20000 ns per iteration gives 40 / 20000 * 1e9 = 2,000,000 characters
            // per second.
            const double rate = kChars / ns * 1e9;
            // The names must match the registrations, with the argument appended as "/2" or "/0".
            if (r.benchmark_name() == "BM_DrawLineWithEdge/2") g_engine_rate = rate;
            if (r.benchmark_name() == "BM_DrawLineWithEdge/0") g_plain_rate = rate;
            if (r.benchmark_name() == "BM_BareFreeType") g_freetype_rate = rate;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

// Every allocation of the process goes through here, so the drawing's are counted.
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request is given one byte so that a distinct non-null pointer is returned;
    // failure aborts instead of throwing std::bad_alloc.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) std::abort();
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
// Every delete form uses free, matching the malloc in operator new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (g_engine_rate > 0 && g_freetype_rate > 0) {
        std::printf("text: %.0f characters/s drawn with an outline edge (cache warm), bare FreeType load + render: "
                    "%.0f, ratio %.2f\n",
                    g_engine_rate, g_freetype_rate, g_engine_rate / g_freetype_rate);
    }
    if (g_allocs_per_char >= 0) std::printf("text: %.4f allocations per character drawn\n", g_allocs_per_char);
    if (g_plain_rate > 0 && g_freetype_rate > 0) {
        std::printf("text: %.0f characters/s without an edge (one copy of every cell), ratio %.2f\n", g_plain_rate,
                    g_plain_rate / g_freetype_rate);
    }
    return 0;
}
