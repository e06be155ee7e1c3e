#pragma once
// Builds every file of a compiled script set from in-memory tables. The script
// compiler and the tests use it; the loaders read exactly what it writes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script/script_set.h"

namespace kv::kbn {

struct Arg {
    std::uint8_t argId = 0;
    std::uint8_t kind = 1;   // evaluator kind
    std::uint8_t op = 0;     // assignment operator
    std::vector<std::uint8_t> expr;  // expression code (ignored for targets)
    bool isTarget = false;   // the length field holds an instruction index
    std::uint32_t target = 0;
};

struct Instruction {
    std::uint8_t command = 0;
    std::uint16_t paramWord = 0;
    std::vector<Arg> args;
    std::uint32_t line = 0;
};

struct Script {
    std::string fileName;
    std::uint32_t value = 0;
    std::vector<Instruction> instructions;
};

struct Label {
    std::string name;
    std::uint32_t target = 0;
    std::uint16_t script = 0;
    std::uint8_t blockDepth = 0;
    std::uint8_t repeatDepth = 0;
};

struct Variable {
    std::uint8_t scope = 1;
    std::uint8_t classByte = 1;
    std::uint16_t scriptNumber = 0;
    std::uint16_t variableId = 0;
    std::uint8_t valueType = 1;
    std::vector<std::uint32_t> dimensions;
    std::int64_t intValue = 0;
    double realValue = 0.0;
    std::vector<std::uint8_t> textExpression;
};

struct ErrorEntry {
    std::int32_t code = 0;
    std::string text;
};

// The compiled configuration kvbin\kvcfg.kbn (layout: docs/formats.md). The defaults
// make a 640 x 480 development title that prefers loose files.
struct CompiledConfig {
    std::uint32_t width = 640;
    std::uint32_t height = 480;
    std::uint32_t showAfterFirstFrame = 0;
    std::array<std::uint8_t, 8> imageOrder{1, 2, 3, 4, 5, 6, 0, 0};  // png bmp jpg gif psb webp
    std::array<std::uint8_t, 4> soundOrder{1, 2, 0, 0};              // ogg wav
    std::uint32_t threadedFrames = 0;
    std::uint32_t debugMode = 0;
    std::uint32_t sound = 1;
    std::uint32_t resizable = 0;
    std::uint32_t framed = 1;
    std::uint32_t looseFirst = 1;
    std::uint32_t looseFirstPacked = 0;
    std::string title = "Kavrin";  // Shift-JIS
};

struct ScriptSetTables {
    std::vector<ErrorEntry> errors;
    std::vector<CommandDef> commands;
    std::array<std::string, 37> libraryErrorTexts{};
    std::array<std::uint8_t, 256> table256{};
    std::uint32_t highestVariableId = 1000;
    std::uint32_t setValue = 0;
    std::vector<Script> scripts;
    std::vector<Variable> variables;
    std::vector<Label> labels;
    std::uint32_t key = kDefaultScriptKey;
    CompiledConfig config;
    bool writeConfig = true;  // false leaves kvcfg.kbn out of the set
};

using File = std::pair<std::string, std::vector<std::uint8_t>>;  // "kvbin/kvt.kbn", bytes

std::vector<std::uint8_t> write_error_texts(const ScriptSetTables& s);
std::vector<std::uint8_t> write_command_file(const ScriptSetTables& s);
std::vector<std::uint8_t> write_set_header(const ScriptSetTables& s);
std::vector<std::uint8_t> write_script_list(const ScriptSetTables& s);
std::vector<std::uint8_t> write_variables(const ScriptSetTables& s);
std::vector<std::uint8_t> write_labels(const ScriptSetTables& s);
std::vector<std::uint8_t> write_body(const Script& script, std::uint32_t key);
std::vector<std::uint8_t> write_compiled_config(const CompiledConfig& c);

// Every file of the set, named with '/' separators below the title folder.
std::vector<File> write_script_set(const ScriptSetTables& s);
// Writes the files below `title_dir` and removes the other kvt*.kbn files of its
// kvbin/ (left by an earlier, larger set); false when a file cannot be written or removed.
bool write_script_set_to(const ScriptSetTables& s, const std::string& title_dir);

// Expression code builders.
void emit(std::vector<std::uint8_t>& code, std::uint8_t op, const std::vector<std::uint8_t>& operand = {});
std::vector<std::uint8_t> expr_int(std::int64_t v);
std::vector<std::uint8_t> expr_real(double v);
std::vector<std::uint8_t> expr_text(std::string_view text);  // a text literal with the escapes it needs
std::vector<std::uint8_t> expr_variable(std::uint16_t id, char prefix = 0);

// Parameter word of a call or return: integer, real and text counts (0-31 each).
std::uint16_t param_word(unsigned ints, unsigned reals, unsigned texts);

}  // namespace kv::kbn
