// Task commands and text commands. Task names are paths of the task tree,
// resolved from its root (the task tree's base path is always empty); a name
// ending in "/" names a group, which these commands do not take.
#include "script/task_commands.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/sjis.h"
#include "script/decode.h"
#include "script/eval.h"
#include "script/script_set.h"
#include "script/system_values.h"
#include "script/text_buffer.h"
#include "script/variables.h"

namespace kv {

namespace {

// Leading bytes of every task-state text; restore_task_state compares them byte for byte before it
// reads any letters.
constexpr char kSignature[8] = {1, 2, 3, 4, 5, 6, 7, 8};
// The longest script name taken from a task-state text: a longer name is cut to this many bytes
// before the lookup, so it can match only a script whose whole name is those bytes.
constexpr std::size_t kMaxStateScriptName = 262;

// ---- task names ----------------------------------------------------------------

struct TaskName {
    bool ok = false;
    std::string path;
};

// Resolves a task name; a group name is 101293 (command name, name).
TaskName resolve_task_name(Slot slot, std::string_view name) {
    TaskName r;
    ResolvedPath p = resolve_path(name, "", false);
    // A path error gives a not-ok result and reports nothing more here.
    if (p.kind == PathKind::Error) return r;
    // A name that resolves to a group is refused with the command's name and the given name, not
    // the resolved path.
    if (p.kind == PathKind::Set) {
        reportScriptErrorf(kErrorTaskGroupName, 1, {command_name(slot), name});
        return r;
    }
    r.ok = true;
    r.path = std::move(p.path);
    return r;
}

int no_such_task(Slot slot, std::string_view path) {
    reportScriptErrorf(kErrorNoSuchTask, 1, {command_name(slot), path});
    // Returns -1 so a command handler can return the call directly.
    return -1;
}

std::uint32_t line_of(const ScriptTask& t, std::uint32_t index) {
    // Gives 0 when the task has no body or the index is past its line table, so callers need no
    // test of their own.
    if (t.body == nullptr || index >= t.body->lines.size()) return 0;
    return t.body->lines[index];
}

// ---- task-state text -------------------------------------------------------------

void put_byte(std::string& s, std::uint8_t b) {
    // Each nibble becomes one of the letters 'a'..'p', high nibble first; for example, 0x3C is
    // written as "dm".
    s += static_cast<char>('a' + (b >> 4));
    s += static_cast<char>('a' + (b & 15));
}
void put_word(std::string& s, std::uint32_t w) {
    // Eight letters, most significant nibble first; for example, 0x12 is written as "aaaaaabc".
    for (int shift = 28; shift >= 0; shift -= 4) s += static_cast<char>('a' + ((w >> shift) & 15));
}

// Reads letters; any byte outside 'a'..'p' or the end of the text fails.
struct LetterReader {
    std::string_view text;
    std::size_t pos = 0;
    bool ok = true;
    // Once ok is false it stays false, and every later read returns 0. A caller can therefore read
    // several fields and test ok once afterwards.
    std::uint32_t nibbles(int count) {
        std::uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            if (pos >= text.size()) {
                ok = false;
                return 0;
            }
            // A byte below 'a' gives a negative d. The check marks the failure, and d & 15 still
            // keeps v within the nibble.
            const int d = static_cast<unsigned char>(text[pos++]) - 'a';
            if (d < 0 || d > 15) ok = false;
            v = (v << 4) | static_cast<std::uint32_t>(d & 15);
        }
        return ok ? v : 0;
    }
    std::uint8_t byte() { return static_cast<std::uint8_t>(nibbles(2)); }
    std::uint32_t word() { return nibbles(8); }
};

// Holds only the four call-frame fields that the state text carries. They are copied field by
// field into the task's CallFrame records, so other frame fields are never overwritten.
struct SavedCall {
    std::uint8_t savedBlockDepth = 0;
    std::uint8_t savedRepeatDepth = 0;
    std::uint32_t returnIndex = 0;
    std::uint16_t returnScript = 0;
};

bool bad_state() {
    // Returns false so restore_task_state can return the call directly.
    reportScriptError(kErrorBadTaskState, 1);
    return false;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    // Lengths are compared first, so the lowered copies are built only for names of equal size.
    return a.size() == b.size() && sjis::lower_ascii(a) == sjis::lower_ascii(b);
}

template <typename R>
R& record_at(std::array<std::unique_ptr<R>, kMaxDepth>& records, std::size_t i) {
    // Records are allocated the first time a depth is used. This lets a restore fill levels deeper
    // than any the task has reached before.
    if (!records[i]) records[i] = std::make_unique<R>();
    return *records[i];
}

// ---- text commands -----------------------------------------------------------------

int buffer_full() {
    reportScriptError(kErrorTextBufferFull, 1);
    return -1;
}

}  // namespace

