// System value getters and system_assign. The id table (script/system_ids.h)
// says what each id means; this file reads and writes the state behind it.
#include "archive/file_service.h"
#include "core/engine_windows.h"
#include "core/frame_clock.h"
#include "core/input_state.h"
#include "core/process.h"
#include "core/title_config.h"
#include "script/runtime.h"
#include "script/system_values.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "base/sjis.h"
#include "script/eval.h"
#include "script/script_set.h"
#include "script/system_ids.h"
#include "script/tasks.h"
#include "script/text_buffer.h"
#include "script/variable_commands.h"
#include "script/variables.h"
#include "core/engine_state.h"

namespace kv {

namespace {

// The one copy of the tree base paths: system_text reads it for ids 128, 129 and 131,
// system_assign writes the layer and menu paths, and tree_base_paths hands out a reference to the
// same object.
TreeBasePaths g_basePaths;

// The eight date fields of a local time.
void date_fields(std::time_t seconds, int milliseconds, std::int64_t out[8]) {
    std::tm tm{};
    // When localtime fails, tm stays zeroed, so the fields come out as year 1900, month 1, day 0
    // and a zero time.
    if (const std::tm* p = std::localtime(&seconds)) tm = *p;
    out[0] = tm.tm_year + 1900;
    out[1] = tm.tm_mon + 1;
    out[2] = tm.tm_mday;
    out[3] = tm.tm_wday;
    out[4] = tm.tm_hour;
    out[5] = tm.tm_min;
    out[6] = tm.tm_sec;
    out[7] = milliseconds;
}

// Element k picks a field: 0-7 from the current wall clock, 8-15 from the engine start time. For
// example, k = 9 gives fields[1], the month at engine start, and k = 16 or -1 reads 0.
std::int64_t date_time(std::int64_t k) {
    if (k < 0 || k > 15) return 0;
    std::int64_t fields[8];
    if (k < 8) {
        // The wall clock through the platform, so that a recorded run replays its dates.
        const std::int64_t ms = engine().os->clock->wall_ms();
        // Splits the milliseconds into whole seconds and the remainder. For example, 1700000123456
        // ms becomes 1700000123 seconds and 456 ms, which lands in field 7.
        date_fields(static_cast<std::time_t>(ms / 1000), static_cast<int>(ms % 1000), fields);
        return fields[k];
    }
    date_fields(static_cast<std::time_t>(frame_clock().startTime), frame_clock().startMilliseconds, fields);
    return fields[k - 8];
}

std::uint32_t now_ms() { return engine().os->clock->now_ms(); }

// The current task's frame at its call depth: the parameters this subroutine
// received and the values its last callee returned.
const CallFrame* current_frame() {
    // The frame comes from calls[callDepth] of the running task. It is null when no task runs or
    // the depth falls outside 0..kMaxDepth-1, and it can also be null when that slot holds
    // nothing; every caller checks for null.
    const ScriptTask* t = interpreter().current;
    if (t == nullptr || t->callDepth < 0 || t->callDepth >= kMaxDepth) return nullptr;
    return t->calls[static_cast<std::size_t>(t->callDepth)].get();
}
// Only system_assign uses this, for in-place writes to received parameters; it points at the same
// frame as current_frame.
CallFrame* current_frame_mutable() { return const_cast<CallFrame*>(current_frame()); }

// Element k of a value set, when k is below its count.
template <typename V>
const V* received(const ValueSet<V>& set, std::int64_t k) {
    // k must be below both the set's count and 16. For example, with count 3, k = 2 returns
    // values[2] and k = 3 returns nullptr, which the getters turn into 0.
    if (k < 0 || k >= set.count || k >= 16) return nullptr;
    return &set.values[static_cast<std::size_t>(k)];
}
template <typename V>
std::int64_t given(const ValueSet<V>& set, std::int64_t k) {
    // Reads the present flag of element k, so a slot inside count that the caller left out reads 0
    // here even though its value slot exists.
    if (k < 0 || k >= set.count || k >= 16) return 0;
    return set.present[static_cast<std::size_t>(k)] ? 1 : 0;
}

const ScriptTask* running_task() { return interpreter().current; }
// Task parameters have no count: any k from 0 to 15 reads the task's array while a task runs.
bool task_param(std::int64_t k) { return running_task() != nullptr && k >= 0 && k < 16; }

// The element a reference names: an existing element of an ordinary variable.
const VariableRecord* referenced(std::int64_t reference, std::size_t& index) {
    // A reference packs a variable id into its high 32 bits and an element index into its low 32
    // bits. For example, (id << 32) | 3 names element 3 of that id.
    const auto ref = static_cast<std::uint64_t>(reference);
    const std::uint64_t id = ref >> 32;
    // Only ordinary variable ids count, so a reference can never point back into the system value
    // range.
    if (id < kFirstOrdinaryVariable || id > kMaxVariableId) return nullptr;
    const VariableRecord* r = find_variable(static_cast<std::uint32_t>(id));
    const std::uint64_t e = ref & 0xFFFFFFFFu;
    // A missing variable, a variable without a type, or an element at or past elementCount all
    // read as no element.
    if (r == nullptr || r->type == kTypeNone || e >= static_cast<std::uint64_t>(r->elementCount)) return nullptr;
    index = static_cast<std::size_t>(e);
    return r;
}

// Integer settings and input entries that live in the engine record.
std::int64_t* integer_entry(std::uint32_t id) {
    // Returns a pointer into live engine state, so the integer getter and system_assign read and
    // write the same storage for these ids; a null result means the id has no integer entry.
    switch (id) {
        case 118: return &input_state().mouseInput;
        case 119: return &input_state().keyboardInput;
        case 120: return &input_state().joystickPolling;
        case 132: return &input_state().lastMenuCommand;
        case 137: return &input_state().joystickCount;
        case 138: return &input_state().lastKey;
        case 139: return &input_state().lastClickButton;
        case 140: return &input_state().activeWindow;
        case 141: return &input_state().cursorVisible;
        case 142: return &input_state().droppedFileCount;
        case 144: return &input_state().cursorAutoHide;
        case 145: return &input_state().cursorHideDelay;
        case 146: return &input_state().cursorReappear;
        default: break;
    }
    InputState& in = input_state();
    // Key frame ids map through kInputKeys. For example, id 150 is entry 3, which is key 4, so it
    // reads frames[4]. Ids 147..270 cover the 124 keys.
    if (id >= kFirstKeyFramesId && id < kFirstKeyFramesId + kInputKeyCount)
        return &in.frames[kInputKeys[id - kFirstKeyFramesId]];
    // Press ids 281..404 work the same way. For example, id 284 gives presses[4]. Ids 271-275 and
    // 405-414 match no block and end with nullptr.
    if (id >= kFirstKeyPressesId && id < kFirstKeyPressesId + kInputKeyCount)
        return &in.presses[kInputKeys[id - kFirstKeyPressesId]];
    EngineWindow& w0 = engine_windows()[0];
    switch (id) {
        // The mouse entries use window 0's fields; only the wheel delta lives in the input record.
        case kFirstMouseId: return &w0.mouseX;
        case kFirstMouseId + 1: return &w0.mouseY;
        case kFirstMouseId + 2: return &w0.outside;
        case kFirstMouseId + 3: return &w0.farOutside;
        case kFirstMouseId + 4: return &in.wheelDelta;
        default: return nullptr;
    }
}

// Texts handed to scripts are Shift-JIS; the engine's native paths are UTF-8.
std::uint32_t put_text(char* buffer, std::string_view text) {
    // Copies at most kEvalTextSize - 1 bytes and always adds a NUL. For example, a 5000-byte text
    // with a 4096-byte buffer stores 4095 bytes and returns 4095.
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), kEvalTextSize - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return n;
}
// The conversion to Shift-JIS happens before truncation, so the length limit applies to the
// converted bytes.
std::uint32_t put_native(char* buffer, const std::string& native) { return put_text(buffer, sjis::from_utf8(native)); }

std::string node_path(const NamedNode* node) {
    // Walks upward and prepends each name, but stops before the node with no parent, so the root's
    // name is never included. For example, root → "a" → "b" gives "a/b", and a null node or the
    // root itself gives an empty text.
    std::string path;
    for (const NamedNode* n = node; n != nullptr && n->parent != nullptr; n = n->parent)
        path = path.empty() ? n->name : n->name + "/" + path;
    return path;
}

bool read_only(std::uint32_t id) {
    // Reports the id with the error and returns false, which system_assign passes back as the
    // assignment's result.
    reportScriptErrorf(kErrorReadOnlySystemValue, 1, {id});
    return false;
}

// Writes through a packed reference (see referenced). The id picks the required type: 50 integer,
// 51 real, anything else text.
bool indirect_assign(std::uint32_t id, std::int64_t reference, std::uint8_t op, const SystemAssignValue& v) {
    const auto ref = static_cast<std::uint64_t>(reference);
    const std::uint64_t refId = ref >> 32;
    // A reference to a system value, or to nothing a script can name, writes nothing.
    if (refId < kFirstOrdinaryVariable || refId > kMaxVariableId) return true;
    const auto target = static_cast<std::uint32_t>(refId);
    const VariableRecord* r = find_variable(target);
    if (r == nullptr) {
        reportScriptErrorf(kErrorNoSuchVariable, 1, {target});
        return false;
    }
    const std::uint8_t want = id == 50 ? kTypeInteger : id == 51 ? kTypeReal : kTypeText;
    // There is no conversion on write: a real variable reached through id 50 is an error, even
    // though the getter for 50 converts reals.
    if (r->type != want) {
        reportScriptErrorf(kErrorIndirectType, 1, {target});
        return false;
    }
    const std::uint64_t e = ref & 0xFFFFFFFFu;
    // An element past the end is skipped without an error, and the assignment still counts as
    // done.
    if (e >= static_cast<std::uint64_t>(r->elementCount)) return true;
    const auto i = static_cast<std::size_t>(e);
    if (want == kTypeInteger) {
        apply_integer_operator(op, r->integers[i], v.integer);
    } else if (want == kTypeReal) {
        apply_real_operator(op, r->reals[i], v.real);
    } else {
        // Text elements accept only op 0, which replaces, and op 1, which appends.
        if (op > 1) {
            reportScriptError(kErrorWrongValueType, 1);
            return false;
        }
        // For op 1 the current element text comes first. For example, "ab" with "cd" stores
        // "abcd"; with op 0 only "cd" is stored.
        std::string joined = op == 1 ? text_element(target, static_cast<std::int64_t>(e)) : "";
        joined += v.text;
        // If the result would exceed kEvalTextSize - 1 bytes, the element keeps its old text and
        // the call still reports success.
        if (joined.size() > kEvalTextSize - 1) return true;  // an append may not outgrow a text
        return store_text_bytes(target, static_cast<std::int64_t>(e), joined.data(),
                                static_cast<std::uint32_t>(joined.size()));
    }
    return true;
}

// An output argument through an indirection id names the referenced element.
void resolve_indirection(std::uint32_t& id, std::int64_t& element) {
    // Only indirection ids whose reference names an ordinary variable are rewritten. Any other
    // reference leaves id and element as they were, so the caller goes on to system_assign with
    // the indirection id itself.
    if (!is_indirection_id(id)) return;
    const auto ref = static_cast<std::uint64_t>(element);
    if ((ref >> 32) < kFirstOrdinaryVariable || (ref >> 32) > kMaxVariableId) return;
    // For example, a reference of (id << 32) | 2 turns the pair into that id and element 2.
    id = static_cast<std::uint32_t>(ref >> 32);
    element = static_cast<std::int64_t>(ref & 0xFFFFFFFFu);
}

}  // namespace

