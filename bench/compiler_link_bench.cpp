// Time from starting the engine to its first frame for the demo title, three ways in the
// same run: already compiled into a loose kvbin/ (the reference), started through the
// compiler link (dazoz installed in the title, the sources in src/), and the compile alone
// (dazoz SRC OUT). Each start runs headless on the virtual clock for one frame, so both
// starts share the same shutdown; the link's own cost is then
//   link start - compiled start - compile alone
// which should stay under 50 ms.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path g_work;
double g_compiled_ms = 0, g_link_ms = 0, g_compile_ms = 0;

int run(const std::vector<std::string>& argv) { return kv::bench::run_quietly(argv); }

std::vector<std::string> first_frame(const fs::path& title) {
    return {KAVRIN, "--headless", "--virtual-clock", "--frames", "1", title.string()};
}

void BM_StartCompiled(benchmark::State& state) {
    for (auto _ : state) {
        if (run(first_frame(g_work / "compiled")) != 0) state.SkipWithError("the compiled demo did not start");
    }
}
BENCHMARK(BM_StartCompiled)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartWithCompilerLink(benchmark::State& state) {
    for (auto _ : state) {
        if (run(first_frame(g_work / "linked")) != 0) state.SkipWithError("the demo did not start through the link");
    }
}
BENCHMARK(BM_StartWithCompilerLink)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CompileAlone(benchmark::State& state) {
    const std::string out = (g_work / "out").string();
    for (auto _ : state) {
        if (run({DAZOZ, (g_work / "linked" / "src").string(), out}) != 0) state.SkipWithError("dazoz failed");
    }
}
BENCHMARK(BM_CompileAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

class StartReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            double ms = r.GetAdjustedRealTime();  // in the benchmark's unit
            const std::string name = r.benchmark_name();  // with a "/real_time" suffix
            if (name.rfind("BM_StartCompiled", 0) == 0) g_compiled_ms = ms;
            if (name.rfind("BM_StartWithCompilerLink", 0) == 0) g_link_ms = ms;
            if (name.rfind("BM_CompileAlone", 0) == 0) g_compile_ms = ms;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

bool set_up() {
    g_work = fs::temp_directory_path() / ("kavrin-bench-link-" + std::to_string(getpid()));
    fs::remove_all(g_work);
    fs::create_directories(g_work / "run");
    ::setenv("KAVRIN_RUNTIME_DIR", (g_work / "run").c_str(), 1);
    const fs::path demo = fs::path(KAVRIN_SOURCE_DIR) / "examples" / "demo";
    for (const char* t : {"compiled", "linked"}) {
        if (run({DEMO_ASSETS, (g_work / t).string()}) != 0) return false;
    }
    if (run({DAZOZ, demo.string(), (g_work / "compiled").string()}) != 0) return false;
    fs::create_directories(g_work / "linked" / "src");
    for (const char* f : {"main.kvs", "title.cfg"}) fs::copy_file(demo / f, g_work / "linked" / "src" / f);
    return run({DAZOZ, "install", (g_work / "linked").string()}) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!set_up()) {
        std::fprintf(stderr, "compiler link bench: the demo titles cannot be made in %s\n", g_work.c_str());
        return 1;
    }
    StartReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (g_compiled_ms > 0 && g_link_ms > 0 && g_compile_ms > 0) {
        double overhead = g_link_ms - g_compiled_ms - g_compile_ms;
        std::printf("first frame: compiled %.1f ms, through the compiler link %.1f ms (ratio %.2f); "
                    "compile alone %.1f ms; the link adds %.1f ms beyond the compile (goal: at most 50 ms)\n",
                    g_compiled_ms, g_link_ms, g_link_ms / g_compiled_ms, g_compile_ms, overhead);
    }
    std::error_code ec;
    fs::remove_all(g_work, ec);
    return 0;
}