// Values are cast to unsigned for add, subtract, multiply and negate, so an overflow wraps instead
// of being undefined.
std::int64_t combine_task_priority(std::int64_t base, std::uint8_t op, std::int64_t value) {
    auto u = [](std::int64_t x) { return static_cast<std::uint64_t>(x); };
    // Any operator other than 1 to 4 simply takes the value.
    std::int64_t r = value;
    switch (op) {
        case 1: r = static_cast<std::int64_t>(u(base) + u(value)); break;
        case 2: r = static_cast<std::int64_t>(u(base) - u(value)); break;
        case 3: r = static_cast<std::int64_t>(u(base) * u(value)); break;
        case 4:
            // A divisor of 0 keeps the base. A divisor of -1 negates through unsigned arithmetic,
            // so INT64_MIN / -1 is never computed.
            if (value == 0) r = base;
            else if (value == -1) r = static_cast<std::int64_t>(0 - u(base));
            else r = base / value;
            break;
        default: break;
    }
    // Only subtract, multiply and divide are clamped. Add is not, so base 0 plus value -5 gives
    // -5, while base 5 minus 9 gives -4 and then 1.
    if (op >= 2 && op <= 4 && r < 1) r = 1;
    // Only the low 32 bits are kept, sign-extended. For example, 0 + 4294967295 gives -1, and
    // 4294967301 under an unknown operator gives 5.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(r)));
}

std::string task_state_text(const ScriptTask& t) {
    std::string s(kSignature, sizeof kSignature);
    // A depth outside 0..kMaxDepth-1 is written as 0 with no records, so the text never indexes
    // past the record arrays.
    const int blocks = t.blockDepth >= 0 && t.blockDepth < kMaxDepth ? t.blockDepth : 0;
    const int calls = t.callDepth >= 0 && t.callDepth < kMaxDepth ? t.callDepth : 0;
    const int repeats = t.repeatDepth >= 0 && t.repeatDepth < kMaxDepth ? t.repeatDepth : 0;
    put_byte(s, static_cast<std::uint8_t>(blocks));
    for (int d = 0; d < blocks; ++d) {
        const BlockRecord* b = t.blocks[static_cast<std::size_t>(d)].get();
        // A level with no allocated record is written as zeros, so the layout of the text stays
        // fixed.
        put_byte(s, b != nullptr ? b->savedRepeatDepth : 0);
        put_word(s, b != nullptr ? b->head : 0);
        put_word(s, b != nullptr ? b->end : 0);
    }
    put_byte(s, static_cast<std::uint8_t>(calls));
    for (int c = 0; c < calls; ++c) {
        const CallFrame* f = t.calls[static_cast<std::size_t>(c)].get();
        put_byte(s, f != nullptr ? f->savedBlockDepth : 0);
        put_byte(s, f != nullptr ? f->savedRepeatDepth : 0);
        put_word(s, f != nullptr ? f->returnIndex : 0);
        put_word(s, f != nullptr ? f->returnScript : 0);
    }
    put_byte(s, static_cast<std::uint8_t>(repeats));
    for (int r = 0; r < repeats; ++r) {
        const RepeatRecord* p = t.repeats[static_cast<std::size_t>(r)].get();
        put_byte(s, p != nullptr ? p->savedBlockDepth : 0);
        put_word(s, p != nullptr ? p->body : 0);
        put_word(s, p != nullptr ? p->end : 0);
        put_word(s, p != nullptr ? static_cast<std::uint32_t>(p->counter) : 0);
        put_word(s, p != nullptr ? static_cast<std::uint32_t>(p->count) : 0);
    }
    put_word(s, t.textUnit[0]);
    put_word(s, t.pc);
    // The name follows its length word as raw bytes, not letters. This is why the restore reads it
    // with substr instead of through the LetterReader.
    std::string_view name = script_set().scripts.empty() ? std::string_view() : script_file_name(t.scriptNumber);
    put_word(s, static_cast<std::uint32_t>(name.size()));
    s += name;
    return s;
}

