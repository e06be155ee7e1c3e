#pragma once
// The record file of a recorded run (kavrin --record FILE, --replay FILE): text, one
// line each, the first line "kavrin-record 1". Every other line starts with the frame
// step it belongs to:
//   N tick MS                  the engine clock when frame step N began (0: at the start-up,
//                              where the start time and the random seed are taken)
//   N wall MS                  one reading of the wall clock (milliseconds since 1970)
//   N answer ok|yes|no|cancel  the answer of a message box
//   N dialog-text TEXT         the text an input dialog gave back (OK pressed)
//   N dialog-refused           an input dialog that was cancelled or could not be shown
//   N error-dialog edit|close  how the error dialog was left
//   N clipboard TEXT           what the clipboard held when the scripts read it
//   N clipboard-empty          the clipboard held no text
//   N joysticks COUNT          the joysticks counted at the start
//   N joystick J X Y BUTTONS   joystick J's axes and buttons, from frame N on
//   end N                      the run ended after frame step N
//   N key ... / button / mouse / wheel / focus / close / minimize / restore / drop / menu
//                              input events, exactly as in an --input file (docs/input.md)
// TEXT is UTF-8 with "\\" for a backslash, "\n" and "\r" for line breaks. Blank lines
// and lines starting with '#' are ignored. docs/formats.md describes the format.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kv::replay {

constexpr int kRecordVersion = 1;
constexpr std::string_view kRecordMagic = "kavrin-record";

struct JoystickReading {
    std::uint64_t frame = 0;
    int joystick = 0;
    int x = 32767, y = 32767;
    std::uint32_t buttons = 0;
};

// A record file read back: the outside readings in the order the run made them.
struct Record {
    // The input event lines, each at its own line number (every other line left blank),
    // for the input-file parser.
    std::string input_text;
    std::map<std::uint64_t, std::uint32_t> ticks;
    std::deque<std::int64_t> walls;
    std::deque<platform::Answer> answers;
    std::deque<std::optional<std::string>> dialog_texts;  // nullopt: refused
    std::deque<bool> error_edits;                         // true: the Edit button
    std::deque<std::optional<std::string>> clipboards;    // nullopt: no text
    int joysticks = 0;
    std::vector<JoystickReading> joystick_readings;       // in file order
    bool ended = false;
    std::uint64_t end_frame = 0;
};

// Reads a record file's text. False with `error` naming the line for a file that is not a
// record, has a version this engine does not read, or holds a line it cannot use.
bool parse_record(std::string_view text, Record& out, std::string& error);

// The first line of a record file this engine writes.
std::string record_header();
// TEXT in the escaped form above, and back (false for a stray backslash).
std::string escape_text(std::string_view utf8);
bool unescape_text(std::string_view escaped, std::string& out);
const char* answer_word(platform::Answer a);

}  // namespace kv::replay
