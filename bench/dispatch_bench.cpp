// Instruction dispatch: one task running a body of no-op instructions, against
// a plain loop calling the same handler through a function pointer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "archive/file_service.h"
#include "platform/platform.h"
#include "script/commands.h"
#include "script/kbn_writer.h"
#include "script/runtime.h"
#include "script/script_set.h"
#include "script/tasks.h"
#include "core/engine_state.h"

namespace {

// The body is 1000 no-op instructions plus one rewind instruction, so each pass runs 1001
// instructions; both rate counters multiply iterations by kBodyLength + 1.
constexpr int kBodyLength = 1000;
// Millions of instructions per second, set by RateReporter; zero means not measured, and main
// prints the ratio only when both are positive.
double g_dispatch_rate = 0;
double g_reference_rate = 0;

int nop() { return 0; }
// Bound to command 1, the last instruction: sets the current task's program counter back to 0 so
// the next pass starts the body again, and returns 1 rather than nop's 0.
int rewind_and_yield() {
    kv::set_task_pc(*kv::interpreter().current, 0);
    return 1;
}

void BM_Dispatch(benchmark::State& state) {
    kv::reset_engine_state();
    kv::platform::Options o;
    o.backend = kv::platform::Backend::Headless;
    o.virtual_clock = true;
    std::string err;
    auto plat = kv::platform::create(o, err);
    kv::engine().os = plat.get();
    auto dir = std::filesystem::temp_directory_path() / "kavrin-dispatch-bench";
    // Points the work folder at the same directory the script set is written to below, with a
    // trailing slash.
    kv::file_sources().workFolder = dir.string() + "/";
    kv::kbn::ScriptSetTables tables;
    // Two command entries, one per command number used by the instructions and the bindings (0 and
    // 1).
    tables.commands.resize(2);
    tables.scripts.push_back({"bench.txt", 0, {}});
    // Each of these instructions names command 0, bound to nop.
    for (int i = 0; i < kBodyLength; ++i) tables.scripts[0].instructions.push_back(kv::kbn::Instruction{0, 0, {}, 1});
    tables.scripts[0].instructions.push_back(kv::kbn::Instruction{1, 0, {}, 2});
    tables.labels.push_back({"SYSTEM_START", 0, 0, 0, 0});
    kv::kbn::write_script_set_to(tables, dir.string());
    kv::CommandBinding b[] = {{0, nop}, {1, rewind_and_yield}};
    kv::add_command_bindings(b, 2);
    kv::create_task_tree();
    if (!kv::load_compiled_script_set()) {
        state.SkipWithError("script set did not load");
        return;
    }
    for (auto _ : state) {
        ++kv::script_runtime().interpreterPasses;
        kv::run_root_pass();
    }
    // For example 2000 iterations give 2,002,000 instructions, 2.002 million; kIsRate divides that
    // by the elapsed seconds.
    double instructions = static_cast<double>(state.iterations()) * (kBodyLength + 1);
    state.counters["Minstr_per_s"] = benchmark::Counter(instructions / 1e6, benchmark::Counter::kIsRate);
    kv::destroy_task_tree();
    kv::reset_script_set();
    // Cleared before plat goes out of scope, so the engine keeps no pointer to the destroyed
    // platform.
    kv::engine().os = nullptr;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Dispatch);

void BM_ReferenceLoop(benchmark::State& state) {
    // The same 1001 calls as one dispatch pass, but through a flat array of function pointers.
    kv::CommandHandler handlers[kBodyLength + 1];
    for (auto& h : handlers) h = nop;
    benchmark::DoNotOptimize(handlers);
    for (auto _ : state) {
        int r = 0;
        for (int i = 0; i <= kBodyLength; ++i) {
            kv::CommandHandler h = handlers[i];
            // Hiding each pointer keeps the compiler from seeing that every entry is nop and
            // inlining or folding the calls away.
            benchmark::DoNotOptimize(h);
            // OR-ing the results gives the loop an output that must be produced.
            r |= h();
        }
        benchmark::DoNotOptimize(r);
    }
    double instructions = static_cast<double>(state.iterations()) * (kBodyLength + 1);
    state.counters["Minstr_per_s"] = benchmark::Counter(instructions / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReferenceLoop);

// Keeps the two rates so the ratio can be printed after the run.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Instructions per iteration over nanoseconds per iteration, in millions per second;
            // processor time, so that other programs on a busy machine do not enter the ratio.
            double ns = r.GetAdjustedCPUTime();
            // Runs with no measured time are skipped, avoiding a division by zero.
            if (ns <= 0) continue;
            // Times here are in nanoseconds, the default unit: 2002 ns per iteration gives 1001 /
            // 2002 * 1e3 = 500 million instructions per second.
            double rate = (kBodyLength + 1) / ns * 1e3;
            // With --benchmark_repetitions the medians are taken; they come after the runs.
            const std::string name = r.benchmark_name();
            // Only the plain run and the median count; the median, reported after the runs,
            // overwrites the plain value, and mean or stddev rows are ignored.
            if (name == "BM_Dispatch" || name == "BM_Dispatch_median") g_dispatch_rate = rate;
            if (name == "BM_ReferenceLoop" || name == "BM_ReferenceLoop_median") g_reference_rate = rate;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (g_reference_rate > 0 && g_dispatch_rate > 0) {
        std::printf("dispatch: %.1f million instructions/s, plain function-pointer loop: %.1f, ratio %.2f "
                    "(goal: at least 0.9)\n",
                    g_dispatch_rate, g_reference_rate, g_dispatch_rate / g_reference_rate);
    }
    return 0;
}