bool restore_task_state(ScriptTask& t, std::string_view text, int slot) {
    if (text.size() < sizeof kSignature || std::memcmp(text.data(), kSignature, sizeof kSignature) != 0)
        return bad_state();
    // Reading starts right after the signature.
    LetterReader in{text, sizeof kSignature};
    // Everything is read and checked before the task changes.
    const int blocks = in.byte();
    // Block records are read before the call count is tested. A failed read inside them leaves
    // in.ok false, so this test catches it too.
    if (!in.ok || blocks >= kMaxDepth) return bad_state();
    std::vector<BlockRecord> b(static_cast<std::size_t>(blocks));
    for (BlockRecord& r : b) {
        r.savedRepeatDepth = in.byte();
        r.head = in.word();
        r.end = in.word();
    }
    const int calls = in.byte();
    if (!in.ok || calls >= kMaxDepth) return bad_state();
    const std::size_t scripts = script_set().scripts.size();
    std::vector<SavedCall> c(static_cast<std::size_t>(calls));
    for (SavedCall& f : c) {
        f.savedBlockDepth = in.byte();
        f.savedRepeatDepth = in.byte();
        f.returnIndex = in.word();
        const std::uint32_t script = in.word();
        // The script index must fit 16 bits and name a loaded script. With an empty script list,
        // every call frame fails this test.
        if (script > 0xFFFF || script >= scripts) return bad_state();
        f.returnScript = static_cast<std::uint16_t>(script);
    }
    const int repeats = in.byte();
    if (!in.ok || repeats >= kMaxDepth) return bad_state();
    std::vector<RepeatRecord> r(static_cast<std::size_t>(repeats));
    for (RepeatRecord& p : r) {
        p.savedBlockDepth = in.byte();
        p.body = in.word();
        p.end = in.word();
        p.counter = static_cast<std::int32_t>(in.word());
        p.count = static_cast<std::int32_t>(in.word());
    }
    const std::uint32_t textUnit = in.word();
    const std::uint32_t pc = in.word();
    const std::uint32_t length = in.word();
    // in.pos never passes the end of the text, so the subtraction cannot wrap. The length may not
    // claim more bytes than remain.
    if (!in.ok || length > text.size() - in.pos) return bad_state();
    std::string_view name = text.substr(in.pos, std::min<std::size_t>(length, kMaxStateScriptName));
    std::size_t number = 0;
    while (number < scripts && !same_ignoring_case(script_set().scripts[number].name, name)) ++number;
    if (number >= scripts) {
        reportScriptErrorf(kErrorTaskStateScript, 1, {command_name(slot), name});
        return false;
    }

    const auto script = static_cast<std::uint16_t>(number);
    // The body is reloaded only when the script changes or the task has none. A failure here
    // returns before any depth or record of the task changes.
    if (script != t.scriptNumber || t.body == nullptr) {
        if (!set_task_position(t, script, pc)) return false;
    }
    // The counter is set in both paths, so the same script keeps its body but moves to the saved
    // pc.
    set_task_pc(t, pc);
    t.textUnit[0] = textUnit;
    t.blockDepth = static_cast<std::int8_t>(blocks);
    // Block and repeat records are copied whole. Call frames get only the four saved fields, so a
    // frame's callLine (read by the query) keeps its earlier value.
    for (std::size_t i = 0; i < b.size(); ++i) record_at(t.blocks, i) = b[i];
    t.callDepth = static_cast<std::int8_t>(calls);
    for (std::size_t i = 0; i < c.size(); ++i) {
        CallFrame& f = record_at(t.calls, i);
        f.savedBlockDepth = c[i].savedBlockDepth;
        f.savedRepeatDepth = c[i].savedRepeatDepth;
        f.returnIndex = c[i].returnIndex;
        f.returnScript = c[i].returnScript;
    }
    t.repeatDepth = static_cast<std::int8_t>(repeats);
    for (std::size_t i = 0; i < r.size(); ++i) record_at(t.repeats, i) = r[i];
    return true;
}

