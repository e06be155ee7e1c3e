#pragma once
// What several benchmark programs share: the memory bound that composition is measured
// against, a console reporter that keeps each benchmark's time for the ratios printed at the
// end, and running the engine's programs as a player would.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "graphics/pixel/pixel_ops.h"

extern char** environ;

namespace kv::bench {

// ---- the bandwidth bound: d += s on every byte ---------------------------------------------
#if defined(__x86_64__)
__attribute__((target("avx2"))) inline void add_bytes_avx2(std::uint8_t* d, const std::uint8_t* s, std::size_t n) {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_add_epi8(x, y));
    }
    for (; i < n; ++i) d[i] = static_cast<std::uint8_t>(d[i] + s[i]);
}
#endif

// One pass that reads both buffers and writes one, as cheaply as the machine allows: the
// least any composition of the same bytes can cost.
inline void add_bytes(std::uint8_t* d, const std::uint8_t* s, std::size_t n) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (pixel::cpu_features().avx2) {
        add_bytes_avx2(d, s, n);
        return;
    }
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_add_epi8(x, y));
    }
#endif
    for (; i < n; ++i) d[i] = static_cast<std::uint8_t>(d[i] + s[i]);
}

// Keeps each benchmark's processor time per iteration so that the ratios can be printed at the
// end; with repetitions the mean wins over the single runs.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const bool mean = r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean";
            if (mean || (r.run_type == Run::RT_Iteration && meanSeen.count(r.run_name.function_name) == 0))
                times[r.run_name.function_name] = r.GetAdjustedCPUTime();
            if (mean) meanSeen[r.run_name.function_name] = true;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, bool> meanSeen;
};

// Runs a program to its end with its output thrown away; its exit status, or -1.
inline int run_quietly(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace kv::bench
