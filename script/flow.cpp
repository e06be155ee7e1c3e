/*
 * Runs the script flow commands: jumps, subroutine calls and returns, conditional blocks, repeat
 * loops, waits and a few queries about labels, scripts and program end. Each command works on the
 * current task and instruction from interpreter(), reads either the raw argument records of that
 * instruction or the decoded arguments, and moves the task with set_task_pc or set_task_position.
 * Block, repeat and call records are kept per depth in the task; a begin or call fills the record
 * that later test, exit, break, restart, next, end and return commands read to leave or reenter
 * the construct. Commands return 0 to go on, -1 after a reported error or after setting a wait,
 * and 1 when the task or the program ends.
 */
#include "script/flow.h"

#include <algorithm>
#include <cstring>

#include "script/decode.h"
#include "script/eval.h"
#include "script/script_set.h"
#include "script/tasks.h"
#include "script/variables.h"
#include "core/engine_state.h"
#include "core/errors.h"

namespace kv {

namespace {

ScriptTask& task() { return *interpreter().current; }
std::uint32_t here() { return interpreter().currentInstruction; }

// Block, repeat and call records are made when a depth is first used and kept.
BlockRecord& block(ScriptTask& t, int index) {
    // The index is the depth; a record is made on first use and reused by later constructs at that
    // depth, so fields not set again keep their old values.
    auto& p = t.blocks[static_cast<std::size_t>(index)];
    if (!p) p = std::make_unique<BlockRecord>();
    return *p;
}
RepeatRecord& repeat(ScriptTask& t, int index) {
    auto& p = t.repeats[static_cast<std::size_t>(index)];
    if (!p) p = std::make_unique<RepeatRecord>();
    return *p;
}
CallFrame& frame(ScriptTask& t, int index) {
    auto& p = t.calls[static_cast<std::size_t>(index)];
    if (!p) p = std::make_unique<CallFrame>();
    return *p;
}

// Argument j of the current instruction lives at firstArg[k] + j in the body's records; null when
// the instruction has no more than j arguments, which callers treat as absent or damaged.
const ArgRecord* record(int j) {
    const ScriptTask& t = task();
    std::uint32_t k = here();
    if (static_cast<std::uint32_t>(j) >= t.body->argCounts[k]) return nullptr;
    return &t.body->records[t.body->firstArg[k] + static_cast<std::uint32_t>(j)];
}

const std::uint8_t* code_of(const ArgRecord& r) { return task().body->pool.data() + r.offset; }
// Identifies the code by the body's number and its offset in the body's pool.
CodePlace place_of(const ArgRecord& r) { return {task().body->codeBody, r.offset}; }

// Evaluates a condition or count record with its own evaluator kind.
bool eval_record(const ArgRecord& r, std::int64_t& out) {
    bool ok = true;
    out = evaluate_integer_kind(r.kind, code_of(r), r.length, ok, place_of(r));
    // Success is read from evaluation_succeeded(), not from ok.
    return evaluation_succeeded();
}

int depth_error(Slot slot) {
    reportScriptErrorf(101600, 1, {command_name(slot), 64});
    return -1;
}

int missing_block(Slot slot, Slot opener) {
    reportScriptErrorf(101300, 1, {command_name(slot), command_name(slot), command_name(opener)});
    return -1;
}

int damaged_instruction() {
    reportScriptErrorf(kErrorDamagedScriptFile, 1, {script_file_name(task().scriptNumber)});
    return -1;
}

// Moves the task to a label's position: its static depths (relative to the
// caller's depths inside a subroutine), its instruction and its script.
int go_to_label(std::int32_t index) {
    // Inside a subroutine, label depths count from the caller's saved depths: a label at block
    // depth 1 reached from a call made at depth 2 sets depth 3. Both sums are checked against
    // kMaxDepth before being stored in the task's narrow fields.
    ScriptTask& t = task();
    const LabelRecord& l = script_set().labels[static_cast<std::size_t>(index)];
    int blocks = l.blockDepth;
    int repeats = l.repeatDepth;
    if (t.callDepth > 0) {
        const CallFrame& f = frame(t, t.callDepth - 1);
        blocks += f.savedBlockDepth;
        repeats += f.savedRepeatDepth;
    }
    if (blocks >= kMaxDepth) return depth_error(Slot::BlockBegin);
    if (repeats >= kMaxDepth) return depth_error(Slot::RepeatBegin);
    t.blockDepth = static_cast<std::int8_t>(blocks);
    t.repeatDepth = static_cast<std::int8_t>(repeats);
    if (l.script != t.scriptNumber) {
        // Another script needs set_task_position, which can fail; the same script needs only the
        // program counter.
        if (!set_task_position(t, l.script, l.target)) return -1;
    } else {
        set_task_pc(t, l.target);
    }
    return 0;
}

std::int32_t lookup_or_report(const char* name, std::size_t length) {
    std::int32_t idx = find_label(name, length);
    if (idx < 0) reportScriptErrorf(108180, 1, {std::string_view(name, length)});
    return idx;
}

// Stores a number into an output argument, as an integer or a real as the variable wants.
void store_result(int position, std::int64_t v) {
    VariableTarget d = argument_target(position);
    store_number(d.id, d.element, v);
}

// The counts of a call's or return's parameter word: integers in bits 3-7, texts in
// bits 9-13, reals in bits 0-2 (times 4) and 14-15. A frame holds 16 of a kind.
void take_counts(std::uint16_t word, std::uint8_t& ints, std::uint8_t& reals, std::uint8_t& texts) {
    // A frame holds 16 values of each kind, so larger counts are cut to 16. Example: word 0x0611
    // gives 2 integers, 3 texts and 4 reals (1 times 4 plus 0); low bits 7 alone would give 28
    // reals, cut to 16.
    auto clamp = [](unsigned n) { return static_cast<std::uint8_t>(n > 16 ? 16 : n); };
    ints = clamp((word >> 3) & 31u);
    texts = clamp((word >> 9) & 31u);
    reals = clamp((word & 7u) * 4u + ((word >> 14) & 3u));
}

// Copies the 16 integer, real and text values given at the 16 positions from the first
// of each kind; absent ones become 0 or the empty text with their flag cleared.
bool take_values(ValueSet<std::int64_t>& ints, ValueSet<double>& reals, ValueSet<std::string>& texts, int int_first,
                 int real_first, int text_first) {
    // All 16 positions of each kind are read whatever the counts say. Reals are evaluated from
    // their raw code, and a failed evaluation stops the copy with the earlier entries already
    // written.
    for (int i = 0; i < 16; ++i) {
        auto s = static_cast<std::size_t>(i);
        bool gi = argument_given(int_first + i);
        ints.present[s] = gi;
        ints.values[s] = gi ? argument_int(int_first + i) : 0;
        bool gr = argument_given(real_first + i);
        reals.present[s] = gr;
        double rv = 0.0;
        if (gr) {
            std::uint32_t len = 0;
            const std::uint8_t* code = argument_raw(real_first + i, len);
            rv = evaluate_real(code, len, argument_place(real_first + i));
            if (!evaluation_succeeded()) return false;
        }
        reals.values[s] = rv;
        bool gt = argument_given(text_first + i);
        texts.present[s] = gt;
        texts.values[s].assign(gt ? argument_text(text_first + i) : "", gt ? argument_text_length(text_first + i) : 0);
    }
    return true;
}

// n levels for break, restart and next: their Levels argument, default 1.
static_assert(arg::BlockBreak::Levels == arg::BlockRestart::Levels &&
              arg::BlockBreak::Levels == arg::RepeatBreak::Levels &&
              arg::BlockBreak::Levels == arg::RepeatNext::Levels);
// One argument position serves all four commands, as the assertion above requires.
std::int64_t levels() { return argument_given(arg::BlockBreak::Levels) ? argument_int(arg::BlockBreak::Levels) : 1; }

}  // namespace

int cmd_jump() {
    const ArgRecord* r = record(arg::Jump::Label);
    if (r == nullptr) {
        reportScriptErrorf(108180, 1, {""});
        return -1;
    }
    std::int32_t idx;
    // A length with any of its top four bits set holds an already resolved label index in its low
    // 28 bits, checked against the label count; otherwise the record is code that evaluates to the
    // label's name.
    if ((r->length & 0xF0000000u) != 0) {
        idx = static_cast<std::int32_t>(r->length & 0x0FFFFFFFu);
        if (static_cast<std::size_t>(idx) >= script_set().labels.size()) return damaged_instruction();
    } else {
        // The static buffer is reused on each call and holds the name only until the lookup.
        static char name[kEvalTextSize];
        std::uint32_t len = evaluate_text(name, code_of(*r), r->length, place_of(*r));
        if (!evaluation_succeeded()) return -1;
        idx = lookup_or_report(name, len);
        if (idx < 0) return -1;
    }
    return go_to_label(idx);
}

int cmd_call() {
    namespace pos = arg::Call;
    ScriptTask& t = task();
    int c = t.callDepth;
    // The callee's frame at c + 1 must stay below kMaxDepth.
    if (c >= kMaxDepth - 1) return depth_error(Slot::Call);
    const ArgRecord* label_record = record(pos::Label);
    // The resolved label index is taken from the raw record before the arguments are decoded; 0
    // means the label is looked up by its name.
    std::uint16_t resolved = label_record != nullptr && label_record->argId == 0 ? label_record->word2() : 0;
    if (decode_call_arguments(Slot::Call) != 0) return -1;
    CallFrame& callee = frame(t, c + 1);
    take_counts(t.body->paramWords[here()], callee.receivedInts.count, callee.receivedReals.count,
                callee.receivedTexts.count);
    // More than one argument means values follow the label; without them the counts are still set
    // but the value sets keep what they held.
    if (t.body->argCounts[here()] > 1 && !take_values(callee.receivedInts, callee.receivedReals, callee.receivedTexts,
                                                      pos::Int1, pos::Real1, pos::Text1))
        return -1;
    std::int32_t idx = resolved != 0 ? resolved : -1;
    if (idx >= 0 && static_cast<std::size_t>(idx) >= script_set().labels.size()) return damaged_instruction();
    if (idx < 0) {
        idx = lookup_or_report(argument_text(pos::Label), argument_text_length(pos::Label));
        if (idx < 0) return -1;
    }
    CallFrame& caller = frame(t, c);
    // The caller's frame keeps where to come back (the next instruction and its script), the line
    // of the call and the depths that go_to_label adds to label depths inside the subroutine.
    caller.returnIndex = here() + 1;
    caller.returnScript = t.scriptNumber;
    caller.callLine = t.body->lines[here()];
    caller.savedBlockDepth = static_cast<std::uint8_t>(t.blockDepth);
    caller.savedRepeatDepth = static_cast<std::uint8_t>(t.repeatDepth);
    // The call depth is raised before the move to the label.
    t.callDepth = static_cast<std::int8_t>(c + 1);
    const LabelRecord& l = script_set().labels[static_cast<std::size_t>(idx)];
    if (l.script != t.scriptNumber) return set_task_position(t, l.script, l.target) ? 0 : -1;
    set_task_pc(t, l.target);
    return 0;
}

int cmd_return() {
    namespace pos = arg::Return;
    ScriptTask& t = task();
    int c = t.callDepth;
    // At depth 0 a system task reports a return without a call; any other task frees its node and
    // returns 1.
    if (c <= 0) {
        if (t.systemFlag != 0) return missing_block(Slot::Return, Slot::Call);
        // Any other task ends here; the pass goes on with the next task.
        free_node(interpreter().currentNode);
        return 1;
    }
    if (decode_call_arguments(Slot::Return) != 0) return -1;
    // Returned values go to the caller's frame, the same one that holds the return position; a
    // return has no label, so any argument means values.
    CallFrame& f = frame(t, c - 1);
    take_counts(t.body->paramWords[here()], f.returnedInts.count, f.returnedReals.count, f.returnedTexts.count);
    if (t.body->argCounts[here()] > 0 &&
        !take_values(f.returnedInts, f.returnedReals, f.returnedTexts, pos::Int1, pos::Real1, pos::Text1))
        return -1;
    t.callDepth = static_cast<std::int8_t>(c - 1);
    if (f.returnScript != t.scriptNumber) return set_task_position(t, f.returnScript, f.returnIndex) ? 0 : -1;
    set_task_pc(t, f.returnIndex);
    return 0;
}

int cmd_block_begin() {
    namespace pos = arg::BlockBegin;
    ScriptTask& t = task();
    const ArgRecord* cond = record(pos::Condition);
    const ArgRecord* alt = record(pos::Else);
    const ArgRecord* end = record(pos::End);
    // All three records are required; the Else and End records carry instruction indexes in their
    // length fields.
    if (cond == nullptr || alt == nullptr || end == nullptr) return damaged_instruction();
    int d = t.blockDepth;
    // The new depth d + 1 must stay below kMaxDepth.
    if (d + 1 >= kMaxDepth) return depth_error(Slot::BlockBegin);
    BlockRecord& b = block(t, d);
    b.head = here();
    b.end = end->length;
    // Break and restart restore this repeat depth, dropping loops opened inside the block.
    b.savedRepeatDepth = static_cast<std::uint8_t>(t.repeatDepth);
    // The depth is raised before the condition is evaluated, so the block is open whichever branch
    // runs.
    t.blockDepth = static_cast<std::int8_t>(d + 1);
    std::int64_t v = 0;
    if (!eval_record(*cond, v)) return -1;
    // False jumps to the else branch, or to the end when the Else index is 0; true falls through.
    if (v == 0) set_task_pc(t, alt->length != 0 ? alt->length : end->length);
    return 0;
}

int cmd_block_test() {
    ScriptTask& t = task();
    if (t.blockDepth <= 0) return missing_block(Slot::BlockTest, Slot::BlockBegin);
    const ArgRecord* cond = record(arg::BlockTest::Condition);
    // Without a condition record the test always goes on into the code after it.
    if (cond == nullptr) return 0;
    std::int64_t v = 0;
    if (!eval_record(*cond, v)) return -1;
    if (v != 0) return 0;
    const ArgRecord* alt = record(arg::BlockTest::Else);
    // A false test jumps to its own else target or, without one, to the innermost block's end.
    set_task_pc(t, alt != nullptr && alt->length != 0 ? alt->length : block(t, t.blockDepth - 1).end);
    return 0;
}

int cmd_block_exit() {
    ScriptTask& t = task();
    if (t.blockDepth <= 0) return missing_block(Slot::BlockExit, Slot::BlockBegin);
    // The depth is left unchanged, so the instruction at the end index runs with this block still
    // open.
    set_task_pc(t, block(t, t.blockDepth - 1).end);
    return 0;
}

int cmd_block_break() {
    if (decode_arguments(Slot::BlockBreak) != 0) return -1;
    ScriptTask& t = task();
    std::int64_t n = levels();
    // Zero or negative levels do nothing; more levels than open blocks is an error.
    if (n <= 0) return 0;
    int d = t.blockDepth;
    if (n > d) return missing_block(Slot::BlockBreak, Slot::BlockBegin);
    // Example: depth 3 and 2 levels give target 1, the record of the second block opened; depth
    // becomes 2 so that block is still open when its end runs.
    int target = d - static_cast<int>(n);  // entry of block d-n+1
    BlockRecord& b = block(t, target);
    t.blockDepth = static_cast<std::int8_t>(target + 1);
    t.repeatDepth = static_cast<std::int8_t>(b.savedRepeatDepth);
    set_task_pc(t, b.end);
    return 0;
}

int cmd_block_restart() {
    if (decode_arguments(Slot::BlockRestart) != 0) return -1;
    ScriptTask& t = task();
    std::int64_t n = levels();
    if (n <= 0) return 0;
    int d = t.blockDepth;
    if (n > d) return missing_block(Slot::BlockRestart, Slot::BlockBegin);
    int target = d - static_cast<int>(n);
    BlockRecord& b = block(t, target);
    t.repeatDepth = static_cast<std::int8_t>(b.savedRepeatDepth);
    // The block is closed and control goes back to its begin, which reopens it and evaluates its
    // condition again.
    t.blockDepth = static_cast<std::int8_t>(target);
    set_task_pc(t, b.head);
    return 0;
}

int cmd_block_end() {
    ScriptTask& t = task();
    if (t.blockDepth <= 0) return missing_block(Slot::BlockEnd, Slot::BlockBegin);
    t.blockDepth = static_cast<std::int8_t>(t.blockDepth - 1);
    // Clearing end on close leaves no stale target at this depth.
    block(t, t.blockDepth).end = 0;
    return 0;
}

int cmd_repeat_begin() {
    ScriptTask& t = task();
    const ArgRecord* count = record(arg::RepeatBegin::Count);
    const ArgRecord* end = record(arg::RepeatBegin::End);
    if (count == nullptr || end == nullptr) return damaged_instruction();
    int r = t.repeatDepth;
    if (r + 1 >= kMaxDepth) return depth_error(Slot::RepeatBegin);
    std::int64_t n = 0;
    // The count is evaluated before anything changes, so a failed evaluation leaves the loop depth
    // as it was.
    if (!eval_record(*count, n)) return -1;
    RepeatRecord& rec = repeat(t, r);
    rec.body = here() + 1;
    rec.savedBlockDepth = static_cast<std::uint8_t>(t.blockDepth);
    rec.end = end->length;
    // The counter starts at 1 for the first pass. A count of 0 skips to the end with the loop
    // open, where 0 >= 0 closes it; -1 repeats without end; a count below -1 runs the body once.
    rec.counter = 1;
    rec.count = n;
    t.repeatDepth = static_cast<std::int8_t>(r + 1);
    if (n == 0) {
        rec.counter = 0;
        rec.count = 0;
        set_task_pc(t, rec.end);
    }
    return 0;
}

int cmd_repeat_end() {
    ScriptTask& t = task();
    int r = t.repeatDepth;
    if (r <= 0) {
        reportScriptError(108120, 1);
        return -1;
    }
    RepeatRecord& rec = repeat(t, r - 1);
    // Example: count 3 runs passes with counter 1, 2 and 3; the third end finds 3 >= 3 and closes
    // the loop.
    if (rec.count != -1 && rec.counter >= rec.count) {
        t.repeatDepth = static_cast<std::int8_t>(r - 1);
        rec.counter = 0;
        rec.count = 0;
        rec.body = 0;
        return 0;
    }
    ++rec.counter;
    set_task_pc(t, rec.body);
    // The block depth goes back to its value at the loop's begin, dropping blocks left open inside
    // the body.
    t.blockDepth = static_cast<std::int8_t>(rec.savedBlockDepth);
    return 0;
}

namespace {

// Break and next both leave the target loop open and jump to its end, so the end instruction
// decides. Break zeroes counter and count, so 0 >= 0 closes the loop even for count -1; next keeps
// them, so the end counts the pass and loops or closes. Example: depth 2 and 1 level give target
// 1, the innermost loop.
int leave_repeats(Slot slot, bool keep_counter) {
    if (decode_arguments(slot) != 0) return -1;
    ScriptTask& t = task();
    std::int64_t n = levels();
    if (n <= 0) return 0;
    int r = t.repeatDepth;
    if (n > r) return missing_block(slot, Slot::RepeatBegin);
    int target = r - static_cast<int>(n);
    RepeatRecord& rec = repeat(t, target);
    t.repeatDepth = static_cast<std::int8_t>(target + 1);
    if (!keep_counter) {
        rec.counter = 0;
        rec.count = 0;
    }
    set_task_pc(t, rec.end);
    t.blockDepth = static_cast<std::int8_t>(rec.savedBlockDepth);
    return 0;
}

}  // namespace

int cmd_repeat_break() { return leave_repeats(Slot::RepeatBreak, false); }
int cmd_repeat_next() { return leave_repeats(Slot::RepeatNext, true); }

int cmd_wait() {
    namespace pos = arg::Wait;
    if (decode_arguments(Slot::Wait) != 0) return -1;
    ScriptTask& t = task();
    // A nonzero frame count wins over milliseconds; either wait returns -1.
    if (argument_given(pos::Frames) && argument_int(pos::Frames) != 0) {
        t.waitFrames = static_cast<std::uint32_t>(argument_int(pos::Frames));
        return -1;
    }
    if (argument_given(pos::Ms) && argument_int(pos::Ms) != 0) {
        // Deadlines are compared by their wrapping difference with the clock, which
        // reaches half the clock's range (about 24 days).
        const std::int64_t ms = std::clamp<std::int64_t>(argument_int(pos::Ms), 0, 0x7FFFFFFF);
        // The sum wraps within 32 bits, as the clock does.
        std::uint32_t deadline = engine().os->clock->now_ms() + static_cast<std::uint32_t>(ms);
        t.waitDeadline = deadline != 0 ? deadline : 1;  // 0 means "no deadline"
        return -1;
    }
    return 0;
}

int cmd_label_exists() {
    namespace pos = arg::LabelExists;
    if (decode_arguments(Slot::LabelExists) != 0) return -1;
    // Without the Request argument nothing is stored.
    if (!argument_given(pos::Request)) return 0;
    const std::int32_t found = find_label(argument_text(pos::Label), argument_text_length(pos::Label));
    store_result(pos::Result, found >= 0 ? 1 : 0);
    return 0;
}

int cmd_script_info() {
    namespace pos = arg::ScriptInfo;
    if (decode_arguments(Slot::ScriptInfo) != 0) return -1;
    const CompiledScriptSet& s = script_set();
    auto scripts = static_cast<std::int64_t>(s.scripts.size());
    VariableTarget dest = argument_target(pos::Result);
    // Only the first given of Count, Value, FileName and Emote is answered; script numbers count
    // from 1, and a number out of range gives 0 or the empty name.
    if (argument_given(pos::Count)) {
        store_number(dest.id, dest.element, scripts);
    } else if (argument_given(pos::Value)) {
        std::int64_t n = argument_given(pos::Script) ? argument_int(pos::Script) : 0;
        std::int64_t v = n >= 1 && n <= scripts ? s.scriptValues[static_cast<std::size_t>(n - 1)] : 0;
        store_number(dest.id, dest.element, v);
    } else if (argument_given(pos::FileName)) {
        std::int64_t n = argument_given(pos::Script) ? argument_int(pos::Script) : 0;
        std::string name = n >= 1 && n <= scripts ? s.scripts[static_cast<std::size_t>(n - 1)].name : std::string();
        store_text(dest.id, dest.element, name.c_str());
    } else if (argument_given(pos::Emote)) {
        store_number(dest.id, dest.element, 0);  // the animated-character driver is not active
    }
    return 0;
}

int cmd_end_program() {
    if (decode_arguments(Slot::EndProgram) != 0) return -1;
    EngineState& e = engine();
    if (argument_given(arg::EndProgram::Restart))
        e.relaunchOnExit = (argument_int(arg::EndProgram::Restart) & 0xFF) != 0;
    request_normal_end();
    return 1;
}

}  // namespace kv