int cmd_task_set() {
    namespace pos = arg::TaskSet;
    if (decode_arguments(Slot::TaskSet) != 0) return -1;
    Interpreter& in = interpreter();
    // With no name, or an empty one, the command works on the running task.
    NamedNode* node = in.currentNode;
    std::string path;
    if (argument_given(pos::Name) && argument_text_length(pos::Name) > 0) {
        TaskName n = resolve_task_name(Slot::TaskSet,
                                       std::string_view(argument_text(pos::Name), argument_text_length(pos::Name)));
        if (!n.ok) return -1;
        path = std::move(n.path);
        node = find_task(path);
    }
    ScriptTask* t = task_of(node);

    const bool run_now = argument_given(pos::RunNow);
    // When RunNow is given, the Priority argument becomes the rerun key at the end instead of a
    // priority.
    const bool set_priority = argument_given(pos::Priority) && !run_now;
    std::int64_t priority = 1;
    if (set_priority) {
        // The base is the node's priority cut to 32 bits. Without a task it is 1, so a task
        // created below starts from 1 combined with the value.
        const std::int64_t base = t != nullptr ? static_cast<std::int32_t>(node->priority) : 1;
        priority = combine_task_priority(base, argument_operator(pos::Priority), argument_int(pos::Priority));
        // The priority changes here, before the label is looked up. An unknown label later still
        // leaves the new priority in place.
        if (node != nullptr) relink_node(node, priority);
    }
    // A missing task is an error only without Label; with Label it is created below.
    if (node == nullptr && !argument_given(pos::Label)) return no_such_task(Slot::TaskSet, path);

    if (argument_given(pos::Label)) {
        const char* label = argument_text(pos::Label);
        const std::int32_t idx = find_label(label, argument_text_length(pos::Label));
        if (idx < 0) {
            reportScriptErrorf(kErrorUnknownLabel, 1, {std::string_view(label, argument_text_length(pos::Label))});
            return -1;
        }
        if (node == nullptr) {
            node = create_task(path, priority);
            t = task_of(node);
            if (t == nullptr) return -1;
        }
        // A node that exists but carries no task payload is left alone.
        if (t == nullptr) return 0;
        const LabelRecord& l = script_set().labels[static_cast<std::size_t>(idx)];
        if (!set_task_position(*t, l.script, l.target)) return -1;
        // All parameters are cleared first, so those not given in this call never keep values from
        // an earlier start.
        t->paramInts.fill(0);
        t->paramReals.fill(0.0);
        for (std::string& s : t->paramTexts) s.clear();
        // Int1..Int10 and Real1..Real10 are consecutive argument positions. Real parameters are
        // read as integers and converted.
        for (int i = 0; i < 10; ++i) {
            if (argument_given(pos::Int1 + i)) t->paramInts[static_cast<std::size_t>(i)] = argument_int(pos::Int1 + i);
            if (argument_given(pos::Real1 + i))
                t->paramReals[static_cast<std::size_t>(i)] = static_cast<double>(argument_int(pos::Real1 + i));
        }
    }
    if (t == nullptr) return 0;
    if (argument_given(pos::EnableA)) t->enableA = static_cast<std::uint8_t>(argument_int(pos::EnableA));
    if (argument_given(pos::EnableB)) t->enableB = static_cast<std::uint8_t>(argument_int(pos::EnableB));
    // State is applied after the label position, so a given state overrides where the label put
    // the task.
    if (argument_given(pos::State) &&
        !restore_task_state(*t, std::string_view(argument_text(pos::State), argument_text_length(pos::State)),
                            slot_number(Slot::TaskSet)))
        return -1;
    if (run_now) request_rerun(argument_given(pos::Priority) ? argument_int(pos::Priority) : 0);
    return 0;
}

