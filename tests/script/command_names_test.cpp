// script/command_names.h is written from the catalogue: one Slot enumerator per
// command slot and one argument-position enum per command, named from the
// catalogue's names. This test writes the header text the catalogue gives and
// compares it with the checked-in file, so that a name or a position changed in
// one place and not the other fails here. On a difference the expected text is
// left in command_names.h.expected in the working folder, ready to copy.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "script/catalogue.h"

namespace kv {
namespace {

// "LAYER_SET" and "layer_set" both give "LayerSet".
std::string camel(std::string_view name) {
    std::string out;
    bool upper = true;
    for (char c : name) {
        if (c == '_') {
            upper = true;
            continue;
        }
        const bool lower_letter = c >= 'a' && c <= 'z';
        const bool upper_letter = c >= 'A' && c <= 'Z';
        if (upper && lower_letter) c = static_cast<char>(c - 32);
        if (!upper && upper_letter) c = static_cast<char>(c + 32);
        out += c;
        upper = false;
    }
    return out;
}

// Names shared by several slots (NOP, DECODE_ONLY) take the slot number.
std::string slot_name(int slot) {
    const std::string_view name = catalogue_command(slot).name;
    int uses = 0;
    for (int i = 0; i < kCommandSlots; ++i) uses += catalogue_command(i).name == name;
    std::string n = camel(name);
    if (uses > 1) n += std::to_string(slot);
    return n;
}

std::string expected_header() {
    std::ostringstream o;
    o << "#pragma once\n"
         "// Names for the command slots and their argument positions, written from the\n"
         "// command catalogue (script/catalogue.cpp). tests/script/command_names_test.cpp\n"
         "// checks that this file and the catalogue agree name by name and prints the\n"
         "// text to use after a change to the catalogue.\n"
         "\n"
         "namespace kv {\n"
         "\n"
         "// One enumerator per command slot.\n"
         "enum class Slot : int {\n";
    for (int slot = 0; slot < kCommandSlots; ++slot) o << "    " << slot_name(slot) << " = " << slot << ",\n";
    o << "};\n"
         "\n"
         "constexpr int slot_number(Slot slot) { return static_cast<int>(slot); }\n"
         "\n"
         "// The argument positions of each command that takes arguments, as plain integers\n"
         "// (the positions of different commands are compared and added to).\n"
         "namespace arg {\n";
    for (int slot = 0; slot < kCommandSlots; ++slot) {
        const auto& args = catalogue_command(slot).args;
        bool any = false;
        for (const CatalogueArg& a : args) any = any || !a.name.empty();
        if (!any) continue;
        o << "namespace " << slot_name(slot) << " {\n";
        for (std::size_t p = 0; p < args.size(); ++p)
            if (!args[p].name.empty()) o << "constexpr int " << camel(args[p].name) << " = " << p << ";\n";
        o << "}  // namespace " << slot_name(slot) << "\n";
    }
    o << "}  // namespace arg\n"
         "\n"
         "}  // namespace kv\n";
    return o.str();
}

TEST(CommandNames, EveryNameIsUniqueWithinItsEnum) {
    std::set<std::string> slots;
    for (int slot = 0; slot < kCommandSlots; ++slot) {
        EXPECT_TRUE(slots.insert(slot_name(slot)).second) << slot;
        std::set<std::string> names;
        for (const CatalogueArg& a : catalogue_command(slot).args) {
            if (!a.name.empty()) {
                EXPECT_TRUE(names.insert(camel(a.name)).second) << slot << " " << a.name;
            }
        }
    }
}

TEST(CommandNames, HeaderAgreesWithTheCatalogue) {
    std::ifstream in(KAVRIN_SOURCE_DIR "/script/command_names.h", std::ios::binary);
    ASSERT_TRUE(in) << "script/command_names.h missing";
    std::stringstream checked_in;
    checked_in << in.rdbuf();
    const std::string expected = expected_header();
    if (checked_in.str() != expected) {
        std::ofstream("command_names.h.expected", std::ios::binary) << expected;
        FAIL() << "script/command_names.h differs from the catalogue; the expected text is in "
                  "command_names.h.expected in the test's working folder";
    }
}

}  // namespace
}  // namespace kv
