#pragma once
// The engine's command line:
//   kavrin [engine options] [TITLE_DIR] [game arguments...]
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kv {

struct LaunchOptions {
    bool headless = false;
    bool virtual_clock = false;
    std::uint64_t frames = 0;  // 0 = run until the title ends
    std::string screenshot;            // --screenshot PATH: window 0's picture as PNG at the end
    std::uint64_t screenshot_every = 0;  // --screenshot-every N DIR: one every N frames
    std::string screenshot_dir;
    platform::Answer answer = platform::Answer::Yes;
    bool script_key_set = false;
    std::uint32_t script_key = 0x6B76726E;
    bool title_given = false;
    std::string title_dir;
    std::vector<std::string> engine_args;  // the engine's own options as given (for a relaunch)
    std::vector<std::string> game_args;
    std::string input_file;  // --input FILE: timed input events (headless runs)
    bool show_help = false;
};

// Parses argv; on a bad option fills `error` and returns false.
bool parse_launch_options(int argc, const char* const* argv, LaunchOptions& out, std::string& error);

const char* usage_text();

}  // namespace kv