int cmd_task_end() {
    namespace pos = arg::TaskEnd;
    if (decode_arguments(Slot::TaskEnd) != 0) return -1;
    Interpreter& in = interpreter();
    if (!argument_given(pos::Name)) {
        // With no name, the running task ends itself; a system task, or no running task, is
        // refused.
        if (in.current == nullptr || in.current->systemFlag != 0) {
            reportScriptErrorf(kErrorEndSystemTask, 1, {command_name(Slot::TaskEnd)});
            return -1;
        }
        free_node(in.currentNode);
        // Freeing the running node clears the interpreter's current task and raises the attention
        // flag. The nonzero result then stops the dispatch loop for this task.
        return -1;
    }
    TaskName n =
        resolve_task_name(Slot::TaskEnd, std::string_view(argument_text(pos::Name), argument_text_length(pos::Name)));
    if (!n.ok) return -1;
    NamedNode* node = find_task(n.path);
    const ScriptTask* t = task_of(node);
    // "SYSTEM" is refused before the existence check, so its name gives this error even when the
    // node is missing.
    if (n.path == "SYSTEM" || (t != nullptr && t->systemFlag != 0)) {
        reportScriptErrorf(kErrorEndSystemTask, 1, {command_name(Slot::TaskEnd)});
        return -1;
    }
    if (node == nullptr) return no_such_task(Slot::TaskEnd, n.path);
    const bool self = node == in.currentNode;
    free_node(node);
    // Only the running task's own end stops dispatch; ending another task lets the caller go on.
    return self ? -1 : 0;
}

int cmd_task_query() {
    namespace pos = arg::TaskQuery;
    if (decode_arguments(Slot::TaskQuery) != 0) return -1;
    // Without a result variable, nothing is evaluated after decoding, not even the name.
    if (!argument_given(pos::Result)) return 0;  // no destination: nothing to answer
    Interpreter& in = interpreter();
    const VariableTarget d = argument_target(pos::Result);
    NamedNode* node = in.currentNode;
    if (argument_given(pos::Name) && argument_text_length(pos::Name) > 0) {
        TaskName n = resolve_task_name(Slot::TaskQuery,
                                       std::string_view(argument_text(pos::Name), argument_text_length(pos::Name)));
        if (!n.ok) return -1;
        node = find_task(n.path);
    }
    const ScriptTask* t = task_of(node);
    // A missing task, or a node without one, stores 0; the Exists selector relies on this.
    if (t == nullptr) return store_result_zero(d.id, d.element) ? 0 : -1;

    const bool is_current = t == in.current;
    // The line of the task's last executed instruction (for the running task: this one).
    const std::uint32_t last = is_current ? in.currentInstruction : (t->pc > 0 ? t->pc - 1 : 0);
    // The frame at index 0 records where the first open call came from. Without calls, the task's
    // own script and line are used.
    const CallFrame* outer = t->callDepth > 0 ? t->calls[0].get() : nullptr;
    const std::uint16_t outer_script = outer != nullptr ? outer->returnScript : t->scriptNumber;
    const std::int64_t outer_line = outer != nullptr ? outer->callLine : line_of(*t, last);
    const bool text_dest = result_type(d.id, d.element) == kTypeText;
    auto number = [&](std::int64_t v) { return store_result_number(d.id, d.element, v) ? 0 : -1; };
    auto text = [&](std::string_view s) {
        // A text answer into a destination that is not text stores nothing and still returns 0.
        if (!text_dest) return 0;
        return store_result_text(d.id, d.element, s.data(), static_cast<std::uint32_t>(s.size())) ? 0 : -1;
    };
    auto file_name = [](std::uint16_t script) {
        return script_set().scripts.empty() ? std::string_view() : script_file_name(script);
    };

    // Selectors are tested in this order and the first one given answers, so giving two returns
    // only the earlier one.
    if (argument_given(pos::Exists)) return number(1);
    if (argument_given(pos::EnableA)) return number(t->enableA);
    if (argument_given(pos::EnableB)) return number(t->enableB);
    if (argument_given(pos::Priority)) return number(node->priority);
    if (argument_given(pos::File)) return text(file_name(t->scriptNumber));
    if (argument_given(pos::OuterFile)) return text(file_name(outer_script));
    if (argument_given(pos::Line)) return number(line_of(*t, last));
    if (argument_given(pos::OuterLine)) return number(outer_line);
    if (argument_given(pos::TextWord1)) return number(t->textUnit[0]);
    if (argument_given(pos::TextWord2)) return number(t->textUnit[1]);
    if (argument_given(pos::BlockDepth)) return number(t->blockDepth);
    if (argument_given(pos::CallDepth)) return number(t->callDepth);
    if (argument_given(pos::RepeatDepth)) return number(t->repeatDepth);
    if (argument_given(pos::Script)) return number(t->scriptNumber);
    // Unlike the others, OuterScript does not end the chain after a successful store: State is
    // still tested after it.
    if (argument_given(pos::OuterScript) && number(outer_script) != 0) return -1;
    if (argument_given(pos::State)) {
        std::string s = task_state_text(*t);
        return text(s);
    }
    return 0;
}

