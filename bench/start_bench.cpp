// Time from the process start to the first presented frame of the demo title, packed
// (its compiled scripts in data.kpf, its pictures and sounds loose beside it), headless on
// the virtual clock. Each start runs the engine as a program with --figures and reads its
// output: the time is taken when the line of the first presented frame arrives, so the
// engine's shutdown is not counted. The engine's own figure (the kernel's start time, to
// 10 ms) and its peak resident memory for one frame are printed beside it, and the processor
// time of each start (its whole run, shutdown included): on a busy machine the wait for a
// processor swamps the start time, while the processor time stays what the start costs.
//
// KAVRIN_START_REFERENCE=/path/to/another/kavrin adds a second benchmark that starts that
// engine (an earlier build, say) the same way in the same run, and the ratio of the medians
// is printed: on a loaded machine only a same-run comparison says what a change gained.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path g_work;
std::vector<double> g_first_frame_ms;
std::vector<double> g_processor_ms;
std::string g_engine_lines;

int run(const std::vector<std::string>& argv) { return kv::bench::run_quietly(argv); }

// Starts the engine on the packed title and returns the milliseconds from the spawn to
// the line of the first presented frame; -1 when it never came or the run failed. The
// processor time of the whole run goes into `processor_ms`.
double start_to_first_frame(const char* engine, std::string& output, double& processor_ms) {
    int out[2];
    if (pipe(out) != 0) return -1;
    std::vector<std::string> argv = {engine, "--headless", "--virtual-clock", "--frames", "1", "--figures",
                                      (g_work / "title").string()};
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    double ms = -1;
    output.clear();
    char buffer[512];
    for (;;) {
        const ssize_t n = rc == 0 ? read(out[0], buffer, sizeof buffer) : 0;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
        if (ms < 0 && output.find("first frame presented") != std::string::npos) {
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
    }
    close(out[0]);
    if (rc != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    auto to_ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    processor_ms = to_ms(usage.ru_utime) + to_ms(usage.ru_stime);
    return ms;
}

struct Starts {
    std::vector<double> first_frame_ms;
    std::vector<double> processor_ms;
};
Starts g_reference;

// Each iteration starts this engine and, with a reference, the reference right after it, so
// that both meet the same load.
void BM_StartToFirstFrame(benchmark::State& state) {
    const char* reference = std::getenv("KAVRIN_START_REFERENCE");
    std::string output;
    for (auto _ : state) {
        double processor_ms = 0;
        const double ms = start_to_first_frame(KAVRIN, output, processor_ms);
        if (ms < 0) {
            state.SkipWithError("the packed demo did not present a frame");
            return;
        }
        g_first_frame_ms.push_back(ms);
        g_processor_ms.push_back(processor_ms);
        if (reference != nullptr && *reference != '\0') {
            std::string ignored;
            double reference_processor_ms = 0;
            const double reference_ms = start_to_first_frame(reference, ignored, reference_processor_ms);
            if (reference_ms < 0) {
                state.SkipWithError("the reference engine did not present a frame");
                return;
            }
            g_reference.first_frame_ms.push_back(reference_ms);
            g_reference.processor_ms.push_back(reference_processor_ms);
        }
    }
    g_engine_lines = output;
}
BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool set_up() {
    g_work = fs::temp_directory_path() / ("kavrin-bench-start-" + std::to_string(getpid()));
    fs::remove_all(g_work);
    fs::create_directories(g_work / "run");
    ::setenv("KAVRIN_RUNTIME_DIR", (g_work / "run").c_str(), 1);
    const fs::path demo = fs::path(KAVRIN_SOURCE_DIR) / "examples" / "demo";
    if (run({DEMO_ASSETS, (g_work / "title").string()}) != 0) return false;
    if (run({DAZOZ, demo.string(), (g_work / "compiled").string()}) != 0) return false;
    return run({KVPACK, "create", (g_work / "title" / "data.kpf").string(), (g_work / "compiled").string()}) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!set_up()) {
        std::fprintf(stderr, "start bench: the packed demo cannot be made in %s\n", g_work.c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_first_frame_ms.empty()) {
        std::sort(g_first_frame_ms.begin(), g_first_frame_ms.end());
        std::sort(g_processor_ms.begin(), g_processor_ms.end());
        std::printf("packed demo, process start to first presented frame: %.1f ms (median of %zu starts, "
                    "fastest %.1f ms; goal: under 100 ms)\n"
                    "processor time of a start (whole run): %.1f ms (median; fastest %.1f ms)\n%s",
                    g_first_frame_ms[g_first_frame_ms.size() / 2], g_first_frame_ms.size(), g_first_frame_ms.front(),
                    g_processor_ms[g_processor_ms.size() / 2], g_processor_ms.front(), g_engine_lines.c_str());
        if (!g_reference.first_frame_ms.empty()) {
            const double reference_ms = median(g_reference.first_frame_ms);
            const double reference_processor_ms = median(g_reference.processor_ms);
            std::printf("reference engine in the same run (%s): %.1f ms, processor %.1f ms; this engine takes "
                        "%.2fx its time and %.2fx its processor time\n",
                        std::getenv("KAVRIN_START_REFERENCE"), reference_ms, reference_processor_ms,
                        median(g_first_frame_ms) / reference_ms, median(g_processor_ms) / reference_processor_ms);
        }
    }
    std::error_code ec;
    fs::remove_all(g_work, ec);
    return 0;
}
