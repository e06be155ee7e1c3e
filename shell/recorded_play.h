#pragma once
// The shell's side of recorded play (replay/session.h) and of the reading aid
// (reading/reading_aid.h): the options turned into a running recording, replay, frame
// hash file or reading aid, and the comparison of two frame hash files.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "replay/record_file.h"
#include "shell/input.h"
#include "shell/options.h"

namespace kv {

// kavrin --compare-hashes A B: prints the first frame that differs (or that they agree)
// and returns the exit status: 0 the same, 1 different, 2 a file that cannot be read.
int compare_hash_files(const std::string& a, const std::string& b);

// Checks the recorded-play options, makes their paths absolute (the engine later works
// in the title folder) and reads --replay's record: its input lines into `events`, the
// rest into `record`. False with `problem` for options that do not go together or a
// record that cannot be read.
bool read_recorded_play(LaunchOptions& opt, replay::Record& record, std::vector<TimedEvent>& events,
                        std::string& problem);
// Starts recording or replaying (wrapping the platform's services) and the frame hash
// file, right before the engine starts. False with `problem` when a file cannot be made.
bool start_recorded_play(const LaunchOptions& opt, replay::Record record, platform::Platform& p, std::string& problem);
// After each frame step: the hash of window 0's picture (--frame-hashes).
void frame_hash(std::uint64_t frame);
// At the end of the run; false with `problem` when a file was not written completely.
bool finish_recorded_play(std::string& problem);

// Starts the reading aid when --reading-aid or KAVRIN_READING_AID turns it on. A voice
// that cannot be reached is said on stderr once and the aid goes on without it. False
// with `problem` for a setting that cannot be read.
bool start_reading_aid_setting(const LaunchOptions& opt, std::string& problem);
void stop_reading_aid_setting();

}  // namespace kv
