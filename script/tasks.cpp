#include "script/tasks.h"

#include <cassert>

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
        raise_dispatch_attention();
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

void set_scripts_paused(bool paused) {
    script_runtime().paused = paused;
    raise_dispatch_attention();
}

void set_run_while_inactive(bool run) {
    script_runtime().runWhileInactive = run;
    raise_dispatch_attention();
}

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
    raise_dispatch_attention();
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
    raise_dispatch_attention();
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
            if (g_interp.current != nullptr) set_task_pc(*g_interp.current, g_interp.currentInstruction);
            return 1;
        }
        if (!script_runtime().paused) break;
        e.os->clock->sleep_ms(10);
    }
    const ScriptTask* t = g_interp.current;
    return t->body->handlers[1][g_interp.currentInstruction]();
}

int ran_past_end() {
    if (g_interp.current != nullptr) set_task_pc(*g_interp.current, g_interp.currentInstruction);
    return 0;
}

namespace {

// Lowers the attention flag before the loop reads the task and the quit flag again, so
// that whatever raises it from then on is seen. A read-modify-write: when it takes the
// raise of another thread (a quit request raises its own flag first, then this one with
// release), what that thread wrote before is visible to the reads that follow; when it
// comes first, that raise stays for the next test.
void lower_attention(std::atomic<std::uint8_t>& attention) {
    if (attention.load(std::memory_order_relaxed) != 0) attention.exchange(0, std::memory_order_acq_rel);
}

const CommandHandler* handlers_to_take(const ScriptBody& body, const ScriptRuntime& runtime) {
    return (runtime.runWhileInactive || !runtime.paused) ? body.handlers[1].data() : body.handlers[0].data();
}

// Runs one task until a handler yields, the task ends or the engine quits.
//
// Between two commands the loop tests one thing: the handler's result together with the
// engine's attention flag. Everything a command (or another thread, or a signal) can do
// that the loop must see raises that flag: a quit request, a jump or any other move of
// the counter (set_task_pc), another body (set_task_position), the task's end, a change
// of the pause. Only then does the loop read the task again; otherwise the next
// instruction is the following one, kept in a register, with the same body and handlers.
// Both handler arrays end with ran_past_end, so falling off the last instruction needs
// no test of its own either.
template <bool kDebug>
void dispatch(ScriptTask* t) {
    EngineState& e = engine();
    std::atomic<std::uint8_t>& attention = e.dispatchAttention;
    const ScriptRuntime& runtime = script_runtime();
    const ScriptBody* body = t->body;
    if (body == nullptr) return;
    lower_attention(attention);
    std::uint32_t count = body->instructionCount;
    const CommandHandler* handlers = handlers_to_take(*body, runtime);
    std::uint32_t p = t->pc;
    std::uint8_t result = 0;
    bool run = e.quitRequested.load(std::memory_order_relaxed) == 0;
    while (run) {
        if (p >= count) [[unlikely]] {
            // Compiled scripts never run off their end; a damaged one stops here.
            g_interp.currentInstruction = count > 0 ? count - 1 : 0;
            reportScriptErrorf(kErrorRanPastEnd, 1, {std::string(script_file_name(t->scriptNumber))});
            break;
        }
        // The commands that follow one another without a jump run here.
        for (;;) {
            const std::uint32_t next = p + 1;
            t->pc = next;
            g_interp.currentInstruction = p;
            result = static_cast<std::uint8_t>(handlers[p]());
            if constexpr (kDebug) {
                if ((++g_interp.debugInstructions & 1023) == 0) check_corners();
            }
            if ((result | attention.load(std::memory_order_relaxed)) != 0) [[unlikely]] break;
            // What the flag stands for: the task, its body, its counter and the handlers
            // to take are still those of the last look.
            assert(g_interp.current == t && t->body == body && t->pc == next &&
                   handlers == handlers_to_take(*body, runtime));
            p = next;
        }
        // Something happened (or the handler yielded): look at the task again.
        lower_attention(attention);
        if (g_interp.current != t) return;  // the task ended itself
        if (t->body != body) {
            body = t->body;
            if (body == nullptr) break;
            count = body->instructionCount;
        }
        handlers = handlers_to_take(*body, runtime);
        p = t->pc;
        run = result == 0 && e.quitRequested.load(std::memory_order_relaxed) == 0;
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
