#pragma once
// The engine's command line:
//   kavrin [engine options] [TITLE_DIR] [game arguments...]
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kv {

constexpr std::uint32_t kDefaultFrameLimitMs = 5000;

struct LaunchOptions {
    bool headless = false;
    bool virtual_clock = false;
    std::uint64_t frames = 0;  // 0 = run until the title ends
    // --frame-limit-ms N: the longest the scripts of one frame may run (0 = no limit).
    // Without the option: kDefaultFrameLimitMs for headless runs and runs with --frames,
    // no limit in a window.
    bool frame_limit_given = false;
    std::uint32_t frame_limit_ms = 0;
    std::string screenshot;            // --screenshot PATH: window 0's picture as PNG at the end
    std::uint64_t screenshot_every = 0;  // --screenshot-every N DIR: one every N frames
    std::string screenshot_dir;
    platform::Answer answer = platform::Answer::Yes;
    std::optional<std::string> answer_text;  // --answer-text
    bool script_key_set = false;
    std::uint32_t script_key = 0x6B76726E;
    bool title_given = false;
    std::string title_dir;
    std::vector<std::string> engine_args;  // the engine's own options as given (for a relaunch)
    std::vector<std::string> game_args;
    std::string input_file;  // --input FILE: timed input events (headless runs)
    std::string audio_out;   // --audio-out FILE: the sound output is also written there as WAV
    bool figures = false;    // --figures: the time to the first presented frame and the peak memory on stdout
    bool gpu = false;        // --gpu: GPU sprite layers on the OpenGL device
    // Recorded play and the reading aid (shell/recorded_play.h).
    std::string record_file;        // --record FILE: what reaches the engine from outside
    std::string replay_file;        // --replay FILE: a record played back (implies the virtual clock)
    std::string frame_hashes_file;  // --frame-hashes FILE: a hash of window 0's picture per frame
    std::vector<std::string> compare_hashes;  // --compare-hashes A B: compare two hash files, then end
    std::optional<std::string> reading_aid;   // --reading-aid WAYS (else KAVRIN_READING_AID)
    bool show_help = false;
    bool check = false;   // --check: read the title and list its problems instead of running it
    bool doctor = false;  // --doctor: print what the engine finds on this machine
};

// Parses argv; on a bad option fills `error` and returns false.
bool parse_launch_options(int argc, const char* const* argv, LaunchOptions& out, std::string& error);

// The frame limit in force for these options (milliseconds, 0 = none).
std::uint32_t effective_frame_limit_ms(const LaunchOptions& o);

const char* usage_text();

}  // namespace kv
