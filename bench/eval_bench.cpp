// Cost of evaluating a typical compiled expression, a * 3 + b[2] - 7 with an
// integer variable and an element of an integer array, placed as the code of a
// loaded script body (as commands evaluate their arguments), against a plain
// C++ function computing the same thing and against Lua 5.4 running the same
// expression. All are timed in the same run; the counters give evaluations per
// second, nanoseconds per evaluation and the ratios; the line printed at the
// end gives the ratio to Lua with its goal. Times are this thread's processor time.
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "script/eval.h"
#include "script/variables.h"
#include "core/engine_state.h"

namespace {

// This thread's processor time in nanoseconds: the three timings below use it, so that
// other programs running on a busy machine do not enter the ratios.
double thread_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

void add(std::vector<std::uint8_t>& code, char op, std::initializer_list<std::uint8_t> operand) {
    code.push_back(static_cast<std::uint8_t>(op));
    code.push_back(static_cast<std::uint8_t>(operand.size()));
    code.push_back(0);
    code.insert(code.end(), operand.begin(), operand.end());
}

// a (1000) * 3 + b (1001) [2] - 7, as the script compiler lays it out.
std::vector<std::uint8_t> typical_expression() {
    std::vector<std::uint8_t> code;
    add(code, 'H', {' ', 0xE8, 0x03});
    add(code, 'B', {3});
    add(code, '*', {});
    add(code, 'V', {' ', 0xE9, 0x03});
    add(code, 'B', {2});
    add(code, ')', {});
    add(code, '+', {});
    add(code, 'B', {7});
    add(code, '-', {});
    return code;
}

[[gnu::noinline]] std::int64_t native(const std::int64_t* a, const std::int64_t* b) { return *a * 3 + b[2] - 7; }

double native_ns_per_call() {
    std::int64_t a = 5;
    std::int64_t b[4] = {10, 20, 30, 40};
    constexpr int kCalls = 20000000;
    const double start = thread_ns();
    for (int k = 0; k < kCalls; ++k) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(native(&a, b));
    }
    const double spent = thread_ns() - start;
    return spent / kCalls;
}

// The same expression in Lua 5.4: a local, an element of a table, four operations, in a loop.
double lua_ns_per_iteration() {
    lua_State* L = luaL_newstate();
    if (L == nullptr) return 0;
    luaL_openlibs(L);
    const char* chunk =
        "local n = ...\n"
        "local a = 5\n"
        "local b = {10, 20, 30, 40}\n"
        "local r = 0\n"
        "for i = 1, n do r = a * 3 + b[3] - 7 end\n"
        "return r\n";
    constexpr lua_Integer kIterations = 20000000;
    double ns = 0;
    if (luaL_loadstring(L, chunk) == LUA_OK) {
        lua_pushinteger(L, kIterations);
        const double start = thread_ns();
        if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_tointeger(L, -1) == 38) {
            const double spent = thread_ns() - start;
            ns = spent / static_cast<double>(kIterations);
        }
    }
    lua_close(L);
    return ns;
}

// The ratio to Lua of every run with its iterations; the median of the full-length runs
// (one per repetition) is printed.
struct LuaRatio {
    benchmark::IterationCount iterations;
    double ratio;
};
std::vector<LuaRatio> g_lua_ratios;

void BM_EvaluateTypicalExpression(benchmark::State& state) {
    kv::reset_engine_state();
    kv::create_variable_store(1100);
    kv::fill_integer(1000, 5);
    kv::variable_record(1001)->dimensionCount = 1;
    kv::variable_record(1001)->dimensions[0] = 4;
    kv::fill_integer(1001, 0);
    for (int k = 0; k < 4; ++k) kv::store_number(1001, k, 10 * (k + 1));
    const std::vector<std::uint8_t> code = typical_expression();
    const auto length = static_cast<std::uint32_t>(code.size());
    const kv::CodePlace place{kv::new_code_body(), 0};
    if (kv::evaluate_integer(code.data(), length, place) != 38) state.SkipWithError("wrong result");

    const double native_ns = native_ns_per_call();
    const double lua_ns = lua_ns_per_iteration();
    const double start = thread_ns();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv::evaluate_integer(code.data(), length, place));
    }
    const double spent = thread_ns() - start;
    const double eval_ns = spent / static_cast<double>(state.iterations());
    state.counters["evals_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["eval_ns"] = eval_ns;
    state.counters["native_ns"] = native_ns;
    state.counters["ratio_to_native"] = eval_ns / native_ns;
    state.counters["lua_ns"] = lua_ns;
    state.counters["ratio_to_lua"] = lua_ns > 0 ? eval_ns / lua_ns : 0;
    if (lua_ns > 0) g_lua_ratios.push_back({state.iterations(), eval_ns / lua_ns});
}
BENCHMARK(BM_EvaluateTypicalExpression);

// Dispatch cost alone: 1 + 2 + ... with range(0) additions (2 operators each).
void BM_EvaluateConstantArithmetic(benchmark::State& state) {
    std::vector<std::uint8_t> code;
    add(code, 'B', {1});
    for (std::int64_t k = 0; k < state.range(0); ++k) {
        add(code, 'B', {static_cast<std::uint8_t>(k + 2)});
        add(code, '+', {});
    }
    const auto length = static_cast<std::uint32_t>(code.size());
    const kv::CodePlace place{kv::new_code_body(), 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv::evaluate_integer(code.data(), length, place));
    }
    state.counters["evals_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EvaluateConstantArithmetic)->Arg(0)->Arg(4)->Arg(32);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::IterationCount most = 0;
    for (const LuaRatio& r : g_lua_ratios) most = std::max(most, r.iterations);
    std::vector<double> ratios;
    for (const LuaRatio& r : g_lua_ratios) {
        if (r.iterations == most) ratios.push_back(r.ratio);
    }
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        std::printf("typical expression: %.2fx Lua 5.4's time (processor time, median of %zu runs; goal: at most "
                    "0.8x)\n",
                    ratios[ratios.size() / 2], ratios.size());
    }
    return 0;
}
