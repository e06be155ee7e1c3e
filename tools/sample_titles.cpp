// Writes the sample titles the README and the end-to-end tests run, using the
// compiled-script-set writer:
//   minimal: waits a frame and jumps back, forever (until the window closes or --frames ends it).
//   compute: computes sums with a repeat loop, a subroutine call and a block, writes them to
//            debuglog.txt with SYSTEM_FUNCTION 52 and ends the program.
#include <cstdio>
#include <cstring>
#include <string>

#include "script/command_names.h"
#include "script/kbn_writer.h"
#include "script/operators.h"

namespace {

using namespace kv;
using kbn::Arg;

std::vector<CommandDef> engine_commands() {
    std::vector<CommandDef> c(kCommandSlots);
    for (int i = 0; i < kCommandSlots; ++i) c[static_cast<std::size_t>(i)].name = "CMD" + std::to_string(i);
    c[slot_number(Slot::Jump)] = {"JUMP", {ArgDef{"label", 1, 0}}};
    c[slot_number(Slot::Wait)] = {"WAIT", {ArgDef{"frames", 0, 1}, ArgDef{"ms", 0, 1}}};
    c[slot_number(Slot::FrameRateSet)] = {"FRAME_RATE_SET", {ArgDef{"rate", 0, 2}, ArgDef{"skip", 0, 0}}};
    c[slot_number(Slot::EndProgram)] = {"END_PROGRAM", {ArgDef{"restart", 0, 0}}};
    c[slot_number(Slot::BlockBegin)] = {"BLOCK_BEGIN", {ArgDef{"condition", 2, 0}, ArgDef{"alternative", 2, 0}, ArgDef{"end", 2, 0}}};
    c[slot_number(Slot::BlockExit)] = {"BLOCK_EXIT", {}};
    c[slot_number(Slot::BlockEnd)] = {"BLOCK_END", {}};
    c[slot_number(Slot::RepeatBegin)] = {"REPEAT_BEGIN", {ArgDef{"count", 2, 0}, ArgDef{"end", 2, 0}}};
    c[slot_number(Slot::RepeatEnd)] = {"REPEAT_END", {}};
    CommandDef call{"CALL", {ArgDef{"label", 1, 0}}};
    CommandDef ret{"RETURN", {}};
    for (int i = 1; i <= 16; ++i) {
        call.args.push_back(ArgDef{'i' + std::to_string(i), 0, 0});
        ret.args.push_back(ArgDef{'i' + std::to_string(i), 0, 0});
    }
    for (int i = 1; i <= 16; ++i) {
        call.args.push_back(ArgDef{'r' + std::to_string(i), 2, 0});
        ret.args.push_back(ArgDef{'r' + std::to_string(i), 2, 0});
    }
    for (int i = 1; i <= 16; ++i) {
        call.args.push_back(ArgDef{'t' + std::to_string(i), 1, 0});
        ret.args.push_back(ArgDef{'t' + std::to_string(i), 1, 0});
    }
    c[slot_number(Slot::Call)] = call;
    c[slot_number(Slot::Return)] = ret;
    CommandDef sf{"SYSTEM_FUNCTION", {}};
    sf.args.assign(24, ArgDef{"unused", 0, 0});
    sf.args[0].name = "function";
    sf.args[1].name = "result";
    for (int i = 2; i <= 5; ++i) sf.args[static_cast<std::size_t>(i)].name = "n" + std::to_string(i - 1);
    sf.args[22] = ArgDef{"s1", 1, 0};
    sf.args[23] = ArgDef{"s2", 1, 0};
    c[slot_number(Slot::SystemFunction)] = sf;
    return c;
}

Arg value(std::uint8_t position, std::vector<std::uint8_t> code) { return Arg{position, 1, 0, std::move(code), false, 0}; }
Arg target(std::uint8_t position) { return Arg{position, 1, 0, {}, true, 0}; }

// Expression code pieces, joined in postfix order.
std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> code;
    for (const auto& p : parts) code.insert(code.end(), p.begin(), p.end());
    return code;
}
std::vector<std::uint8_t> op(std::uint8_t c) {
    std::vector<std::uint8_t> code;
    kbn::emit(code, c);
    return code;
}
std::vector<std::uint8_t> var(std::uint16_t id) { return kbn::expr_variable(id); }
std::vector<std::uint8_t> reference(std::uint16_t id) { return kbn::expr_variable(id, '`'); }
std::vector<std::uint8_t> text(std::string_view t) { return kbn::expr_text(t); }
std::vector<std::uint8_t> as_text(std::uint16_t id) { return join({var(id), op(kOpToText)}); }

