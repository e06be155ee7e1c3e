// Saving and loading through the save format: a group of one 10,000-element int array
// and one 1,000-element text array, and a 1280 x 720 layer image, written as a save
// file and read back (blocks decompressed and decoded), against compressing and
// decompressing the same uncompressed bytes with bare snappy and zlib in the same run.
// Prints the ratios (goal: at least 0.9x, the format costs nothing beyond the compressors).
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include <snappy-c.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "save/sd_format.h"

namespace {

using namespace kv::save;
using Blob = std::vector<std::uint8_t>;
// The layer is 1280 * 720 * 4 = 3686400 bytes of pixels.
constexpr int kW = 1280, kH = 720;
constexpr std::uint32_t kInts = 10000, kTexts = 1000;

// Source is built once and holds the arrays, the pixels and their uncompressed encodings for the
// bare compressors.
struct Source {
    std::vector<std::int64_t> ints;
    std::vector<std::string> texts;
    Blob pixels;
    // The uncompressed data the format compresses, for the bare run.
    Blob intData, textData, layerData;
    Source() {
        // One linear congruential seed runs through both the ints and the pixels, so the pixel
        // noise continues the same sequence.
        std::uint32_t seed = 7;
        for (std::uint32_t i = 0; i < kInts; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Every seventh value is random and the rest are i / 16, giving runs that compress
            // well; e.g. i = 0 and 7 are random, i = 1..6 give 0 and i = 16 gives 1.
            ints.push_back(i % 7 == 0 ? seed : i / 16);
        }
        for (std::uint32_t i = 0; i < kTexts; ++i) texts.push_back("line " + std::to_string(i) + " of the story, said someone");
        pixels.resize(static_cast<std::size_t>(kW) * kH * 4);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                seed = seed * 1664525u + 1013904223u;
                std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 4;
                // Byte 0 adds the top three seed bits (0 to 7) as noise to a smooth ramp, and byte
                // 3 is always 0xFF.
                p[0] = static_cast<std::uint8_t>(x / 5 + (seed >> 29));
                p[1] = static_cast<std::uint8_t>(y / 3);
                p[2] = static_cast<std::uint8_t>((x + y) / 8);
                p[3] = 0xFF;
            }
        // These encodings are made once for the bare runs, whereas engine_save calls int_data and
        // text_data on every save, so the engine's timed save includes encoding.
        intData = int_data();
        textData = text_data();
        layerData = layer_data();
    }
    Blob int_data() const {
        VariableWriter w;
        const std::uint32_t dims[1] = {kInts};
        w.begin(1, dims, 1);
        for (std::int64_t v : ints) w.integer(v);
        w.finish();
        // The writer's buffer is moved out rather than copied.
        return std::move(w.bytes);
    }
    Blob text_data() const {
        VariableWriter w;
        const std::uint32_t dims[1] = {kTexts};
        w.begin(3, dims, 1);
        for (const std::string& t : texts) w.text(t);
        w.finish();
        return std::move(w.bytes);
    }
    Blob layer_data() const {
        Blob out;
        // The layer's data is the layer header followed by the raw pixels.
        put_layer_header(out, kW, kH);
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }
};
const Source& source() {
    static Source s;
    return s;
}

// The engine's save: variable data from the arrays, the group and layer blocks, the file.
Blob engine_save() {
    const Source& s = source();
    std::vector<std::pair<std::uint16_t, Blob>> entries;
    entries.emplace_back(1000, s.int_data());
    entries.emplace_back(1001, s.text_data());
    Blob group, layer, file;
    if (build_group_block(entries, group) != 0) return {};
    if (build_layer_block(kW, kH, s.pixels.data(), layer) != 0) return {};
    // The group goes into block 1 and the layer into block 2, the ids BM_EngineLoad looks for.
    if (!new_file({{1, group}, {2, layer}}, file)) return {};
    return file;
}

void BM_EngineSave(benchmark::State& state) {
    for (auto _ : state) {
        Blob file = engine_save();
        if (file.empty()) state.SkipWithError("save failed");
        benchmark::DoNotOptimize(file.data());
    }
}

