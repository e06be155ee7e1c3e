#pragma once
// Runs small programs of commands on a headless engine: one script, every
// system value defined from the system id table (as the compiler defines
// them), ordinary variables declared by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "core/errors.h"
#include "expr_builder.h"
#include "script/runtime.h"
#include "script/system_ids.h"
#include "script/variables.h"
#include "script_fixture.h"
#include "core/engine_state.h"

namespace kv::testing {

inline kbn::Arg arg_expr(std::uint8_t pos, const std::string& program, std::uint8_t kind = 1, std::uint8_t op = 0) {
    return kbn::Arg{pos, kind, op, postfix(program).code, false, 0};
}
inline kbn::Arg arg_int(std::uint8_t pos, std::int64_t v, std::uint8_t op = 0) {
    return kbn::Arg{pos, 1, op, kbn::expr_int(v), false, 0};
}
inline kbn::Arg arg_real(std::uint8_t pos, double v) { return kbn::Arg{pos, 2, 0, kbn::expr_real(v), false, 0}; }
inline kbn::Arg arg_text(std::uint8_t pos, std::string_view s, std::uint8_t kind = 1) {
    return kbn::Arg{pos, kind, 0, kbn::expr_text(s), false, 0};
}
// A raw argument whose expression bytes are the given bytes themselves.
inline kbn::Arg arg_bytes(std::uint8_t pos, std::string_view s) {
    return kbn::Arg{pos, 1, 0, std::vector<std::uint8_t>(s.begin(), s.end()), false, 0};
}

struct Program {
    kbn::Script script{"main.txt", 0, {}};
    std::uint32_t here() const { return static_cast<std::uint32_t>(script.instructions.size()); }
    kbn::Instruction& add(std::uint8_t command, std::vector<kbn::Arg> args = {}) {
        kbn::Instruction i;
        i.command = command;
        i.line = here() + 1;
        i.args = std::move(args);
        script.instructions.push_back(std::move(i));
        return script.instructions.back();
    }
    // ASSIGN target = value (both postfix programs).
    // kind 2 evaluates the value with real arithmetic.
    void assign(const std::string& target, const std::string& value, std::uint8_t op = 0, std::uint8_t kind = 1) {
        add(53, {arg_expr(0, target, 1, op), arg_expr(1, value, kind)});
    }
    void end() { add(13); }
};

class CommandEngine : public ScriptEngine {
protected:
    void SetUp() override {
        ScriptEngine::SetUp();
        tables_.highestVariableId = 1100;
        use_catalogue({13, 53});  // END_PROGRAM and ASSIGN
        for (const SystemId& s : system_ids()) {
            kbn::Variable v;
            v.variableId = s.id;
            v.valueType = static_cast<std::uint8_t>(s.type);
            if (s.elements != 0) v.dimensions = {s.elements};
            if (s.type == SystemType::Text) v.textExpression = kbn::expr_text("");
            tables_.variables.push_back(v);
        }
    }
    void declare(std::uint16_t id, VariableType type, std::vector<std::uint32_t> dims = {}) {
        kbn::Variable v;
        v.variableId = id;
        v.valueType = type;
        v.dimensions = std::move(dims);
        if (type == kTypeText) v.textExpression = kbn::expr_text("");
        tables_.variables.push_back(v);
    }
    // Loads the program (labels from tables_), runs `before` (when given) and then
    // frames until the engine quits: passes repeat while a command asks for a re-run.
    // Returns the first error code reported (0 for none); stderr is kept in log_.
    ErrorCode run(Program p, int frames = 20, const std::function<void()>& before = {}) {
        EngineState& e = engine();
        tables_.scripts = {p.script};
        ::testing::internal::CaptureStderr();
        bool loaded = load();
        if (loaded && before) before();
        for (int f = 0; loaded && f < frames && !e.quitRequested; ++f) {
            do {
                script_runtime().rerunRequested = 0;
                ++script_runtime().interpreterPasses;
                run_root_pass();
            } while (script_runtime().rerunRequested != 0 && !e.quitRequested);
        }
        log_ = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(loaded) << log_;
        if (!error_state().errorReported) return 0;
        std::size_t at = log_.find("error ");
        return at == std::string::npos ? -1 : std::atoi(log_.c_str() + at + 6);
    }
    static std::int64_t integer(std::uint32_t id, std::size_t e = 0) { return variable_record(id)->integers[e]; }
    static double real(std::uint32_t id, std::size_t e = 0) { return variable_record(id)->reals[e]; }
    static std::string text(std::uint32_t id, std::int64_t e = 0) { return text_element(id, e); }

    std::string log_;
};

}  // namespace kv::testing