std::int64_t system_integer(std::uint32_t id, std::int64_t k) {
    ProcessInfo& proc = process();
    TitleConfig& config = title_config();
    EngineState& e = engine();
    const CallFrame* f = nullptr;
    // Ids the switch does not list fall through to integer_entry after it, which covers the input
    // settings, the key entries and the mouse entries.
    switch (id) {
        case 0: return date_time(k);
        case 1:
            if (k == 0) return now_ms();
            // Element 0 is the raw millisecond clock; elements 1-4 are the engine timers, and any
            // other element reads 0.
            return k >= 1 && k <= 4 ? engine_timer_elapsed(static_cast<int>(k)) : 0;
        case 2: return proc.processorCount;
        case 3: return proc.osGeneration;
        case 4: return e.soundAvailable ? 1 : 0;
        case 5: return static_cast<std::int64_t>(platform::memory_status().total);
        case 6: return platform::memory_status().load_percent;
        case 7: return static_cast<std::int64_t>(platform::memory_status().available);
        case 9: return proc.desktopBitsPerPixel;
        case 11: return config.debugMode ? 1 : 0;
        case 13: return proc.desktopRefreshRate;
        case 14: return proc.workerCount;
        case 15: return frame_clock().frameRate;
        case 48: {
            const ScriptTask* t = running_task();
            // repeatDepth counts open loops, so the innermost loop's record sits at index
            // repeatDepth - 1; with no open loop this reads 0.
            if (t == nullptr || t->repeatDepth <= 0 || t->repeatDepth > kMaxDepth) return 0;
            const RepeatRecord* r = t->repeats[static_cast<std::size_t>(t->repeatDepth - 1)].get();
            return r != nullptr ? r->counter : 0;
        }
        case 49: return kHighestSystemId;
        case 50: {
            std::size_t i = 0;
            const VariableRecord* r = referenced(k, i);
            if (r == nullptr) return 0;
            if (r->type == kTypeInteger) return r->integers[i];
            // An integer read of a referenced real goes through real_to_integer; a referenced text
            // reads 0.
            if (r->type == kTypeReal) return real_to_integer(r->reals[i]);
            return 0;
        }
        case 53:
            if ((f = current_frame()) == nullptr) return 0;
            if (const std::int64_t* v = received(f->receivedInts, k)) return *v;
            return 0;
        case 56: return (f = current_frame()) != nullptr ? given(f->receivedInts, k) : 0;
        case 57: return (f = current_frame()) != nullptr ? f->receivedInts.count : 0;
        case 58: return (f = current_frame()) != nullptr ? f->receivedReals.count : 0;
        case 59: return (f = current_frame()) != nullptr ? f->receivedTexts.count : 0;
        case 60:
            if ((f = current_frame()) == nullptr) return 0;
            if (const std::int64_t* v = received(f->returnedInts, k)) return *v;
            return 0;
        case 63: return (f = current_frame()) != nullptr ? given(f->returnedInts, k) : 0;
        case 64: return (f = current_frame()) != nullptr ? f->returnedInts.count : 0;
        case 65: return (f = current_frame()) != nullptr ? f->returnedReals.count : 0;
        case 66: return (f = current_frame()) != nullptr ? f->returnedTexts.count : 0;
        // task_param limits k to 0..15 and requires a running task.
        case 67: return task_param(k) ? running_task()->paramInts[static_cast<std::size_t>(k)] : 0;
        case 108: return 555;
        case 109: return static_cast<std::int64_t>(frame_clock().frameCount);
        case 110: return static_cast<std::int64_t>(script_runtime().interpreterPasses);
        case 111: return engine_timer_elapsed(1);
        case 112: return config.screenWidth;
        case 113: return config.screenHeight;
        case 114: return proc.packaged || proc.payload.present ? 1 : 0;
        case 115: return proc.desktopWidth;
        case 116: return proc.desktopHeight;
        case 117: return frame_clock().frameSkipEnabled;
        case 121: return proc.readOnlyMedium ? 1 : 0;
        case 124: return script_set().setValue;
        case 126: return interpreter().root != nullptr ? interpreter().root->childCount : 0;
        // One less than argumentCount, clamped to 0..8. For example, argumentCount 1 gives 0 and
        // argumentCount 12 gives 8.
        case 133: return std::clamp(proc.argumentCount - 1, 0, 8);
        case 134: return proc.screensaver ? 1 : 0;
        case 135: return config.threadedFrames ? 1 : 0;
        case 136: return script_runtime().runWhileInactive ? 1 : 0;
        // 415-417: the joystick entries (element 36 j + k; 417 by joystick).
        case 415:
        case 416:
            // The element indexes joystick keys from kFirstJoystickKey in the same frames and
            // presses arrays that the keyboard entries use.
            if (k < 0 || k >= kMaxJoysticks * kJoystickKeys) return 0;
            return id == 415 ? input_state().frames[static_cast<std::size_t>(kFirstJoystickKey + k)]
                             : input_state().presses[static_cast<std::size_t>(kFirstJoystickKey + k)];
        case 417: return k >= 0 && k < kMaxJoysticks ? input_state().joystickAnswering[static_cast<std::size_t>(k)] : 0;
        default: break;
    }
    // Writable input entries and settings read back whatever system_assign stored through the same
    // pointer.
    if (const std::int64_t* entry = integer_entry(id)) return *entry;
    return 0;
}

