#include "script/tasks.h"

#include "core/engine_state.h"
#include "core/errors.h"
#include "core/process.h"
#include "core/title_config.h"
#include "script/runtime.h"

namespace kv {

namespace {

Interpreter g_interp;
InterpreterHooks g_hooks;

void free_task_payload(NamedNode* node) {
    auto* task = static_cast<ScriptTask*>(node->payload);
    if (task == g_interp.current) {
        // The running task ended itself: the dispatch loop must not touch it again.
        g_interp.current = nullptr;
        g_interp.currentNode = nullptr;
    }
    delete task;
    node->payload = nullptr;
}

ScriptTask* new_task() {
    auto* t = new ScriptTask();
    t->blocks[0] = std::make_unique<BlockRecord>();
    t->calls[0] = std::make_unique<CallFrame>();
    t->repeats[0] = std::make_unique<RepeatRecord>();
    return t;
}

NamedNode* attach(NamedNode* node) {
    if (node == nullptr) return nullptr;
    node->payload = new_task();
    node->freePayload = free_task_payload;
    return node;
}

ScriptPosition script_position() {
    ScriptPosition pos;
    const ScriptTask* t = g_interp.current;
    if (t == nullptr || t->body == nullptr || script_set().scripts.empty()) return pos;
    pos.valid = true;
    pos.file = std::string(script_file_name(t->scriptNumber));
    std::uint32_t i = g_interp.currentInstruction;
    pos.line = i < t->body->lines.size() ? static_cast<int>(t->body->lines[i]) : 1;
    return pos;
}

// Debug mode: moving the mouse through all four screen corners offers to stop a
// script that never yields. Sampled every 1024 instructions.
void check_corners() {
    EngineState& e = engine();
    int x = 0, y = 0;
    e.os->windows->cursor_position(x, y);
    int w = process().desktopWidth, h = process().desktopHeight;
    std::uint8_t& f = g_interp.cornerFlags;
    if (x <= 8 && y <= 8) f |= 1;
    else if (x <= 8 && y >= h - 9) f |= 2;
    else if (x >= w - 9 && y <= 8) f |= 4;
    else if (x >= w - 9 && y >= h - 9) f |= 8;
    if (f != 15) return;
    f = 0;
    platform::Answer a = e.os->dialogs->message_box(
        "[デバッグ機能]", "マウスによる画面四隅への移動を検出しました。\n\n強制的に終了します。よろしいですか？",
        platform::Buttons::YesNo);
    if (a == platform::Answer::Yes) {
        request_normal_end();  // the player chose to end the run
    }
}

}  // namespace

ScriptRuntime& script_runtime() {
    static EngineRecord<ScriptRuntime> record;
    return *record;
}

Interpreter& interpreter() { return g_interp; }
InterpreterHooks& interpreter_hooks() { return g_hooks; }

bool create_task_tree() {
    destroy_task_tree();
    g_interp.root = create_root();
    set_script_position_provider(script_position);
    NamedNode* group = attach(create_node(g_interp.root, "", true, 100));
    NamedNode* system = attach(create_node(g_interp.root, "SYSTEM", false, 100));
    if (group == nullptr || system == nullptr) return false;
    task_of(system)->systemFlag = 1;
    return true;
}

void destroy_task_tree() {
    if (g_interp.root != nullptr) {
        free_node(g_interp.root);
        g_interp.root = nullptr;
    }
    g_interp.current = nullptr;
    g_interp.currentNode = nullptr;
}

ScriptTask* task_of(NamedNode* node) { return node != nullptr ? static_cast<ScriptTask*>(node->payload) : nullptr; }

NamedNode* create_task(const std::string& path, std::int64_t priority) {
    if (g_interp.root == nullptr) return nullptr;
    return attach(create_node(g_interp.root, path, false, priority));
}

NamedNode* create_task_group(const std::string& path, std::int64_t priority) {
    if (g_interp.root == nullptr) return nullptr;
    return attach(create_node(g_interp.root, path, true, priority));
}

NamedNode* find_task(const std::string& path) {
    if (g_interp.root == nullptr) return nullptr;
    return find_node(g_interp.root, path, PathKind::Plain);
}

bool set_task_position(ScriptTask& task, std::uint16_t script, std::uint32_t pc) {
    if (load_script_body(script) == 0) return false;
    task.scriptNumber = script;
    task.body = script_set().bodies[script].get();
    task.pc = pc;
    return true;
}

bool start_system_task(const LabelRecord& label) {
    ScriptTask* t = task_of(find_task("SYSTEM"));
    if (t == nullptr) return false;
    t->blockDepth = static_cast<std::int8_t>(label.blockDepth & 63);
    t->repeatDepth = static_cast<std::int8_t>(label.repeatDepth & 63);
    return set_task_position(*t, label.script, label.target);
}

void request_rerun(std::int64_t key) {
    script_runtime().rerunRequested = 1;
    if (key != 0) script_runtime().rerunKey = key;
}

int pause_aware_dispatch() {
    EngineState& e = engine();
    while (script_runtime().paused) {
        if (g_hooks.update_pause != nullptr) g_hooks.update_pause();
        if (g_hooks.pump_messages != nullptr && !g_hooks.pump_messages()) e.running = false;
        if (!e.running || e.quitRequested) {
            // Yield without executing: the instruction runs again when the task resumes.
            if (g_interp.current != nullptr) g_interp.current->pc = g_interp.currentInstruction;
            return 1;
        }
        if (!script_runtime().paused) break;
        e.os->clock->sleep_ms(10);
    }
    const ScriptTask* t = g_interp.current;
    return t->body->handlers[1][g_interp.currentInstruction]();
}

namespace {

// The counter a jumping handler wrote. Out of line on purpose: the dispatch loop then
// cannot fold "the following instruction" and "the counter in the task" into one load.
[[gnu::noinline]] std::uint32_t jump_target(const ScriptTask* t) { return t->pc; }

// Runs one task until a handler yields, the task ends or the engine quits.
// The body's arrays are kept in locals and fetched again only when a handler
// moved the task to another body.
template <bool kDebug>
void dispatch(ScriptTask* t) {
    EngineState& e = engine();
    const ScriptRuntime& runtime = script_runtime();
    const ScriptBody* body = t->body;
    if (body == nullptr) return;
    const CommandHandler* active = body->handlers[1].data();
    const CommandHandler* waiting = body->handlers[0].data();
    std::uint32_t count = body->instructionCount;
    std::uint8_t result = 0;
    // The next instruction is taken to be the following one, from a register; the
    // program counter in the task is only compared with it. A jump (a handler that
    // wrote another counter) is the rare, mispredicted case, so the memory round trip
    // through the task stays off the path from one instruction to the next.
    std::uint32_t p = t->pc;
    while (result == 0 && !e.quitRequested.load(std::memory_order_relaxed)) {
        if (p >= count) [[unlikely]] {
            // Compiled scripts never run off their end; a damaged one stops here.
            g_interp.currentInstruction = count > 0 ? count - 1 : 0;
            reportScriptErrorf(kErrorRanPastEnd, 1, {std::string(script_file_name(t->scriptNumber))});
            break;
        }
        const std::uint32_t next = p + 1;
        t->pc = next;
        g_interp.currentInstruction = p;
        const CommandHandler* handlers = (runtime.runWhileInactive || !runtime.paused) ? active : waiting;
        result = static_cast<std::uint8_t>(handlers[p]());
        if (g_interp.current != t) [[unlikely]] return;  // the task ended itself
        if (t->body != body) [[unlikely]] {
            body = t->body;
            if (body == nullptr) break;
            active = body->handlers[1].data();
            waiting = body->handlers[0].data();
            count = body->instructionCount;
        }
        if (t->pc != next) [[unlikely]] p = jump_target(t);
        else p = next;
        if constexpr (kDebug) {
            if ((++g_interp.debugInstructions & 1023) == 0) check_corners();
        }
    }
    g_interp.lastResult = result;
    if (g_interp.overrunLimitMs.load(std::memory_order_relaxed) != 0) [[unlikely]] report_pending_overrun();
}

}  // namespace

void interrupt_runaway_frame(std::uint32_t limit_ms) {
    g_interp.overrunLimitMs.store(limit_ms == 0 ? 1 : limit_ms);
    request_quit();
}

bool report_pending_overrun() {
    std::uint32_t limit = g_interp.overrunLimitMs.exchange(0);
    if (limit == 0) return false;
    reportScriptErrorf(kErrorFrameOverrun, 1, {limit});
    return true;
}

int run_task_pass(NamedNode* group) {
    ScriptRuntime& runtime = script_runtime();
    const TitleConfig& config = title_config();
    EngineState& e = engine();
    int n = group->childCount;
    for (int i = n; i >= 1; --i) {
        NamedNode* child = child_at(group, i);
        if (child == nullptr) continue;
        ScriptTask* t = task_of(child);
        if (t == nullptr) continue;
        if (runtime.rerunRequested == 0 && runtime.rerunKey != 0) {
            if (child->priority > runtime.rerunKey) continue;
            runtime.rerunKey = 0;
        }
        if ((t->enableA & t->enableB) == 0) continue;
        if (child->isSet) {
            run_task_pass(child);
            continue;
        }
        g_interp.current = t;
        g_interp.currentNode = child;
        t->lastPass = runtime.interpreterPasses;
        if (t->textResetFlag != 0) {
            t->textResetFlag = 0;
            if (g_hooks.clear_text_buffer != nullptr) g_hooks.clear_text_buffer();
        }
        if (t->waitFrames != 0) --t->waitFrames;
        // The millisecond clock wraps: the deadline has come once it is not ahead of now.
        if (t->waitDeadline != 0 && static_cast<std::int32_t>(e.os->clock->now_ms() - t->waitDeadline) >= 0)
            t->waitDeadline = 0;
        if (t->waitFrames != 0 || t->waitDeadline != 0) continue;
        g_interp.lastResult = 0;
        if (e.quitRequested) continue;
        if (config.debugMode) dispatch<true>(t);
        else dispatch<false>(t);
        // Between tasks (and after the pass) no instruction runs: reports made then
        // (composition, the frame loop) carry no script position.
        g_interp.current = nullptr;
        g_interp.currentNode = nullptr;
    }
    g_interp.current = nullptr;
    g_interp.currentNode = nullptr;
    return 0;
}

int run_root_pass() {
    if (g_interp.root == nullptr) return 0;
    run_task_pass(g_interp.root);
    return engine().quitRequested;
}

}  // namespace kv
