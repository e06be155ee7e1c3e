/*
 * Loads the compiled script set from the kvbin .kbn files into the single CompiledScriptSet that
 * script_set() returns, and loads each script body on demand, once. load_compiled_script_set runs
 * the start-time loaders in a fixed order, because later ones check against what earlier ones
 * stored: variable definitions against the header's highest id, and labels against the body slots
 * the script list made. Each loader reads through a Reader whose ok() state is tested after a
 * group of reads, and a bad count, length or offset is reported through damaged() and ends the
 * load with false. A body is copied out section by section, unscrambled with the runtime's script
 * key, checked record by record, and given its two handler tables. Its constant jump and call
 * labels are resolved before it is stored, and variable definitions reach the store only through
 * the replaceable VariableHooks.
 */
#include "script/script_set.h"

#include <cstdio>
#include <cstring>

#include "archive/file_service.h"
#include "base/hash.h"
#include "base/reader.h"
#include "script/commands.h"
#include "script/eval.h"
#include "script/runtime.h"
#include "script/tasks.h"
#include "script/variables.h"
#include "core/engine_state.h"
#include "core/errors.h"

namespace kv {

namespace {

// Replaced as a whole by reset_script_set, so a reference taken from script_set() must not be kept
// across a reset.
std::unique_ptr<CompiledScriptSet> g_set = std::make_unique<CompiledScriptSet>();
// Starts as the default hooks; variable_hooks() hands out a reference, so either pointer can be
// swapped or set to null, and the loaders skip a null one.
VariableHooks g_variable_hooks = default_variable_hooks();

// Returns false so a loader can report and fail in one statement, as in return damaged(kName).
bool damaged(std::string_view file) {
    reportErrorf(kErrorDamagedScriptFile, 1, {file});
    return false;
}

bool read_file(const char* name, std::vector<std::uint8_t>& out) { return load_game_file_reporting(name, out); }

// Copies the bytes into an owned string, so names outlive the loader's local file buffer.
std::string as_string(Bytes b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// Records whose length field holds an instruction index rather than an expression:
// the alternative and end targets of a block, and the end of a repeat.
bool record_is_target(std::uint8_t command, std::uint32_t position) {
    // Positions count from 0 within the instruction's records; load_script_body checks these
    // lengths against the instruction count instead of the pool.
    switch (command) {
        case 44: return position == 1 || position == 2;  // block begin
        case 11: return position == 1;                   // block test
        case 55: return position == 1;                   // repeat begin
        default: return false;
    }
}

}  // namespace

CompiledScriptSet& script_set() { return *g_set; }
void reset_script_set() { g_set = std::make_unique<CompiledScriptSet>(); }
VariableHooks& variable_hooks() { return g_variable_hooks; }
VariableHooks default_variable_hooks() { return {create_variable_store, apply_variable_definition}; }

// Each byte is XORed with one key byte, most significant first, cycling every four bytes: with key
// 0x11223344, byte 0 takes 0x11 and byte 5 takes 0x22.
void scramble_section(std::uint8_t* data, std::size_t length, std::uint32_t key) {
    const std::uint8_t k[4] = {static_cast<std::uint8_t>(key >> 24), static_cast<std::uint8_t>(key >> 16),
                               static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)};
    for (std::size_t j = 0; j < length; ++j) data[j] ^= k[j & 3];
}

bool load_error_texts() {
    static const char* kName = "kvbin\\kve.kbn";
    std::vector<std::uint8_t> file;
    if (!read_file(kName, file)) return false;
    Reader r{Bytes(file)};
    // Layout: 8 skipped bytes, the entry count, 4 more skipped, then per entry a 32-bit code and a
    // text read with cstring().
    r.skip(8);
    std::uint32_t count = r.u32();
    r.skip(4);
    // At most 256 entries; the slot given to set_error_table_entry is the record order, not the
    // code.
    if (!r.ok() || count > 256) return damaged(kName);
    // Cleared only after the header checks pass, so a file refused at the header leaves the
    // previous table in place.
    clear_error_table();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t code = r.u32();
        std::string_view text = r.cstring();
        if (!r.ok()) return damaged(kName);
        set_error_table_entry(static_cast<int>(i), static_cast<ErrorCode>(code), text);
    }
    return true;
}

