#pragma once
// What the engine's own process has used, for --figures (POSIX).
#include <cstdint>

namespace kv::platform {

// What this process has used so far: its peak resident memory (the kernel's high-water
// mark) in bytes, and the milliseconds since it started (the kernel's start time, kept to
// a hundredth of a second, so the figure is up to 10 ms too large). Zeros when they
// cannot be read.
struct ProcessFigures {
    std::uint64_t peak_resident = 0;
    double ms_since_start = 0;
};
ProcessFigures process_figures();

}  // namespace kv::platform
