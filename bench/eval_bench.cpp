// Cost of evaluating a typical compiled expression, a * 3 + b[2] - 7 with an
// integer variable and an element of an integer array, against a plain C++
// function computing the same thing. Both are timed in the same run; the
// counters give evaluations per second, nanoseconds per evaluation and the
// ratio evaluator / native.
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <chrono>
#include <cstdint>
#include <vector>

#include "script/eval.h"
#include "script/variables.h"
#include "core/engine_state.h"

namespace {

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
    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kCalls; ++k) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(native(&a, b));
    }
    std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / kCalls;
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
        auto start = std::chrono::steady_clock::now();
        if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_tointeger(L, -1) == 38) {
            std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
            ns = spent.count() / static_cast<double>(kIterations);
        }
    }
    lua_close(L);
    return ns;
}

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
    if (kv::evaluate_integer(code.data(), length) != 38) state.SkipWithError("wrong result");

    const double native_ns = native_ns_per_call();
    const double lua_ns = lua_ns_per_iteration();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv::evaluate_integer(code.data(), length));
    }
    std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    const double eval_ns = spent.count() / static_cast<double>(state.iterations());
    state.counters["evals_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["eval_ns"] = eval_ns;
    state.counters["native_ns"] = native_ns;
    state.counters["ratio_to_native"] = eval_ns / native_ns;
    state.counters["lua_ns"] = lua_ns;
    state.counters["ratio_to_lua"] = lua_ns > 0 ? eval_ns / lua_ns : 0;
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
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv::evaluate_integer(code.data(), length));
    }
    state.counters["evals_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EvaluateConstantArithmetic)->Arg(0)->Arg(4)->Arg(32);

}  // namespace

BENCHMARK_MAIN();