bool load_command_file() {
    static const char* kName = "kvbin\\kvc.kbn";
    CompiledScriptSet& s = script_set();
    std::vector<std::uint8_t> file;
    if (!read_file(kName, file)) return false;
    Reader r{Bytes(file)};
    r.skip(8);
    std::uint32_t n = r.u32();
    r.skip(4);
    // More than kCommandSlots (121) commands is refused, the same bound load_script_body applies
    // to each instruction's command byte.
    if (!r.ok() || n > static_cast<std::uint32_t>(kCommandSlots)) return damaged(kName);
    // Replaces any earlier list; each command then reads a name, a one-byte argument count and,
    // per argument, a name, value type and check code.
    s.commands.assign(n, CommandDef{});
    for (std::uint32_t i = 0; i < n; ++i) {
        CommandDef& c = s.commands[i];
        c.name = std::string(r.cstring());
        std::uint8_t a = r.u8();
        c.args.resize(a);
        for (ArgDef& d : c.args) {
            d.name = std::string(r.cstring());
            d.valueType = r.u8();
            d.checkCode = r.u8();
            if (d.valueType > 2) return damaged(kName);  // only integer, text and raw exist
        }
        if (!r.ok()) return damaged(kName);
    }
    // After the commands come exactly 37 library error texts and a 256-byte table, matching the
    // two fixed arrays.
    for (std::string& t : s.libraryErrorTexts) t = std::string(r.cstring());
    Bytes table = r.bytes(256);
    if (!r.ok()) return damaged(kName);
    std::memcpy(s.table256.data(), table.data(), 256);
    // Handlers are registered only once the whole file has been read without fault.
    register_command_handlers();
    return true;
}

bool load_set_header() {
    static const char* kName = "kvbin\\kvt.kbn";
    CompiledScriptSet& s = script_set();
    std::vector<std::uint8_t> file;
    if (!read_file(kName, file)) return false;
    Reader r{Bytes(file)};
    // Header: 4 skipped bytes, then the format version, the highest variable id and the set value.
    r.skip(4);
    std::uint32_t version = r.u32();
    std::uint32_t highest = r.u32();
    std::uint32_t value = r.u32();
    if (!r.ok()) return damaged(kName);
    // Any version other than kSetFormatVersion (555) fails with error 105000 instead of the
    // damaged-file error.
    if (version != kSetFormatVersion) {
        reportError(105000, 1);
        return false;
    }
    // Variable ids are 16-bit throughout the compiled formats.
    if (highest > 0xFFFF) return damaged(kName);
    s.highestVariableId = highest;
    s.setValue = value;
    // The store is sized by the highest id before any definition is applied.
    if (g_variable_hooks.create_store != nullptr && !g_variable_hooks.create_store(highest)) return false;
    return true;
}

bool load_script_list() {
    static const char* kName = "kvbin\\kvt_list.kbn";
    CompiledScriptSet& s = script_set();
    std::vector<std::uint8_t> file;
    if (!read_file(kName, file)) return false;
    Reader r{Bytes(file)};
    r.skip(8);
    std::uint32_t count = r.u32();
    // A record takes at least 28 bytes (number, name length, 16 skipped bytes and value, plus the
    // name), so 280 bytes left allow at most 10 records; the count is bounded before anything is
    // sized from it.
    if (!r.ok() || count > r.remaining() / 28) return damaged(kName);
    // Names go by the record's own number, values by record order; bodies gets one empty slot per
    // script, which later bounds label scripts and load_script_body.
    s.scripts.assign(count, ScriptListEntry{});
    s.scriptValues.assign(count, 0);
    s.bodies.clear();
    s.bodies.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t number = r.u32();
        std::uint32_t len = r.u32();
        Bytes name = r.bytes(len);
        r.skip(16);
        std::uint32_t value = r.u32();
        if (!r.ok()) return damaged(kName);
        // A number outside 0 to count - 1 is error 901030; a repeated number overwrites the
        // earlier name.
        if (number >= count) {
            reportErrorf(901030, 1, {kName});
            return false;
        }
        s.scripts[number].name = as_string(name);
        s.scripts[number].present = true;
        s.scriptValues[i] = value;
    }
    return true;
}

