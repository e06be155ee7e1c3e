// Writes the sample titles the README and the end-to-end tests run, using the
// compiled-script-set writer:
//   minimal: waits a frame and jumps back, forever (until the window closes or --frames ends it).
#include <cstdio>
#include <string>

#include "script/kbn_writer.h"

namespace {

using namespace kv;
using kbn::Arg;

std::vector<CommandDef> engine_commands() {
    std::vector<CommandDef> c(kCommandSlots);
    for (int i = 0; i < kCommandSlots; ++i) c[static_cast<std::size_t>(i)].name = "CMD" + std::to_string(i);
    c[42] = {"JUMP", {ArgDef{"label", 1, 0}}};
    c[104] = {"WAIT", {ArgDef{"frames", 0, 1}, ArgDef{"ms", 0, 1}}};
    c[28] = {"FRAME_RATE_SET", {ArgDef{"rate", 0, 2}, ArgDef{"skip", 0, 0}}};
    c[13] = {"END_PROGRAM", {ArgDef{"restart", 0, 0}}};
    return c;
}

kbn::ScriptSetSpec minimal() {
    kbn::ScriptSetSpec s;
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
    if (argc != 2) {
        std::fprintf(stderr, "usage: sample_titles OUTPUT_DIR\n");
        return 2;
    }
    std::string out = argv[1];
    if (!kbn::write_script_set_to(minimal(), out + "/minimal")) {
        std::fprintf(stderr, "sample_titles: cannot write %s/minimal\n", out.c_str());
        return 1;
    }
    return 0;
}