// The compute title. Without assignment commands its variables change only
// through the system functions that store into variables: function 22 turns
// "<text> " into one word token written back into a text variable (so a
// text grows), and function 23 writes a text's length into a number. L grows
// by one "x" per turn of the loop; the subroutine SUM appends L to S, so the
// length of S is 1 + 2 + ... + i.
kbn::ScriptSetTables compute() {
    constexpr std::uint16_t L = 1000, S = 1001, I = 1002, T = 1003, Kinds = 1004, State = 1005, Count = 1006,
                            A = 1007, B = 1008;
    kbn::ScriptSetTables s;
    s.commands = engine_commands();
    s.highestVariableId = 1010;
    s.variables = {
        {1, 1, 0, L, 3, {}, 0, 0.0, text("")},  {1, 1, 0, S, 3, {}, 0, 0.0, text("")},
        {1, 1, 0, I, 1, {}, 0, 0.0, {}},        {1, 1, 0, T, 1, {}, 0, 0.0, {}},
        {1, 1, 0, Kinds, 1, {16}, 0, 0.0, {}},  {1, 1, 0, State, 1, {}, 0, 0.0, {}},
        {1, 1, 0, Count, 1, {}, 0, 0.0, {}},    {1, 1, 0, A, 1, {}, 6, 0.0, {}},
        {1, 1, 0, B, 1, {}, 7, 0.0, {}},
    };
    kbn::Script main{"compute.txt", 0, {}};
    auto& code = main.instructions;
    std::uint32_t line = 1;
    auto add = [&](Slot command, std::vector<Arg> args) -> std::uint32_t {
        code.push_back({static_cast<std::uint8_t>(slot_number(command)), 0, std::move(args), line++});
        return static_cast<std::uint32_t>(code.size() - 1);
    };
    namespace sf = arg::SystemFunction;
    auto log = [&](std::vector<std::uint8_t> text_code) {
        add(Slot::SystemFunction, {value(sf::Function, kbn::expr_int(52)), value(sf::Text1, text_code)});
    };
    // SYSTEM_FUNCTION 22 with "<texts> ": the one word goes back into `into`.
    auto grow = [&](std::uint16_t into, std::vector<std::uint8_t> text_code) {
        add(Slot::SystemFunction,
            {value(sf::Function, kbn::expr_int(22)), value(sf::Result, var(Count)),
             value(sf::Text1, join({text_code, text(" "), op(kOpAdd)})), value(sf::Num1, reference(into)),
             value(sf::Num2, reference(Kinds)), value(sf::Num3, reference(State))});
    };
    // SYSTEM_FUNCTION 23: the length of a text into a number.
    auto length = [&](std::uint16_t of, std::uint16_t into) {
        add(Slot::SystemFunction, {value(sf::Function, kbn::expr_int(23)), value(sf::Result, var(Count)),
                                   value(sf::Num1, reference(of)), value(sf::Num2, reference(into))});
    };

    log(text("compute: start"));
    std::uint32_t loop =
        add(Slot::RepeatBegin, {value(arg::RepeatBegin::Count, kbn::expr_int(5)), target(arg::RepeatBegin::End)});
    grow(L, join({var(L), text("x"), op(kOpAdd)}));
    kbn::Instruction& call = code[add(Slot::Call, {value(arg::Call::Label, text("SUM")),
                                                   value(arg::Call::Int1, kbn::expr_int(1)),
                                                   value(arg::Call::Text1, text("p"))})];
    call.paramWord = kbn::param_word(1, 0, 1);
    length(L, I);
    length(S, T);
    log(join({text("i="), as_text(I), op(kOpAdd), text(" sum="), op(kOpAdd), as_text(T), op(kOpAdd)}));
    code[loop].args[1].target = add(Slot::RepeatEnd, {});
    // The block takes its first part when the sum is right, else its alternative.
    std::uint32_t check =
        add(Slot::BlockBegin, {value(arg::BlockBegin::Condition, join({var(T), kbn::expr_int(15), op(kOpEqual)})),
                               target(arg::BlockBegin::Else), target(arg::BlockBegin::End)});
    log(join({text("sum 1..5 = "), as_text(T), op(kOpAdd)}));
    add(Slot::BlockExit, {});
    code[check].args[1].target = static_cast<std::uint32_t>(code.size());
    log(text("sum is wrong"));
    code[check].args[2].target = add(Slot::BlockEnd, {});
    log(join({text("6*7="), var(A), var(B), op(kOpMultiply), op(kOpToText), op(kOpAdd)}));
    add(Slot::EndProgram, {});
    // SUM: S = S + L.
    std::uint32_t sum = static_cast<std::uint32_t>(code.size());
    grow(S, join({var(S), var(L), op(kOpAdd)}));
    add(Slot::Return, {});

    s.scripts.push_back(main);
    s.labels.push_back({"SYSTEM_START", 0, 0, 0, 0});
    s.labels.push_back({"SUM", sum, 0, 0, 0});
    return s;
}

kbn::ScriptSetTables minimal() {
    kbn::ScriptSetTables s;
    s.commands = engine_commands();
    kbn::Script main{"main.txt", 0, {}};
    main.instructions.push_back({104, 0, {Arg{0, 1, 0, kbn::expr_int(1), false, 0}}, 2});
    main.instructions.push_back({42, 0, {Arg{0, 1, 0, kbn::expr_text("SYSTEM_START"), false, 0}}, 3});
    s.scripts.push_back(main);
    s.labels.push_back({"SYSTEM_START", 0, 0, 0, 0});
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    static const char usage[] =
        "usage: sample_titles OUTPUT_DIR\n"
        "Writes the compiled sample titles OUTPUT_DIR/minimal and OUTPUT_DIR/compute.\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    std::string out = argv[1];
    struct Title {
        const char* name;
        kbn::ScriptSetTables tables;
    } titles[] = {{"minimal", minimal()}, {"compute", compute()}};
    for (const Title& t : titles) {
        if (!kbn::write_script_set_to(t.tables, out + "/" + t.name)) {
            std::fprintf(stderr, "sample_titles: cannot write %s/%s\n", out.c_str(), t.name);
            return 1;
        }
    }
    return 0;
}
