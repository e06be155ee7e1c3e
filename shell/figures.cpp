// --figures: what a run cost, printed for the tests and benchmarks that follow the
// engine's start-up time and memory.
#include <cstdio>

#include "platform/process_figures.h"
#include "shell/spine_internal.h"

namespace kv::spine {
namespace {

bool g_on = false;
bool g_presented = false;

}  // namespace

void set_run_figures(bool on) {
    g_on = on;
    g_presented = false;
}

void note_frame_presented() {
    if (!g_on || g_presented) return;
    g_presented = true;
    std::printf("kavrin: first frame presented %.0f ms after the process started\n",
                platform::process_figures().ms_since_start);
    std::fflush(stdout);
}

void print_peak_memory() {
    if (!g_on) return;
    std::printf("kavrin: peak resident memory %.1f MB\n",
                static_cast<double>(platform::process_figures().peak_resident) / (1024.0 * 1024.0));
    std::fflush(stdout);
}

}  // namespace kv::spine