bool load_variable_definitions() {
    static const char* kName = "kvbin\\kvv.kbn";
    CompiledScriptSet& s = script_set();
    // Read straight into variableImage, which the set keeps after this loader returns.
    if (!read_file(kName, s.variableImage)) return false;
    Reader r{Bytes(s.variableImage)};
    r.skip(8);
    std::uint16_t count = r.u16();
    if (!r.ok()) return damaged(kName);
    s.variables.clear();
    s.variables.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        VariableDefinition d;
        d.scope = r.u8();
        d.classByte = r.u8();
        d.scriptNumber = r.u16();
        d.variableId = r.u16();
        d.valueType = r.u8();
        std::uint8_t dims = r.u8();
        if (!r.ok() || dims > 8) return damaged(kName);
        for (std::uint8_t k = 0; k < dims; ++k) d.dimensions.push_back(r.u32());
        // Type 1 carries a 64-bit integer, 2 a double, 3 a text expression with a 16-bit length;
        // any other type has no initial value in the file.
        switch (d.valueType) {
            case 1: d.intValue = r.i64(); break;
            case 2: d.realValue = r.f64(); break;
            case 3: {
                std::uint16_t len = r.u16();
                d.textExpression = r.bytes(len);
                break;
            }
            default: break;
        }
        if (!r.ok()) return damaged(kName);
        // Needs load_set_header to have run: an id above the header's highest is error 900070.
        if (d.variableId > s.highestVariableId) {
            reportErrorf(900070, 1, {static_cast<int>(d.variableId)});
            return false;
        }
        s.variables.push_back(std::move(d));
    }
    return true;
}

bool apply_variable_definitions(std::int32_t key) {
    for (const VariableDefinition& d : script_set().variables) {
        // A negative key selects the start-time scopes 1 and 3; key 7 selects only scope-2
        // definitions of script 7.
        bool wanted = key < 0 ? (d.scope == 1 || d.scope == 3)
                              : (d.scope == 2 && d.scriptNumber == static_cast<std::uint32_t>(key));
        if (!wanted || g_variable_hooks.apply_definition == nullptr) continue;
        // The first failing definition stops the loop; those before it stay applied.
        if (!g_variable_hooks.apply_definition(d)) return false;
    }
    return true;
}

bool load_label_table() {
    static const char* kName = "kvbin\\kvl.kbn";
    CompiledScriptSet& s = script_set();
    std::vector<std::uint8_t> file;
    if (!read_file(kName, file)) return false;
    Reader r{Bytes(file)};
    r.skip(8);
    std::uint32_t count = r.u32();
    // 256 bucket starts follow the count, one per value of a hash's top byte.
    for (std::uint32_t& b : s.bucketStart) b = r.u32();
    // A label needs at least 13 bytes (length byte, hash, target, script, two depth bytes),
    // bounding the count before the table is sized.
    if (!r.ok() || count > r.remaining() / 13) return damaged(kName);
    // Bucket 0 always starts at the first label.
    s.bucketStart[0] = 0;
    s.labels.assign(count, LabelRecord{});
    for (LabelRecord& l : s.labels) {
        std::uint8_t len = r.u8();
        l.name = as_string(r.bytes(len));
        l.hash = r.u32();
        l.target = r.u32();
        l.script = r.u16();
        l.blockDepth = r.u8();
        l.repeatDepth = r.u8();
        // Bounded by bodies, so load_script_list must run first; targets are checked per body in
        // load_script_body.
        if (!r.ok() || l.script >= s.bodies.size()) return damaged(kName);
    }
    return true;
}