void BM_BareCompress(benchmark::State& state) {
    const Source& s = source();
    // out is sized for all three worst cases, so each output can be written directly after the one
    // before it.
    Blob out(snappy_max_compressed_length(s.intData.size()) + snappy_max_compressed_length(s.textData.size()) +
             compressBound(static_cast<uLong>(s.layerData.size())));
    for (auto _ : state) {
        // a and b pass the capacity in and receive the compressed length, so the next output
        // starts at out + a and then at out + a + b; the layer uses zlib at level 9.
        std::size_t a = snappy_max_compressed_length(s.intData.size());
        snappy_compress(reinterpret_cast<const char*>(s.intData.data()), s.intData.size(), reinterpret_cast<char*>(out.data()), &a);
        std::size_t b = snappy_max_compressed_length(s.textData.size());
        snappy_compress(reinterpret_cast<const char*>(s.textData.data()), s.textData.size(),
                        reinterpret_cast<char*>(out.data() + a), &b);
        uLongf c = compressBound(static_cast<uLong>(s.layerData.size()));
        compress2(out.data() + a + b, &c, s.layerData.data(), static_cast<uLong>(s.layerData.size()), 9);
        benchmark::DoNotOptimize(out.data());
    }
}

// The engine's load: the file opened, both blocks found, decompressed and decoded.
void BM_EngineLoad(benchmark::State& state) {
    // The file is saved once, outside the timed loop.
    const Blob file = engine_save();
    for (auto _ : state) {
        FileView f;
        BlockView group, layer;
        if (open_file(file, f) != Fault::None || find_block(f, 1, group) != Fault::None ||
            find_block(f, 2, layer) != Fault::None) {
            state.SkipWithError("open failed");
            // Nothing further can be read without both blocks, so the loop stops here.
            break;
        }
        std::vector<GroupEntry> entries;
        if (group_entries(group, entries) != Fault::None) state.SkipWithError("group failed");
        for (const GroupEntry& e : entries) {
            Blob raw;
            VariableImage v;
            if (inflate_fast(e.compressed, e.uncompressedSize, raw) != Fault::None ||
                decode_variable(std::move(raw), v) != Fault::None) {
                state.SkipWithError("entry failed");
            }
            benchmark::DoNotOptimize(v.elementCount);
        }
        Blob raw;
        LayerImage img;
        if (block_data(layer, raw) != Fault::None || decode_layer(raw, img) != Fault::None) state.SkipWithError("layer failed");
        benchmark::DoNotOptimize(img.pixels.data());
    }
}

void BM_BareDecompress(benchmark::State& state) {
    const Source& s = source();
    // The bare inputs are compressed once, untimed, and trimmed to their actual lengths.
    auto squeeze = [](const Blob& in) {
        std::size_t n = snappy_max_compressed_length(in.size());
        Blob out(n);
        snappy_compress(reinterpret_cast<const char*>(in.data()), in.size(), reinterpret_cast<char*>(out.data()), &n);
        out.resize(n);
        return out;
    };
    const Blob ints = squeeze(s.intData), texts = squeeze(s.textData);
    uLongf zn = compressBound(static_cast<uLong>(s.layerData.size()));
    Blob layer(zn);
    compress2(layer.data(), &zn, s.layerData.data(), static_cast<uLong>(s.layerData.size()), 9);
    layer.resize(zn);
    for (auto _ : state) {
        for (const Blob* b : {&ints, &texts}) {
            std::size_t n = 0;
            // The length is read from the stream and a fresh buffer is allocated in every
            // iteration, as the engine's load also allocates.
            snappy_uncompressed_length(reinterpret_cast<const char*>(b->data()), b->size(), &n);
            Blob out(n);
            snappy_uncompress(reinterpret_cast<const char*>(b->data()), b->size(), reinterpret_cast<char*>(out.data()), &n);
            benchmark::DoNotOptimize(out.data());
        }
        Blob out(s.layerData.size());
        uLongf n = static_cast<uLongf>(out.size());
        uncompress(out.data(), &n, layer.data(), static_cast<uLong>(layer.size()));
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(BM_EngineSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareDecompress)->Unit(benchmark::kMillisecond);

using kv::bench::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The reporter keeps each benchmark's time by name for the ratios printed below.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nsave format speed relative to the bare compressors (1.00 = as fast; goal >= 0.90):\n");
    const std::pair<const char*, const char*> pairs[] = {{"BM_EngineSave", "BM_BareCompress"},
                                                          {"BM_EngineLoad", "BM_BareDecompress"}};
    for (const auto& [engine, bare] : pairs) {
        auto e = reporter.times.find(engine);
        auto b = reporter.times.find(bare);
        // A pair is skipped when either side is missing, e.g. filtered out, or when the engine
        // time is zero, which would divide by zero.
        if (e == reporter.times.end() || b == reporter.times.end() || e->second <= 0) continue;
        // The ratio is bare time over format time; e.g. format 2.0 ms and bare 1.8 ms give 0.90x.
        // engine + 3 drops the "BM_" prefix.
        std::printf("  %-14s %.2fx  (format %.2f ms, bare %.2f ms)\n", engine + 3, b->second / e->second, e->second,
                    b->second);
    }
    benchmark::Shutdown();
    return 0;
}