double system_real(std::uint32_t id, std::int64_t k) {
    const CallFrame* f = nullptr;
    switch (id) {
        case 10: return 3.141592653589793;
        case 51: {
            std::size_t i = 0;
            const VariableRecord* r = referenced(k, i);
            if (r == nullptr) return 0.0;
            if (r->type == kTypeReal) return r->reals[i];
            // Mirrors id 50 with the conversion the other way: a referenced integer widens to
            // double, and a text reads 0.0.
            if (r->type == kTypeInteger) return static_cast<double>(r->integers[i]);
            return 0.0;
        }
        case 54:
            if ((f = current_frame()) == nullptr) return 0.0;
            if (const double* v = received(f->receivedReals, k)) return *v;
            return 0.0;
        case 61:
            if ((f = current_frame()) == nullptr) return 0.0;
            if (const double* v = received(f->returnedReals, k)) return *v;
            return 0.0;
        case 68: return task_param(k) ? running_task()->paramReals[static_cast<std::size_t>(k)] : 0.0;
        default: return 0.0;
    }
}

std::uint32_t system_text(std::uint32_t id, std::int64_t k, char* buffer) {
    ProcessInfo& proc = process();
    // The buffer is emptied first, so every path that returns 0 without writing still leaves an
    // empty text.
    buffer[0] = 0;
    const CallFrame* f = nullptr;
    switch (id) {
        // Only elements 0-8 read an argument; any other element gives the empty text.
        case 12: return k >= 0 && k < 9 ? put_native(buffer, proc.arguments[static_cast<std::size_t>(k)]) : 0;
        case 52: {
            std::size_t i = 0;
            const VariableRecord* r = referenced(k, i);
            if (r == nullptr || r->type != kTypeText) return 0;
            const char* p = r->texts[i].get();
            // An element whose text pointer is null reads as empty.
            return p != nullptr ? put_text(buffer, p) : 0;
        }
        case 55:
            if ((f = current_frame()) == nullptr) return 0;
            if (const std::string* v = received(f->receivedTexts, k)) return put_text(buffer, *v);
            return 0;
        case 62:
            if ((f = current_frame()) == nullptr) return 0;
            if (const std::string* v = received(f->returnedTexts, k)) return put_text(buffer, *v);
            return 0;
        case 69: return task_param(k) ? put_text(buffer, running_task()->paramTexts[static_cast<std::size_t>(k)]) : 0;
        case 103: return put_native(buffer, proc.exeFolder);
        case 104: return put_native(buffer, file_sources().workFolder);
        case 105: return put_native(buffer, proc.appDataFolder);
        case 106: return put_native(buffer, proc.documentsFolder);
        // Save-folder mode 0, "save" below the work folder: the configuration
        // subsystem's other modes come with its settings file.
        case 107: return put_native(buffer, file_sources().workFolder + "save/");
        // The text and the classes are copied with their stored lengths rather than up to a NUL.
        case 122: return put_text(buffer, std::string_view(text_buffer().text, text_buffer().textLength));
        case 123: return put_text(buffer, std::string_view(text_buffer().classes, text_buffer().classCount));
        case 125: return put_text(buffer, node_path(interpreter().currentNode));
        case 127:
            if (k < 0 || k > 255) return 0;
            buffer[0] = static_cast<char>(k);
            buffer[1] = 0;
            // Element 0 stores a NUL byte and so returns length 0, the empty text; elements 1-255
            // return length 1.
            return k == 0 ? 0 : 1;
        case 128: return put_text(buffer, g_basePaths.layer);
        case 129: return put_text(buffer, g_basePaths.sound);
        case 130: return 0;
        case 131: return put_text(buffer, g_basePaths.menu);
        default: return 0;
    }
}

