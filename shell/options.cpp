/*
 * Turns the command line into LaunchOptions, and supplies the help text and the frame time limit
 * that follows from the options. Arguments beginning with "--" are read as engine options until
 * the first one that doesn't, or until a bare "--". The next argument is the title directory and
 * everything after it goes to the game untouched. Every engine option and its values is also
 * copied, in order, into engine_args. A bad or unknown option stops the parse with a message in
 * `error`.
 */
#include "shell/options.h"

#include <cstdlib>
#include <cstring>

namespace kv {

namespace {

// Accepts only a non-empty decimal string that strtoull reads to its end without a range error:
// "12" gives 12, while "12x", "-3" and a value above 64 bits all fail. The '-' check is needed
// because strtoull would otherwise accept "-1" and wrap it to the largest value.
bool parse_u64(const char* s, std::uint64_t& out) {
    if (s == nullptr || *s == '\0') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 10);
    if (errno != 0 || *end != '\0' || s[0] == '-') return false;
    out = v;
    return true;
}

// An optional "0x" or "0X" prefix is dropped, then 1 to 8 hex digits must remain, so the value
// always fits 32 bits. For example, "0x1A2B" gives 0x1A2B, while "0x" alone and nine digits both
// fail.
bool parse_hex32(const char* s, std::uint32_t& out) {
    if (s == nullptr) return false;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    if (*s == '\0' || std::strlen(s) > 8) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(s, &end, 16);
    if (*end != '\0') return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// The file options of recorded play: --record, --replay, --frame-hashes.
std::string* recorded_play_file(LaunchOptions& o, const char* option) {
    // Returns the field that the option's file name belongs in, so one branch of
    // parse_launch_options serves all three options. nullptr lets the option chain go on to the
    // later tests.
    if (std::strcmp(option, "--record") == 0) return &o.record_file;
    if (std::strcmp(option, "--replay") == 0) return &o.replay_file;
    if (std::strcmp(option, "--frame-hashes") == 0) return &o.frame_hashes_file;
    return nullptr;
}

}  // namespace

// An explicit --frame-limit-ms always wins, including 0, which turns the limit off. Otherwise a
// headless run or one with --frames 100 gets kDefaultFrameLimitMs, and a plain windowed run gets
// 0.
std::uint32_t effective_frame_limit_ms(const LaunchOptions& o) {
    if (o.frame_limit_given) return o.frame_limit_ms;
    return o.headless || o.frames != 0 ? kDefaultFrameLimitMs : 0;
}

// One literal listing every option that parse_launch_options accepts, one per line or two.
const char* usage_text() {
    return "usage: kavrin [options] [TITLE_DIR] [game arguments...]\n"
           "  --headless          run without a display or sound device\n"
           "  --frames N          end after N frame steps\n"
           "  --frame-limit-ms N  end the run with an error when the scripts of one frame run\n"
           "                      longer than N ms without a wait (0: never; default 5000 when\n"
           "                      headless or with --frames, none in a window)\n"
           "  --screenshot PATH   write window 0's picture as PNG to PATH when the run ends\n"
           "  --screenshot-every N DIR  write window 0's picture every N frames to DIR/frame-NNNNNN.png\n"
           "  --virtual-clock     time advances only through frame pacing (deterministic runs)\n"
           "  --audio-out FILE    also write the sound output to FILE (WAV, 48 kHz, 16-bit stereo)\n"
           "  --answer yes|no|ok|cancel\n"
           "                      how headless message boxes are answered (default yes)\n"
           "  --answer-text TEXT  what headless input dialogs answer (default: their initial text)\n"
           "  --script-key HEX    the key the title's scripts were compiled with\n"
           "  --input FILE        feed timed input events from FILE (see docs/input.md)\n"
           "  --check             read TITLE_DIR without running it and list its problems\n"
           "                      (file:line: problem; see docs/checking.md)\n"
           "  --doctor            print what the engine finds on this machine, for bug reports\n"
           "  --figures           print the time from the process start to the first presented frame,\n"
           "                      and the peak resident memory when the run ends (stdout)\n"
           "  --gpu               draw GPU sprite layers with OpenGL (see docs/gpu.md)\n"
           "  --record FILE       write what reaches the engine from outside to FILE (a record)\n"
           "  --replay FILE       play a record back, on the virtual clock, ignoring the player's input\n"
           "  --frame-hashes FILE write a hash of window 0's picture for every frame to FILE\n"
           "  --compare-hashes A B  compare two frame hash files and name the first frame that differs\n"
           "  --reading-aid WAYS  hand each line of text to the clipboard and/or a voice:\n"
           "                      off, clipboard, speech or clipboard,speech, with :key=VK for the\n"
           "                      key that repeats the last line (default F9; see docs/players.md)\n"
           "  --help              show this text";
}

// Returns false with `error` set on the first bad argument; `out` may already be partly filled by
// then.
bool parse_launch_options(int argc, const char* const* argv, LaunchOptions& out, std::string& error) {
    // `i` outlives the option loop, so afterwards it points at the title directory or at argc.
    int i = 1;
    for (; i < argc; ++i) {
        const char* a = argv[i];
        // Single-dash arguments such as "-x" are not options here: they end the option list and
        // become the title directory.
        if (std::strncmp(a, "--", 2) != 0) break;
        // Takes the argument after the option, appends it to engine_args and moves `i` past it.
        // When no argument is left, it sets the error and returns nullptr, which every caller
        // turns into a false return.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return nullptr;
            }
            out.engine_args.push_back(argv[i + 1]);
            return argv[++i];
        };
        // Pushed before the lambda runs, so in engine_args each value follows its option.
        out.engine_args.push_back(a);
        if (std::strcmp(a, "--headless") == 0) {
            out.headless = true;
        } else if (std::strcmp(a, "--gpu") == 0) {
            out.gpu = true;
        } else if (std::strcmp(a, "--virtual-clock") == 0) {
            out.virtual_clock = true;
        } else if (std::strcmp(a, "--figures") == 0) {
            out.figures = true;
        } else if (std::strcmp(a, "--frames") == 0) {
            const char* v = value("--frames");
            if (v == nullptr) return false;
            if (!parse_u64(v, out.frames)) {
                error = "--frames needs a whole number, not '" + std::string(v) + "'";
                return false;
            }
        } else if (std::strcmp(a, "--frame-limit-ms") == 0) {
            const char* v = value("--frame-limit-ms");
            if (v == nullptr) return false;
            std::uint64_t ms = 0;
            // Anything above 32 bits is rejected because the limit is stored as a uint32.
            if (!parse_u64(v, ms) || ms > 0xFFFFFFFFu) {
                error = "--frame-limit-ms needs a whole number of milliseconds, not '" + std::string(v) + "'";
                return false;
            }
            out.frame_limit_given = true;
            out.frame_limit_ms = static_cast<std::uint32_t>(ms);
        } else if (std::strcmp(a, "--screenshot") == 0) {
            const char* v = value("--screenshot");
            if (v == nullptr) return false;
            if (*v == '\0') {
                error = "--screenshot needs a file name";
                return false;
            }
            out.screenshot = v;
        } else if (std::strcmp(a, "--screenshot-every") == 0) {
            // This option takes two values in order: a frame interval (0 is refused) and then the
            // directory.
            const char* n = value("--screenshot-every");
            if (n == nullptr) return false;
            if (!parse_u64(n, out.screenshot_every) || out.screenshot_every == 0) {
                error = "--screenshot-every needs a whole number above 0, not '" + std::string(n) + "'";
                return false;
            }
            const char* dir = value("--screenshot-every");
            if (dir == nullptr) return false;
            out.screenshot_dir = dir;
        } else if (std::strcmp(a, "--audio-out") == 0) {
            const char* v = value("--audio-out");
            if (v == nullptr) return false;
            if (*v == '\0') {
                error = "--audio-out needs a file name";
                return false;
            }
            out.audio_out = v;
        } else if (std::strcmp(a, "--answer") == 0) {
            const char* v = value("--answer");
            if (v == nullptr) return false;
            // Only these four exact lowercase words are accepted.
            if (std::strcmp(v, "yes") == 0) out.answer = platform::Answer::Yes;
            else if (std::strcmp(v, "no") == 0) out.answer = platform::Answer::No;
            else if (std::strcmp(v, "ok") == 0) out.answer = platform::Answer::Ok;
            else if (std::strcmp(v, "cancel") == 0) out.answer = platform::Answer::Cancel;
            else {
                error = "--answer takes yes, no, ok or cancel";
                return false;
            }
        } else if (std::strcmp(a, "--answer-text") == 0) {
            const char* v = value("--answer-text");
            if (v == nullptr) return false;
            out.answer_text = std::string(v);
        } else if (std::strcmp(a, "--script-key") == 0) {
            const char* v = value("--script-key");
            if (v == nullptr) return false;
            // On success script_key_set records that a key was given, so a given key of 0 can be
            // told apart from no key.
            if (!parse_hex32(v, out.script_key)) {
                error = "--script-key needs up to 8 hexadecimal digits";
                return false;
            }
            out.script_key_set = true;
        } else if (std::strcmp(a, "--input") == 0) {
            const char* v = value("--input");
            if (v == nullptr) return false;
            out.input_file = v;
        } else if (std::strcmp(a, "--check") == 0) {
            out.check = true;
        } else if (std::strcmp(a, "--doctor") == 0) {
            out.doctor = true;
        } else if (std::string* file = recorded_play_file(out, a)) {
            const char* v = value(a);
            if (v == nullptr) return false;
            if (*v == '\0') {
                error = std::string(a) + " needs a file name";
                return false;
            }
            *file = v;
        } else if (std::strcmp(a, "--reading-aid") == 0) {
            // Stored as given; nothing here checks its ways or its :key part.
            const char* v = value(a);
            if (v == nullptr) return false;
            out.reading_aid = std::string(v);
        } else if (std::strcmp(a, "--compare-hashes") == 0) {
            const char* first = value(a);
            // The second value is only read if the first one was there. Either one missing ends in
            // the same "two files" message, which replaces the lambda's own message:
            // "--compare-hashes a" at the end of the line fails this way.
            const char* second = first != nullptr ? value(a) : nullptr;
            if (second == nullptr) {
                error = "--compare-hashes needs two files";
                return false;
            }
            out.compare_hashes = {first, second};
        } else if (std::strcmp(a, "--help") == 0) {
            out.show_help = true;
        } else if (std::strcmp(a, "--") == 0) {
            // The "--" itself was pushed into engine_args at the top of the loop and is taken back
            // out. The argument after it becomes the title directory even if it starts with "--".
            out.engine_args.pop_back();
            ++i;
            break;
        } else {
            error = "unknown option " + std::string(a);
            return false;
        }
    }
    // The title is optional; with no arguments left, title_given stays false.
    if (i < argc) {
        out.title_given = true;
        out.title_dir = argv[i++];
    }
    // The remaining arguments are copied as they are, including any that start with "--".
    for (; i < argc; ++i) out.game_args.emplace_back(argv[i]);
    return true;
}

}  // namespace kv
