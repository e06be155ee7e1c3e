#pragma once
// Recorded play. A recording wraps the platform's services so that everything that reaches
// the engine from outside while it runs (input and window events, the answers of dialogs,
// the clipboard the scripts read, joysticks, the clock at each frame step and the wall
// clock) is written to a record file (replay/record_file.h) with the frame step it came in.
// A replay wraps them the other way: the readings come from the record, the input events
// go through the headless input feed (the shell's input script), and the player's own
// input is ignored, so that the run repeats the recorded one, headless or in a window.
// Both can write a hash of window 0's picture for every frame step (frame_hashes.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "replay/record_file.h"

namespace kv::replay {

// Starts recording into `path` (made or replaced now). False with `problem` when the file
// cannot be made.
bool start_recording(platform::Platform& p, const std::string& path, std::string& problem);
// Starts replaying `record` (its input lines go to the input feed separately).
void start_replay(platform::Platform& p, Record record);
// Writes a hash of window 0's picture for every frame step into `path`.
bool start_frame_hashes(const std::string& path, std::string& problem);

bool recording();
bool replaying();

// The input line of a platform event, for the record: empty for events that do not come
// from outside (the engine's own close and quit, exposures, sizes). FocusLost with window
// -1 is "focus none".
std::string input_line(std::uint64_t frame, const platform::Event& e);
// Records an input line that the headless input feed delivers before frame step `frame`.
void note_input_line(std::string_view line);

// Before frame step `frame`: the clock reading of the step is written (recording) or
// applied (replaying), and the record file is flushed.
void before_frame(std::uint64_t frame);
// After frame step `frame`: the hash of window 0's picture.
void after_frame(std::uint64_t frame, const std::uint32_t* bgra, int width, int height);
// At the end of a run: the record's end line; both files are closed. False when a file
// could not be written completely.
bool finish(std::uint64_t last_frame, std::string& problem);

}  // namespace kv::replay
