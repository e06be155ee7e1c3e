// Time from the process start to the first presented frame of the demo title, packed
// (its compiled scripts in data.kpf, its pictures and sounds loose beside it), headless on
// the virtual clock. Each start runs the engine as a program with --figures and reads its
// output: the time is taken when the line of the first presented frame arrives, so the
// engine's shutdown is not counted. The engine's own figure (the kernel's start time, to
// 10 ms) and its peak resident memory for one frame are printed beside it, and the processor
// time of each start (its whole run, shutdown included): on a busy machine the wait for a
// processor swamps the start time, while the processor time stays what the start costs.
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
double start_to_first_frame(std::string& output, double& processor_ms) {
    int out[2];
    if (pipe(out) != 0) return -1;
    std::vector<std::string> argv = {KAVRIN, "--headless", "--virtual-clock", "--frames", "1", "--figures",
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

void BM_StartToFirstFrame(benchmark::State& state) {
    std::string output;
    for (auto _ : state) {
        double processor_ms = 0;
        const double ms = start_to_first_frame(output, processor_ms);
        if (ms < 0) {
            state.SkipWithError("the packed demo did not present a frame");
            return;
        }
        g_first_frame_ms.push_back(ms);
        g_processor_ms.push_back(processor_ms);
    }
    g_engine_lines = output;
}
BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    }
    std::error_code ec;
    fs::remove_all(g_work, ec);
    return 0;
}