int cmd_text_append() {
    if (decode_arguments(Slot::TextAppend) != 0) return -1;
    if (!argument_given(arg::TextAppend::Text)) return 0;
    std::uint32_t n = 0;
    const std::uint8_t* bytes = argument_raw(arg::TextAppend::Text, n);
    // The sum is taken in 64 bits so it cannot wrap, and the text must leave the buffer short of
    // its last byte.
    if (static_cast<std::uint64_t>(text_buffer().textLength) + n >= kTextBufferSize - 1) return buffer_full();
    text_buffer_append(std::string_view(reinterpret_cast<const char*>(bytes), n), false);
    return 0;
}

int cmd_text_append_value() {
    namespace pos = arg::TextAppendValue;
    if (decode_arguments(Slot::TextAppendValue) != 0) return -1;
    if (!argument_given(pos::Value)) return 0;
    std::uint32_t length = 0;
    const std::uint8_t* code = argument_raw(pos::Value, length);
    const std::uint8_t kind = argument_kind(pos::Value);
    const CodePlace place = argument_place(pos::Value);
    // The buffer is static, shared by every call; each result is appended before the function
    // returns.
    static char value[kEvalTextSize];
    std::uint32_t n = 0;
    bool ok = true;
    if (kind == 1) {
        const std::int64_t v = evaluate_integer_kind(kind, code, length, ok, place);
        if (!evaluation_succeeded()) return -1;
        // %lld needs at most 20 characters, so no clamp is applied here.
        n = static_cast<std::uint32_t>(std::snprintf(value, sizeof value, "%lld", static_cast<long long>(v)));
    } else if (kind == 2) {
        const double v = evaluate_real_kind(kind, code, length, ok, place);
        if (!evaluation_succeeded()) return -1;
        const int w = std::snprintf(value, sizeof value, "%f", v);
        // snprintf returns the length it would have written, which can exceed the buffer for large
        // reals like 1e300. The clamp makes n match the bytes actually written.
        n = w < 0 ? 0 : std::min<std::uint32_t>(static_cast<std::uint32_t>(w), kEvalTextSize - 1);
    } else if (kind == 3) {
        n = evaluate_text_kind(kind, value, code, length, ok, place);
        if (!evaluation_succeeded()) return -1;
    } else {
        return 0;
    }
    // The room check comes before the length check, so a value that fits neither reports the full
    // buffer.
    if (static_cast<std::uint64_t>(text_buffer().textLength) + n > kTextBufferSize - 3) return buffer_full();
    if (n > 1024) {
        reportScriptError(kErrorAppendedValueTooLong, 1);
        return -1;
    }
    text_buffer_append(std::string_view(value, n), true);
    return 0;
}

int cmd_text_flush() {
    Interpreter& in = interpreter();
    ScriptTask& t = *in.current;
    std::uint32_t words[2]{};
    if (t.body != nullptr && t.body->argCounts[in.currentInstruction] > 0) {
        const ArgRecord& r = t.body->records[t.body->firstArg[in.currentInstruction]];
        // The first argument record of this instruction is packed into one word: argId, unused,
        // kind and op, shifted by 0, 8, 16 and 24 bits. An instruction without arguments leaves
        // both words 0.
        words[0] = static_cast<std::uint32_t>(r.argId) | static_cast<std::uint32_t>(r.unused) << 8 |
                   static_cast<std::uint32_t>(r.kind) << 16 | static_cast<std::uint32_t>(r.op) << 24;
        words[1] = r.length;
    }
    // textUnit[0] is what task-state text saves and the query returns as TextWord1.
    t.textUnit[0] = words[0];
    t.textUnit[1] = words[1];
    text_buffer().resetPending = true;
    text_buffer_end_unit();
    // At this task's next turn, run_task_pass clears the flag and calls the clear_text_buffer
    // hook.
    t.textResetFlag = 1;
    // The nonzero result yields, so this task runs no further instruction in the current pass.
    return -1;
}

}  // namespace kv
