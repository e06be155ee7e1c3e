#pragma once
// The compiled script set: the kvbin\*.kbn files and the tables the runtime
// builds from them. Loaders read every file through the bounds-checked reader
// and refuse damaged files with an error instead of reading past their ends.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/command_names.h"
#include "script/variable_definition.h"

namespace kv {

// A command handler: 0 = continue with the next instruction, anything else
// (only the low byte counts) = stop this task for the rest of the pass.
using CommandHandler = int (*)();

constexpr int kCommandSlots = 121;
constexpr std::uint32_t kSetFormatVersion = 555;
constexpr std::uint32_t kDefaultScriptKey = 0x6B76726E;
constexpr std::uint32_t kResolvedLabelFlag = 0x10000000u;  // jump records: length = flag + label index

// Error codes of ours for damaged compiled files (the others are the engine's usual ones).
constexpr std::int32_t kErrorDamagedScriptFile = 105010;  // "[%s]" file is damaged
constexpr std::int32_t kErrorNoStartLabel = 105020;       // SYSTEM_START missing
constexpr std::int32_t kErrorRanPastEnd = 105030;         // a task ran past its body's last instruction

struct ArgDef {
    std::string name;
    std::uint8_t valueType = 0;  // 0 integer, 1 text, 2 raw
    std::uint8_t checkCode = 0;
};

struct CommandDef {
    std::string name;
    std::vector<ArgDef> args;
};

// One 12-byte compiled argument record.
struct ArgRecord {
    std::uint8_t argId = 0;
    std::uint8_t unused = 0;
    std::uint8_t kind = 0;   // evaluator kind
    std::uint8_t op = 0;     // assignment operator
    std::uint32_t length = 0;
    std::uint32_t offset = 0;
    // The 16-bit field at offset 2 (kind and operator); call records keep a label index there.
    std::uint16_t word2() const { return static_cast<std::uint16_t>(kind | (op << 8)); }
    void set_word2(std::uint16_t v) {
        kind = static_cast<std::uint8_t>(v);
        op = static_cast<std::uint8_t>(v >> 8);
    }
};

struct LabelRecord {
    std::string name;
    std::uint32_t hash = 0;
    std::uint32_t target = 0;
    std::uint16_t script = 0;
    std::uint8_t blockDepth = 0;
    std::uint8_t repeatDepth = 0;
};

// One loaded script body; created on first use and kept until exit.
struct ScriptBody {
    std::uint32_t codeBody = 0;               // its number for the evaluator (new_code_body)
    std::uint32_t instructionCount = 0;
    std::vector<CommandHandler> handlers[2];  // [0] pause-aware wrapper, [1] the command's handler
    std::vector<std::uint8_t> commands;       // command index per instruction
    std::vector<std::uint16_t> paramWords;
    std::vector<std::uint8_t> argCounts;
    std::vector<std::uint32_t> firstArg;      // index into records
    std::vector<ArgRecord> records;
    std::vector<std::uint8_t> pool;           // expression pool
    std::vector<std::uint32_t> lines;
};

struct ScriptListEntry {
    std::string name;
    bool present = false;
};

struct CompiledScriptSet {
    // kvc.kbn
    std::vector<CommandDef> commands;
    std::array<std::string, 37> libraryErrorTexts{};
    std::array<std::uint8_t, 256> table256{};
    // kvt.kbn
    std::uint32_t highestVariableId = 0;
    std::uint32_t setValue = 0;  // readable by scripts as a system value
    // kvt_list.kbn
    std::vector<ScriptListEntry> scripts;  // by script number
    std::vector<std::uint32_t> scriptValues;  // by record order
    std::vector<std::unique_ptr<ScriptBody>> bodies;  // S slots, empty until loaded
    // kvv.kbn (the image is kept: script-local definitions are applied later)
    std::vector<std::uint8_t> variableImage;
    std::vector<VariableDefinition> variables;
    // kvl.kbn
    std::array<std::uint32_t, 256> bucketStart{};
    std::vector<LabelRecord> labels;
    bool loaded = false;
};

CompiledScriptSet& script_set();
void reset_script_set();

// Loads every start-time file, applies the start-time variable definitions,
// reads the label table and points the task "SYSTEM" at "SYSTEM_START".
bool load_compiled_script_set();

// 1 when body n is loaded (already or now), 0 on failure (reported).
int load_script_body(std::uint32_t n);

// The label index of a name, or -1.
std::int32_t find_label(const char* name, std::size_t length);

// Individual loaders, in load order; each reports its own failure.
bool load_error_texts();
bool load_command_file();
bool load_set_header();
bool load_script_list();
bool load_variable_definitions();
bool load_label_table();
bool apply_variable_definitions(std::int32_t key);  // -1: start (scopes 1, 3); else scope 2 of that script

// Unscrambles (or scrambles: the operation is its own inverse) a section.
void scramble_section(std::uint8_t* data, std::size_t length, std::uint32_t key);

// Accessors used by messages.
std::string_view command_name(int index);
std::string_view argument_name(int index, int position);
inline std::string_view command_name(Slot slot) { return command_name(slot_number(slot)); }
inline std::string_view argument_name(Slot slot, int position) { return argument_name(slot_number(slot), position); }
std::string_view script_file_name(std::uint32_t n);

// How variable definitions and store creation reach the variable store.
struct VariableHooks {
    bool (*create_store)(std::uint32_t highest_id) = nullptr;
    bool (*apply_definition)(const VariableDefinition& d) = nullptr;
};
VariableHooks& variable_hooks();
VariableHooks default_variable_hooks();

}  // namespace kv
