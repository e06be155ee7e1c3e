#pragma once
// What the script runtime keeps between frames: the inactivity pause the shell's
// input step sets, the key of the script files, and the interpreter passes the
// frame step repeats while a command asks for one more.
#include <atomic>
#include <cstdint>

namespace kv {

struct ScriptRuntime {
    // The two flags that choose the handlers a running task takes; written only through
    // set_scripts_paused and set_run_while_inactive, which tell the dispatch loop.
    bool paused = false;                 // the window lost the focus (set by the shell's input step)
    bool runWhileInactive = true;        // scripts keep running while paused
    std::uint32_t scriptKey = 0x6B76726E;  // the key of the script files (--script-key)
    std::atomic<std::uint64_t> rerunRequested{0};  // the two 32-bit words read as one value
    std::int64_t rerunKey = 0;           // rerun only tasks of at most this priority (0 = all)
    std::uint64_t interpreterPasses = 0;
};

ScriptRuntime& script_runtime();

void set_scripts_paused(bool paused);
void set_run_while_inactive(bool run);

}  // namespace kv
