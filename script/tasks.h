#pragma once
// Script tasks and the scheduler. Tasks are the payloads of a named node tree;
// every frame the scheduler runs each enabled, non-waiting task until one of
// its commands yields.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/engine_state.h"
#include "core/node_tree.h"
#include "script/script_set.h"
#include "script/text_buffer.h"

namespace kv {

struct BlockRecord {
    std::uint8_t savedRepeatDepth = 0;
    std::uint32_t head = 0;
    std::uint32_t end = 0;
};

struct RepeatRecord {
    std::uint8_t savedBlockDepth = 0;
    std::uint32_t body = 0;
    std::uint32_t end = 0;
    std::int64_t counter = 0;
    std::int64_t count = 0;
};

template <typename T>
struct ValueSet {
    std::array<T, 16> values{};
    std::uint8_t count = 0;
    std::array<bool, 16> present{};
};

struct CallFrame {
    std::uint8_t savedBlockDepth = 0;
    std::uint8_t savedRepeatDepth = 0;
    std::uint32_t returnIndex = 0;
    std::uint16_t returnScript = 0;
    std::uint32_t callLine = 0;
    ValueSet<std::int64_t> receivedInts;
    ValueSet<double> receivedReals;
    ValueSet<std::string> receivedTexts;
    ValueSet<std::int64_t> returnedInts;
    ValueSet<double> returnedReals;
    ValueSet<std::string> returnedTexts;
};

constexpr int kMaxDepth = 64;

struct ScriptTask {
    std::uint64_t lastPass = 0;
    std::uint8_t systemFlag = 0;
    std::uint8_t textResetFlag = 0;
    std::uint32_t textUnit[2]{};
    std::uint8_t enableA = 1;
    std::uint8_t enableB = 1;
    std::uint32_t waitFrames = 0;
    std::uint32_t waitDeadline = 0;
    // The next instruction. Moved only through set_task_pc and set_task_position: the
    // dispatch loop keeps the counter in a register and reads it back only when told.
    std::uint32_t pc = 0;
    // The current body and its per-instruction arrays.
    const ScriptBody* body = nullptr;
    std::uint16_t scriptNumber = 0;
    std::int8_t blockDepth = 0;
    std::array<std::unique_ptr<BlockRecord>, kMaxDepth> blocks;
    std::int8_t callDepth = 0;
    std::array<std::unique_ptr<CallFrame>, kMaxDepth> calls;
    std::int8_t repeatDepth = 0;
    std::array<std::unique_ptr<RepeatRecord>, kMaxDepth> repeats;
    std::array<std::int64_t, 16> paramInts{};
    std::array<double, 16> paramReals{};
    std::array<std::string, 16> paramTexts{};
};

// Interpreter state shared by the scheduler, the command handlers and the error reporter.
struct Interpreter {
    NamedNode* root = nullptr;      // task tree root
    ScriptTask* current = nullptr;  // the task whose instructions run now; null between tasks
    NamedNode* currentNode = nullptr;
    std::uint32_t currentInstruction = 0;
    std::uint8_t lastResult = 0;
    std::uint64_t debugInstructions = 0;
    std::uint8_t cornerFlags = 0;
    // A frame limit the scripts overran (milliseconds), set from the watching thread;
    // 0 when none is pending. See interrupt_runaway_frame.
    std::atomic<std::uint32_t> overrunLimitMs{0};
};
Interpreter& interpreter();

// Our own code: the scripts of one frame ran longer than the frame limit without a wait.
constexpr ErrorCode kErrorFrameOverrun = 105090;
// Asks the scripts to stop, from any thread: the dispatch loop leaves at its next
// instruction and reports kErrorFrameOverrun with that instruction's position.
void interrupt_runaway_frame(std::uint32_t limit_ms);
// Reports an overrun that the dispatch loop did not see (it had just left); returns
// true when there was one.
bool report_pending_overrun();

// Services the scheduler needs from the rest of the engine.
struct InterpreterHooks {
    void (*update_pause)() = nullptr;      // leave the pause when the window is active again
    bool (*pump_messages)() = nullptr;     // false once the quit message arrived
    void (*clear_text_buffer)() = reset_text_buffer;  // a task with its text reset flag is about to run
};
InterpreterHooks& interpreter_hooks();

// Creates the task root with its group node and the task "SYSTEM" (priority 100 each).
bool create_task_tree();
void destroy_task_tree();

// A plain task node below the root, with its records. Nullptr on failure (reported).
NamedNode* create_task(const std::string& path, std::int64_t priority);
// A group node: not executed itself; the scheduler descends into its children.
NamedNode* create_task_group(const std::string& path, std::int64_t priority);
ScriptTask* task_of(NamedNode* node);
NamedNode* find_task(const std::string& path);

// Points a task at an instruction of a script, loading the body when needed.
bool set_task_position(ScriptTask& task, std::uint16_t script, std::uint32_t pc);
// Points a task at another instruction of its body (a jump, a call, a return, a command
// that yields to run again). Tells the dispatch loop, which takes the following
// instruction otherwise.
inline void set_task_pc(ScriptTask& task, std::uint32_t pc) {
    task.pc = pc;
    raise_dispatch_attention();
}
bool start_system_task(const LabelRecord& label);

// One pass over a group's tasks; returns 0.
int run_task_pass(NamedNode* group);
// The frame loop's entry: a pass over the root; returns the quit flag.
int run_root_pass();

void request_rerun(std::int64_t key);

// Handler array 0: waits out the engine's pause, then runs the instruction.
int pause_aware_dispatch();
// The entry after a body's last instruction in both handler arrays: a task that ran into
// it is put back on it, and the dispatch loop reports that it ran past the end.
int ran_past_end();

}  // namespace kv
