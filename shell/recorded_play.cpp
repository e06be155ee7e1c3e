/*
 * Turns the launch options for recorded play and the reading aid into running services.
 * read_recorded_play runs first: it rejects clashing options, makes the record, replay and
 * frame-hash paths absolute, and splits a replay file into a record and timed input events.
 * start_recorded_play then opens the frame-hash file and the recording, or hands that record to
 * the replay. After each frame, window 0's shown picture goes to the replay session, and at the
 * end the session is finished with the frame clock's count. The hash-file comparison and the
 * reading aid stand apart from that sequence.
 */
#include "shell/recorded_play.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/engine_state.h"
#include "core/frame_clock.h"
#include "graphics/layer/compose.h"
#include "platform/speech.h"
#include "reading/reading_aid.h"
#include "replay/frame_hashes.h"
#include "replay/session.h"
#include "shell/present.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// A text file read whole; false with `problem`.
bool read_text_file(const std::string& path, std::string& text, std::string& problem) {
    std::error_code ec;
    // The error_code overloads do not throw; the exists check tells a path that names something
    // other than a file apart from one that is absent.
    if (!fs::is_regular_file(path, ec)) {
        problem = fs::exists(path, ec) ? "is not a file" : "does not exist";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A stream that failed without reaching end of file, such as one that could not be opened,
    // counts as unreadable.
    if (!in && !in.eof()) {
        problem = "cannot be read";
        return false;
    }
    return true;
}

bool read_hash_file(const std::string& path, std::vector<replay::FrameHash>& out, std::string& problem) {
    std::string text;
    if (!read_text_file(path, text, problem)) return false;
    return replay::parse_frame_hashes(text, out, problem);
}

}  // namespace

int compare_hash_files(const std::string& a, const std::string& b) {
    std::vector<replay::FrameHash> ha, hb;
    std::string problem;
    // Both files go through the same loop. The first that cannot be read or parsed is reported on
    // stderr with its path, and 2 is returned without comparing.
    for (const auto& [path, out] : {std::pair{&a, &ha}, std::pair{&b, &hb}}) {
        if (!read_hash_file(*path, *out, problem)) {
            platform::write_stderr_line("kavrin: --compare-hashes " + *path + ": " + problem);
            return 2;
        }
    }
    std::string report;
    // The comparison's status becomes the exit status; its report goes to stdout and is flushed at
    // once.
    const int status = replay::compare_frame_hashes(ha, hb, report);
    std::printf("%s\n", report.c_str());
    std::fflush(stdout);
    return status;
}

bool read_recorded_play(LaunchOptions& opt, replay::Record& record, std::vector<TimedEvent>& events,
                        std::string& problem) {
    // The clash checks come before any path is rewritten, so a refused combination leaves the
    // options as given.
    if (!opt.replay_file.empty() && !opt.input_file.empty()) {
        problem = "--replay gives the run its input; it does not go with --input";
        return false;
    }
    if (!opt.replay_file.empty() && !opt.record_file.empty()) {
        problem = "--record and --replay do not go together";
        return false;
    }
    std::error_code ec;
    // Only the paths that were given are rewritten, while the current folder is still the launch
    // folder rather than the title folder the engine later works in.
    for (std::string* path : {&opt.record_file, &opt.replay_file, &opt.frame_hashes_file})
        if (!path->empty()) *path = fs::absolute(*path, ec).string();
    if (opt.replay_file.empty()) return true;
    std::string text;
    // The three steps run in order and stop at the first failure, each filling problem. The
    // record's input text is parsed as an input script into events, and the option and path are
    // put in front of whatever problem was found.
    if (!read_text_file(opt.replay_file, text, problem) || !replay::parse_record(text, record, problem) ||
        !parse_input_script(record.input_text, events, problem)) {
        problem = "--replay " + opt.replay_file + ": " + problem;
        return false;
    }
    return true;
}

// The frame-hash file is started before the recording. The record is taken by value and moved into
// the replay.
bool start_recorded_play(const LaunchOptions& opt, replay::Record record, platform::Platform& p, std::string& problem) {
    if (!opt.frame_hashes_file.empty() && !replay::start_frame_hashes(opt.frame_hashes_file, problem)) {
        problem = "--frame-hashes " + opt.frame_hashes_file + ": " + problem;
        return false;
    }
    if (!opt.record_file.empty() && !replay::start_recording(p, opt.record_file, problem)) {
        problem = "--record " + opt.record_file + ": " + problem;
        return false;
    }
    if (!opt.replay_file.empty()) replay::start_replay(p, std::move(record));
    return true;
}

void frame_hash(std::uint64_t frame) {
    // The hashed picture is the one the screenshot takes: window 0's layers with an open menu or a
    // movie drawn over them.
    const layer::WindowPicture wp = shown_picture(0);
    replay::after_frame(frame, wp.pixels, wp.width, wp.height);
}

// The frame clock's count tells the session how many frames the run had.
bool finish_recorded_play(std::string& problem) { return replay::finish(frame_clock().frameCount, problem); }

bool start_reading_aid_setting(const LaunchOptions& opt, std::string& problem) {
    std::string value;
    std::string from = "--reading-aid";
    // The option wins over the environment variable, and an empty variable counts as unset. With
    // neither, no aid is started and the call still succeeds.
    if (opt.reading_aid) {
        value = *opt.reading_aid;
    } else if (const char* env = std::getenv("KAVRIN_READING_AID"); env != nullptr && *env != '\0') {
        value = env;
        from = "KAVRIN_READING_AID";
    } else {
        return true;
    }
    reading::ReadingAidSettings settings;
    if (!reading::parse_reading_aid(value, settings, problem)) {
        // The problem names where the setting came from, either the option or the variable.
        problem = from + ": " + problem;
        return false;
    }
    std::unique_ptr<platform::Speech> voice;
    // A voice is only sought when the settings ask for speech. If none can be made, the reason
    // goes to stderr and the aid starts with an empty voice pointer.
    if (settings.speech) {
        std::string why;
        voice = platform::make_speech_dispatcher(why);
        if (!voice) platform::write_stderr_line("kavrin: the reading aid has no voice: " + why);
    }
    reading::start_reading_aid(settings, std::move(voice));
    return true;
}

void stop_reading_aid_setting() { reading::stop_reading_aid(); }

}  // namespace kv