bool system_assign(std::uint32_t id, std::int64_t k, std::uint8_t op, const SystemAssignValue& value) {
    switch (id) {
        case 50:
        case 51:
        case 52: return indirect_assign(id, k, op, value);
        case 53: {
            CallFrame* f = current_frame_mutable();
            // A received integer is changed in place in the current frame. Elements outside the
            // received count, or past 16, are skipped and the call still succeeds.
            if (f == nullptr || k < 0 || k >= f->receivedInts.count || k >= 16) return true;
            apply_integer_operator(op, f->receivedInts.values[static_cast<std::size_t>(k)], value.integer);
            return true;
        }
        case 54: {
            CallFrame* f = current_frame_mutable();
            // Reals additionally skip any operator above 4 without an error.
            if (f == nullptr || k < 0 || k >= f->receivedReals.count || k >= 16 || op > 4) return true;
            apply_real_operator(op, f->receivedReals.values[static_cast<std::size_t>(k)], value.real);
            return true;
        }
        case 122: text_buffer_set_text(value.text); return true;
        case 123: text_buffer_set_classes(value.text); return true;
        // These ids write into the same g_basePaths that the getter and tree_base_paths return.
        case 128: g_basePaths.layer = value.text; return true;
        case 131: g_basePaths.menu = value.text; return true;
        case 15:
        case 117: {
            // Both fields are 32-bit, so the value is widened for the operator and then narrowed
            // back. For example, a frameRate of 60 with op 1 and 30 becomes 90.
            std::int32_t& field = id == 15 ? frame_clock().frameRate : frame_clock().frameSkipEnabled;
            std::int64_t v = field;
            apply_integer_operator(op, v, value.integer);
            field = static_cast<std::int32_t>(v);
            return true;
        }
        default: break;
    }
    // A writable id without an integer entry accepts the assignment but changes nothing.
    if (system_id_writable(id)) {
        if (std::int64_t* entry = integer_entry(id)) apply_integer_operator(op, *entry, value.integer);
        return true;
    }
    // Any id that reaches here and is not writable reports the read-only error and returns false.
    return read_only(id);
}