std::int32_t find_label(const char* name, std::size_t length) {
    const CompiledScriptSet& s = script_set();
    // The hash's top byte picks the bucket: 0x2A000001 starts the scan at bucketStart[42].
    std::uint32_t h = murmur2(name, length);
    std::uint32_t start = s.bucketStart[h >> 24];
    // A start at or past the end, an empty table included, finds nothing.
    if (start >= s.labels.size()) return -1;
    // The scan runs from the bucket start to the table's end, not just the bucket; a match needs
    // equal hash, length and bytes, and the first one wins.
    for (std::size_t i = start; i < s.labels.size(); ++i) {
        const LabelRecord& l = s.labels[i];
        if (l.hash == h && l.name.size() == length && std::memcmp(l.name.data(), name, length) == 0)
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

namespace {

// Pre-resolves constant label names of jumps and calls. An expression that is not a
// constant is left for run time; one the evaluator refuses (it reported the error)
// fails the load: false.
bool link_labels(ScriptBody& body) {
    static char text[4096];
    // Link mode is on for the whole pass and switched off on both return paths.
    set_link_mode(true);
    for (std::uint32_t k = 0; k < body.instructionCount; ++k) {
        const std::uint8_t cmd = body.commands[k];
        const bool jump = cmd == slot_number(Slot::Jump), call = cmd == slot_number(Slot::Call);
        if (!jump && !call) continue;
        std::uint32_t first = body.firstArg[k];
        std::uint32_t count = body.argCounts[k];
        for (std::uint32_t j = 0; j < count; ++j) {
            ArgRecord& rec = body.records[first + j];
            // Only a jump's first record holds its label.
            if (jump && j > 0) break;
            if (call && rec.argId != arg::Call::Label) continue;
            // Cleared first, so the word stays 0 when the name is not constant, not found or above
            // 0xFFFF.
            if (call) rec.set_word2(0);
            clear_not_constant_flag();
            std::uint32_t len = evaluate_text(text, body.pool.data() + rec.offset, rec.length);
            if (not_constant_flag()) continue;
            if (!evaluation_succeeded()) {
                set_link_mode(false);
                return false;
            }
            std::int32_t label = find_label(text, len);
            // An unknown name is not an error here; the record is left unresolved.
            if (label < 0) continue;
            if (jump) {
                // The label index rides above the flag: label 5 becomes 0x10000005.
                rec.length = kResolvedLabelFlag + static_cast<std::uint32_t>(label);
            } else if (label <= 0xFFFF) {
                // A call keeps the index in 16 bits; larger ones are looked up at run time.
                rec.set_word2(static_cast<std::uint16_t>(label));
            }
        }
    }
    set_link_mode(false);
    clear_not_constant_flag();
    return true;
}

}  // namespace

int load_script_body(std::uint32_t n) {
    CompiledScriptSet& s = script_set();
    if (n >= s.bodies.size()) {
        reportScriptErrorf(kErrorDamagedScriptFile, 1, {"kvbin\\kvt_list.kbn"});
        return 0;
    }
    // Already loaded: nothing is read again.
    if (s.bodies[n]) return 1;
    char name[32];
    // Zero-padded five-digit number: n = 7 gives kvbin\kvt00007.kbn.
    std::snprintf(name, sizeof name, "kvbin\\kvt%05u.kbn", n);
    std::vector<std::uint8_t> file;
    if (!read_file(name, file)) return 0;
    Reader r{Bytes(file)};
    r.skip(8);
    std::uint32_t count = r.u32();
    std::uint32_t ins_size = r.u32();
    std::uint32_t arg_size = r.u32();
    std::uint32_t pool_size = r.u32();
    std::uint32_t line_size = r.u32();
    r.skip(4);
    // count at most 0x3FFFFFFF keeps count * 4 within 32 bits (at most 0xFFFFFFFC), so the size
    // equalities cannot hold by wrapping; records are 12 bytes each.
    if (!r.ok() || count > 0x3FFFFFFF || ins_size != count * 4 || line_size != count * 4 || arg_size % 12 != 0) {
        damaged(name);
        return 0;
    }
    // Summed in 64 bits so large sizes cannot wrap below remaining().
    std::uint64_t total = std::uint64_t{ins_size} + arg_size + pool_size + line_size;
    if (total > r.remaining()) {
        damaged(name);
        return 0;
    }
    auto body = std::make_unique<ScriptBody>();
    std::uint32_t key = script_runtime().scriptKey;
    // Copy each section out and unscramble it on its own.
    auto section = [&](std::size_t offset, std::uint32_t size) {
        std::vector<std::uint8_t> v(file.begin() + static_cast<std::ptrdiff_t>(offset),
                                    file.begin() + static_cast<std::ptrdiff_t>(offset + size));
        // Each copy is unscrambled from its own first byte, so the key cycle restarts at every
        // section.
        scramble_section(v.data(), v.size(), key);
        return v;
    };
    // Sections follow the 32-byte header (8 skipped, five sizes, 4 skipped): instructions,
    // records, pool, lines.
    std::size_t off = 32;
    std::vector<std::uint8_t> instructions = section(off, ins_size);
    off += ins_size;
    std::vector<std::uint8_t> records = section(off, arg_size);
    off += arg_size;
    body->pool = section(off, pool_size);
    off += pool_size;
    std::vector<std::uint8_t> lines = section(off, line_size);

    body->instructionCount = count;
    body->records.resize(arg_size / 12);
    for (std::size_t i = 0; i < body->records.size(); ++i) {
        const std::uint8_t* p = records.data() + i * 12;
        ArgRecord& a = body->records[i];
        a.argId = p[0];
        a.unused = p[1];
        a.kind = p[2];
        a.op = p[3];
        a.length = load_u32(p + 4);
        a.offset = load_u32(p + 8);
    }
    body->commands.resize(count);
    body->paramWords.resize(count);
    body->argCounts.resize(count);
    body->firstArg.resize(count);
    body->lines.resize(count);
    // One entry more than instructions: the stop after the last one.
    body->handlers[0].assign(std::size_t{count} + 1, ran_past_end);
    body->handlers[1].assign(std::size_t{count} + 1, ran_past_end);
    std::size_t next_record = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint8_t* p = instructions.data() + std::size_t{k} * 4;
        std::uint8_t cmd = p[0];
        std::uint8_t argc = p[1];
        // The count must fit in the records not yet taken, so instructions take consecutive,
        // non-overlapping record runs.
        if (cmd >= kCommandSlots || argc > body->records.size() - next_record) {
            damaged(name);
            return 0;
        }
        for (std::uint32_t j = 0; j < argc; ++j) {
            const ArgRecord& a = body->records[next_record + j];
            // Target records may equal count, the stop slot; others must lie inside the pool,
            // tested as length <= pool_size - offset so no sum can overflow.
            bool ok = record_is_target(cmd, j) ? a.length <= count
                                               : (a.offset <= pool_size && a.length <= pool_size - a.offset);
            ok = ok && a.argId < 100;  // positions beyond the position map are never decoded
            if (!ok) {
                damaged(name);
                return 0;
            }
        }
        body->commands[k] = cmd;
        body->argCounts[k] = argc;
        body->paramWords[k] = load_u16(p + 2);
        body->firstArg[k] = static_cast<std::uint32_t>(next_record);
        body->lines[k] = load_u32(lines.data() + std::size_t{k} * 4);
        // Table 0 sends every instruction through pause_aware_dispatch, table 1 straight to its
        // command's handler; index count keeps ran_past_end in both.
        body->handlers[0][k] = pause_aware_dispatch;
        body->handlers[1][k] = handler_for(cmd);
        next_record += argc;
    }
    for (const LabelRecord& l : s.labels) {
        // A label may target count, the stop slot, but nothing past it.
        if (l.script == n && l.target > count) {
            damaged(name);
            return 0;
        }
    }
    // Constant labels are resolved before the body is stored in bodies.
    if (!link_labels(*body)) return 0;
    body->codeBody = new_code_body();
    s.bodies[n] = std::move(body);
    // The script's scope-2 definitions are applied only once its body is stored.
    if (!apply_variable_definitions(static_cast<std::int32_t>(n))) return 0;
    return 1;
}

bool load_compiled_script_set() {
    CompiledScriptSet& s = script_set();
    // The first failure stops the rest; definitions need the header, and labels need the script
    // list.
    if (!load_error_texts() || !load_command_file() || !load_set_header() || !load_script_list() ||
        !load_variable_definitions() || !apply_variable_definitions(-1) || !load_label_table())
        return false;
    static const char kStart[] = "SYSTEM_START";
    // Minus one leaves out the terminating NUL.
    std::int32_t label = find_label(kStart, sizeof kStart - 1);
    if (label < 0) {
        reportErrorf(kErrorNoStartLabel, 1, {kStart});
        return false;
    }
    if (!start_system_task(s.labels[static_cast<std::size_t>(label)])) return false;
    // Set only after the SYSTEM task has started at the label.
    s.loaded = true;
    return true;
}

std::string_view command_name(int index) {
    const auto& c = script_set().commands;
    // Out of range gives an empty view; a valid view points into the current set and ends with a
    // reset.
    if (index < 0 || static_cast<std::size_t>(index) >= c.size()) return {};
    return c[static_cast<std::size_t>(index)].name;
}

std::string_view argument_name(int index, int position) {
    const auto& c = script_set().commands;
    if (index < 0 || static_cast<std::size_t>(index) >= c.size()) return {};
    const auto& args = c[static_cast<std::size_t>(index)].args;
    if (position < 0 || static_cast<std::size_t>(position) >= args.size()) return {};
    return args[static_cast<std::size_t>(position)].name;
}

std::string_view script_file_name(std::uint32_t n) {
    const auto& s = script_set().scripts;
    // A number in range that no record listed gives an empty name.
    return n < s.size() ? std::string_view(s[n].name) : std::string_view();
}

}  // namespace kv
