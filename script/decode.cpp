/*
 * Decodes the current instruction's argument records into one shared area that the argument_*
 * accessors read afterwards. decode walks the records of the interpreter's current instruction and
 * evaluates each one by the value type its command's definition declares: 0 as an integer, 1 as a
 * text, anything else left raw for the handler. For each evaluated argument it keeps the variable
 * target the evaluator saw, then range-checks the value with the declared check code. A map from
 * argument positions to value indexes lets each accessor return a neutral value for a position the
 * instruction did not give. Each decode overwrites the last one, so a handler must read its
 * arguments before anything decodes again.
 */
#include "script/decode.h"

#include <array>
#include <memory>

#include "core/title_config.h"
#include "script/eval.h"
#include "script/script_set.h"
#include "script/tasks.h"
#include "core/engine_state.h"
#include "core/errors.h"

namespace kv {

namespace {

// One decoded argument: its record's header, its evaluated integer or text, a pointer to its bytes
// in the body's pool, and the variable the evaluation touched last.
struct DecodedValue {
    std::uint8_t position = 0;
    std::uint8_t kind = 0;
    std::uint8_t op = 0;
    std::uint32_t length = 0;
    std::uint32_t offset = 0;
    std::int64_t intValue = 0;
    std::unique_ptr<char[]> text;  // 4096 bytes, allocated on first use and kept
    std::uint32_t textLength = 0;
    const std::uint8_t* raw = nullptr;
    VariableTarget target;
};

// map holds each position's value index, with 0 meaning absent, which is why values[0] is never
// used.
struct ArgumentArea {
    std::uint32_t codeBody = 0;  // the body of the decoded instruction
    std::array<std::uint8_t, kMaxPositions> map{};
    std::array<DecodedValue, 256> values;  // value index 1..255
};

ArgumentArea g_area;

// Null for positions outside 0..kMaxPositions-1 and for positions the last decode did not fill.
const DecodedValue* value_at(int position) {
    if (position < 0 || position >= kMaxPositions) return nullptr;
    std::uint8_t i = g_area.map[static_cast<std::size_t>(position)];
    return i == 0 ? nullptr : &g_area.values[i];
}

int decode(int slot, bool call_texts) {
    // Cleared first, so positions from the previous instruction read as absent even when decode
    // returns early.
    g_area.map.fill(0);
    const Interpreter& in = interpreter();
    const ScriptTask* t = in.current;
    // With no task or body, the result is success with every argument absent.
    if (t == nullptr || t->body == nullptr) return 0;
    const ScriptBody& body = *t->body;
    g_area.codeBody = body.codeBody;
    std::uint32_t k = in.currentInstruction;
    // Value i takes record first+i-1: for example, first 10 and count 3 fill values 1..3 from
    // records 10, 11 and 12.
    std::uint32_t count = body.argCounts[k];
    std::uint32_t first = body.firstArg[k];
    const CompiledScriptSet& set = script_set();
    // Without a definition for the slot, every argument gets type 255 and check 0, so it is left
    // raw and unchecked.
    const CommandDef* def =
        slot >= 0 && static_cast<std::size_t>(slot) < set.commands.size() ? &set.commands[static_cast<std::size_t>(slot)]
                                                                           : nullptr;
    for (std::uint32_t i = 1; i <= count; ++i) {
        const ArgRecord& rec = body.records[first + i - 1];
        DecodedValue& v = g_area.values[i];
        v.position = rec.argId;
        v.kind = rec.kind;
        v.op = rec.op;
        v.length = rec.length;
        v.offset = rec.offset;
        v.raw = body.pool.data() + rec.offset;
        // Reset so that nothing from an earlier decode leaks; raw is set even for arguments left
        // unevaluated.
        v.intValue = 0;
        v.textLength = 0;
        v.target = {};
        if (rec.argId >= kMaxPositions) continue;  // the loader refuses these; never decoded
        // If two records share a position, the later one wins the map entry.
        g_area.map[rec.argId] = static_cast<std::uint8_t>(i);
        std::uint8_t type = 255;
        std::uint8_t check = 0;
        if (def != nullptr && rec.argId < def->args.size()) {
            type = def->args[rec.argId].valueType;
            check = def->args[rec.argId].checkCode;
        }
        bool ok = true;
        if (type == 0) {
            // The record's kind byte selects how the expression is evaluated and converted; an
            // unknown kind yields 0.
            v.intValue = evaluate_integer_kind(rec.kind, v.raw, rec.length, ok, {body.codeBody, rec.offset});
        } else if (type == 1) {
            // Allocated once per value index and reused by later decodes.
            if (!v.text) v.text = std::make_unique<char[]>(kEvalTextSize);
            const CodePlace place{body.codeBody, rec.offset};
            // With call_texts, the kind byte is ignored and the expression is always evaluated as
            // plain text.
            v.textLength = call_texts ? evaluate_text(v.text.get(), v.raw, rec.length, place)
                                      : evaluate_text_kind(rec.kind, v.text.get(), v.raw, rec.length, ok, place);
        } else {
            continue;  // raw arguments are evaluated by their handler
        }
        // The evaluator has already reported the error; positions after the failing one stay
        // absent.
        if (!evaluation_succeeded()) return -1;
        // Taken right after each evaluation, because the next evaluation overwrites the
        // evaluator's last-variable state.
        v.target = {last_variable_id(), last_element_index(), lvalue_flag()};
        // Text arguments are checked against intValue, which stays 0 for them.
        if (!range_check(slot, rec.argId, check, v.intValue)) return -1;
    }
    return 0;
}

// Range errors name the command and the argument, then the value and the bounds.
void report_range(ErrorCode code, int slot, int position, std::int64_t v, int bounds, std::int64_t lo = 0,
                  std::int64_t hi = 0) {
    // bounds selects how many bounds follow the value: 0 none, 1 lo, 2 lo and hi.
    std::string_view cmd = command_name(slot);
    std::string_view arg = argument_name(slot, position);
    auto n = [](std::int64_t x) { return static_cast<long long>(x); };
    if (bounds == 0) reportScriptErrorf(code, 1, {cmd, arg, n(v)});
    else if (bounds == 1) reportScriptErrorf(code, 1, {cmd, arg, n(v), n(lo)});
    else reportScriptErrorf(code, 1, {cmd, arg, n(v), n(lo), n(hi)});
}

}  // namespace

// Codes 1 and 2 compare the full signed value; codes 3-27 compare only its low 32 bits, read as
// unsigned. Under code 9 ({1, 8}), 0 fails with 101000 naming 0, 1 and 8, -1 fails because it
// reads as 4294967295, and 0x100000003 passes because it reads as 3.
bool range_check(int slot, int position, int check_code, std::int64_t v) {
    struct Range {
        std::uint32_t lo, hi;
    };
    // Codes 3-23: bounds on the low 32 bits of the value, read as unsigned.
    static constexpr Range kRanges[24] = {
        {0, 0},    {0, 0},    {0, 0},    {0, 1},    {0, 2},     {0, 3},     {1, 3},     {0, 4},
        {0, 8},    {1, 8},    {0, 15},   {0, 18},   {0, 256},   {1, 256},   {0, 512},   {0, 1024},
        {1, 1024}, {128, 1024}, {0, 2048}, {1, 2048}, {0, 8192}, {1, 8192}, {16, 8192}, {128, 8192},
    };
    auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
    switch (check_code) {
        case 0: return true;
        case 1:
            if (v >= 0) return true;
            report_range(101010, slot, position, v, 1, 0);
            return false;
        case 2:
            if (v >= 1) return true;
            report_range(101010, slot, position, v, 1, 1);
            return false;
        case 24:
            if (static_cast<std::uint32_t>(low + 1u) <= 16777216u) return true;  // wraps: -1 passes
            report_range(101020, slot, position, v, 0);
            return false;
        case 25:
            // The same range as code 24, but without -1 (0xFFFFFFFF).
            if (low <= 16777215u) return true;
            report_range(101030, slot, position, v, 0);
            return false;
        case 26:
        case 27: {
            // Bounds come from the title's screen size: width 640 allows 0..639, and a size of 0
            // or below allows only 0.
            std::int32_t size = check_code == 26 ? title_config().screenWidth : title_config().screenHeight;
            auto hi = static_cast<std::uint32_t>(size > 0 ? size - 1 : 0);
            if (low <= hi) return true;
            report_range(101000, slot, position, v, 2, 0, hi);
            return false;
        }
        case 28:
            // Negative values and values above 3 are reported with different codes; only the
            // second names the bound 3.
            if (v < 0) {
                report_range(101220, slot, position, v, 0);
                return false;
            }
            if (v > 3) {
                report_range(101210, slot, position, v, 1, 3);
                return false;
            }
            return true;
        default:
            // kRanges is indexed by the code itself, so its entries 0-2 are never read.
            if (check_code >= 3 && check_code <= 23) {
                const Range& r = kRanges[check_code];
                if (low >= r.lo && low <= r.hi) return true;
                report_range(101000, slot, position, v, 2, r.lo, r.hi);
                return false;
            }
            return true;  // codes the command file does not use check nothing
    }
}

int decode_arguments(int slot) { return decode(slot, false); }
// Both are the same decode; only the treatment of text arguments differs.
int decode_call_arguments(int slot) { return decode(slot, true); }

bool argument_given(int position) { return value_at(position) != nullptr; }

std::int64_t argument_int(int position) {
    const DecodedValue* v = value_at(position);
    return v != nullptr ? v->intValue : 0;
}

const char* argument_text(int position) {
    const DecodedValue* v = value_at(position);
    return v != nullptr && v->text ? v->text.get() : "";
}

std::uint32_t argument_text_length(int position) {
    const DecodedValue* v = value_at(position);
    return v != nullptr ? v->textLength : 0;
}

// Built from textLength rather than the terminator, so a non-text argument (length 0) gives an
// empty string.
std::string argument_string(int position) {
    const DecodedValue* v = value_at(position);
    return v != nullptr && v->text ? std::string(v->text.get(), v->textLength) : std::string();
}

// Available for every given argument, whether evaluated or left raw.
const std::uint8_t* argument_raw(int position, std::uint32_t& length) {
    const DecodedValue* v = value_at(position);
    length = v != nullptr ? v->length : 0;
    return v != nullptr ? v->raw : nullptr;
}

CodePlace argument_place(int position) {
    const DecodedValue* v = value_at(position);
    return v != nullptr ? CodePlace{g_area.codeBody, v->offset} : CodePlace{};
}

std::uint8_t argument_operator(int position) {
    const DecodedValue* v = value_at(position);
    return v != nullptr ? v->op : 0;
}

std::uint8_t argument_kind(int position) {
    const DecodedValue* v = value_at(position);
    return v != nullptr ? v->kind : 0;
}

VariableTarget argument_target(int position) {
    const DecodedValue* v = value_at(position);
    return v != nullptr ? v->target : VariableTarget{};
}

// Add, subtract and multiply go through uint64_t, so overflow wraps: INT64_MAX + 1 gives
// INT64_MIN. Division truncates toward zero, so -7 / 2 gives -3.
std::int64_t apply_operator(std::uint8_t op, std::int64_t current, std::int64_t value) {
    auto u = [](std::int64_t x) { return static_cast<std::uint64_t>(x); };
    switch (op) {
        case 1: return static_cast<std::int64_t>(u(current) + u(value));
        case 2: return static_cast<std::int64_t>(u(current) - u(value));
        case 3: return static_cast<std::int64_t>(u(current) * u(value));
        case 4:
            if (value == 0) return current;  // a division by 0 leaves the value as it is
            // Negated through unsigned arithmetic, because INT64_MIN / -1 would overflow;
            // INT64_MIN stays INT64_MIN.
            if (value == -1) return static_cast<std::int64_t>(0 - u(current));
            return current / value;
        // Operator 0, and any operator not listed, assigns the value.
        default: return value;
    }
}

}  // namespace kv