// ---- command results ---------------------------------------------------------------

std::uint8_t result_type(std::uint32_t id, std::int64_t element) {
    // The type reported is the referenced variable's type when an indirection resolves, otherwise
    // the type of the given id's record.
    resolve_indirection(id, element);
    const VariableRecord* r = find_variable(id);
    return r != nullptr ? r->type : std::uint8_t{kTypeNone};
}

bool store_result_number(std::uint32_t id, std::int64_t element, std::int64_t value) {
    resolve_indirection(id, element);
    // Ordinary variables go straight to the store; system ids use system_assign with op 0. Both
    // fields are filled so that a real-typed system target also receives the number.
    if (id >= kFirstOrdinaryVariable) return store_number(id, element, value);
    SystemAssignValue s;
    s.integer = value;
    s.real = static_cast<double>(value);
    return system_assign(id, element, 0, s);
}

bool store_result_real(std::uint32_t id, std::int64_t element, double value) {
    resolve_indirection(id, element);
    if (id >= kFirstOrdinaryVariable) return store_real(id, element, value);
    SystemAssignValue s;
    // The integer side goes through real_to_integer, so an integer system target receives the
    // converted value.
    s.integer = real_to_integer(value);
    s.real = value;
    return system_assign(id, element, 0, s);
}

bool store_result_text(std::uint32_t id, std::int64_t element, const char* bytes, std::uint32_t length) {
    resolve_indirection(id, element);
    if (id >= kFirstOrdinaryVariable) return store_text_bytes(id, element, bytes, length);
    // Copying into a std::string gives system_assign a NUL-terminated text; text stays alive until
    // system_assign returns.
    std::string text(bytes, length);
    SystemAssignValue s;
    s.text = text.c_str();
    return system_assign(id, element, 0, s);
}

