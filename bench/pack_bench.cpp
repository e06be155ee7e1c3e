// The pack index of a large title: 20 archives with 200000 entries in all
// (written by the benchmark into a temporary title folder). Measures building
// the merged index at start-up and looking names up in it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "archive/pack.h"
#include "archive/pack_format.h"
#include "archive/pack_writer.h"
#include "core/engine_state.h"
#include "core/process.h"

namespace {

namespace fs = std::filesystem;

// The title holds 20 archives of 10000 entries each, 200000 names in all; each lookup run asks for
// 100000 of them.
constexpr int kArchives = 20;
constexpr int kPerArchive = 10000;
constexpr int kLookups = 100000;

// The archive number takes two digits and the index five, so every name has the same length; e.g.
// (3, 42) gives "cg\set03\image00042.png".
std::string entry_name(int archive, int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "cg\\set%02d\\image%05d.png", archive, i);
    return buf;
}

// Writes the title folder once: entry areas of empty files, written directly.
const fs::path& title() {
    // The folder is written once, on the first call, into a temporary folder named after the
    // process id; any leftover folder of that name is removed first.
    static fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("kavrin-pack-bench-" + std::to_string(::getpid()));
        fs::remove_all(d);
        fs::create_directories(d / "pac");
        for (int a = 0; a < kArchives; ++a) {
            std::vector<std::uint8_t> area;
            // The length of name 0 holds for every entry because all names are the same length.
            std::size_t entry_size = kv::pack::kEntryFixedSize + entry_name(a, 0).size();
            // end is where the header and the entry area stop, e.g. kHeaderSize + entry_size *
            // 10000; every entry is given this same value.
            std::uint64_t end = kv::pack::kHeaderSize + entry_size * kPerArchive;
            for (int i = 0; i < kPerArchive; ++i) {
                kv::pack::append_entry(area, entry_name(a, i), 2, kv::pack::kMethodStored, 0, 0, end, 0);
            }
            // The header records the entry count and the entry area's size, and the area follows
            // it directly.
            auto out = kv::pack::header_bytes(kv::pack::kWriterVersion, kPerArchive,
                                              static_cast<std::uint32_t>(area.size()));
            out.insert(out.end(), area.begin(), area.end());
            std::ofstream f(d / "pac" / ("data" + std::to_string(a) + ".kpf"), std::ios::binary);
            f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        }
        return d;
    }();
    return dir;
}

// prepare clears the engine state before each benchmark; the first call to title() writes the
// files, outside any timed loop.
void prepare() {
    kv::reset_engine_state();
    kv::process().exeFolder = title().string() + "/";
}

void BM_BuildPackIndex(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        // Each iteration builds the whole index again; a nonzero result counts as a failure.
        if (kv::build_pack_index() != 0) state.SkipWithError("the index did not build");
    }
    // The count reported is that of the last build, 200000 when every archive was read.
    state.counters["entries"] = static_cast<double>(kv::pack_entry_count());
}
BENCHMARK(BM_BuildPackIndex)->Unit(benchmark::kMillisecond);

void BM_PackLookup100k(benchmark::State& state) {
    prepare();
    // The index is built once, outside the timed loop.
    if (kv::build_pack_index() != 0) state.SkipWithError("the index did not build");
    std::vector<std::string> names;
    names.reserve(kLookups);
    // Names are spread over the archives and indices, and all of them exist; e.g. i = 3 gives
    // archive 21 % 20 = 1 and index 23757 % 10000 = 3757.
    for (int i = 0; i < kLookups; ++i) names.push_back(entry_name((i * 7) % kArchives, (i * 7919) % kPerArchive));
    std::size_t found = 0;
    for (auto _ : state) {
        for (const std::string& n : names) found += kv::pack_lookup(n).has_value() ? 1 : 0;
    }
    // found adds up over every iteration, so it matches kLookups times the iterations only if
    // every lookup succeeded.
    if (found != static_cast<std::size_t>(kLookups) * state.iterations()) state.SkipWithError("a name was not found");
    state.counters["lookups_per_second"] = benchmark::Counter(
        static_cast<double>(kLookups) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PackLookup100k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kv::pack_reset();
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing; if no benchmark ran, title()
    // writes the folder here just before it is removed.
    fs::remove_all(title(), ec);
    return 0;
}