bool store_result_zero(std::uint32_t id, std::int64_t element) {
    // A destination of unknown type or without storage (kTypeNone) takes the number path.
    switch (result_type(id, element)) {
        case kTypeText: return store_result_text(id, element, "", 0);
        case kTypeReal: return store_result_real(id, element, 0.0);
        default: return store_result_number(id, element, 0);
    }
}

// ---- engine timers -------------------------------------------------------------------

std::uint32_t engine_timer_elapsed(int k) {
    if (k < 1 || k > 4) return 0;
    const auto i = static_cast<std::size_t>(k - 1);
    // A paused timer uses its pause start as the end, so its elapsed time stays frozen. The
    // subtraction is unsigned 32-bit, so it stays correct across a wrap of now_ms as long as the
    // elapsed time is below 2^32 ms.
    const std::uint32_t end = frame_clock().timerRunning[i] != 0 ? now_ms() : frame_clock().timerPauseStart[i];
    return end - frame_clock().timerBase[i];
}

void control_engine_timer(int k, std::uint8_t value) {
    FrameClock& clock = frame_clock();
    if (k < 1 || k > 4) return;
    const auto i = static_cast<std::size_t>(k - 1);
    const std::uint32_t now = now_ms();
    // Pausing only records the moment, and only for a running timer; pausing twice keeps the first
    // pause start.
    if (value == 0 && clock.timerRunning[i] != 0) {
        clock.timerRunning[i] = 0;
        clock.timerPauseStart[i] = now;
    } else if (value == 1 && clock.timerRunning[i] == 0) {
        // Resuming moves the base forward by the paused span. For example, base 1000, paused at
        // 5000 (elapsed 4000) and resumed at 8000 gives base 4000, so at 8000 the elapsed time is
        // still 4000.
        clock.timerBase[i] += now - clock.timerPauseStart[i];
        clock.timerPauseStart[i] = 0;
        clock.timerRunning[i] = 1;
    }
}

void add_pause_to_engine_timers(std::uint32_t paused_ms) {
    for (std::size_t i = 0; i < 4; ++i)
        if (frame_clock().timerRunning[i] != 0) frame_clock().timerBase[i] += paused_ms;
}

void start_engine_timers(std::uint32_t now) {
    // Each timer is reset to zero elapsed and set running, clearing any earlier pause.
    for (std::size_t i = 0; i < 4; ++i) {
        frame_clock().timerBase[i] = now;
        frame_clock().timerRunning[i] = 1;
        frame_clock().timerPauseStart[i] = 0;
    }
}

// Returns the same object that ids 128-131 read and write, so changes made here are seen by the
// script getters and the other way round.
TreeBasePaths& tree_base_paths() { return g_basePaths; }

}  // namespace kv
