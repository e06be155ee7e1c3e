// Titles that use the sound commands, compiled and run headless under the virtual clock.
// The scripts write what SOUND_QUERY answers to the debug log, one line at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

#include "../shell/title_fixture.h"
#include "tools/sound_files.h"

namespace kv::testing {
namespace {

// Runs small titles that use the sound commands, headless under the virtual clock, and checks what
// they log or capture. The fixture's `run` wraps a script body in a title that declares the
// globals v, w, k and seen, and sets the sound mode in the title's config. `SetUp` puts the WAV
// and Ogg tone files in `files_` for the titles to load. Most tests compare the debug log lines a
// run writes, or its exit status and error text. The last test reads the audio capture a run
// writes to a file and measures it with `read_capture` and `rms`.
class SoundTitle : public HeadlessTitle {
protected:
    // Runs `body` (the lines after SYSTEM_START) with the title's sound files.
    TitleRun run(const std::string& body, const std::vector<std::string>& extra_args = {}, int sound_mode = 1) {
        // The four globals give every body somewhere to store query results and loop counters, and
        // END_PROGRAM after the body ends the run once the script is done.
        const std::string source = "global int v\nglobal int w\nglobal int k\nglobal int seen\nSYSTEM_START:\n" + body +
                                   "\n    END_PROGRAM\n";
        // The config hook sets the sound mode the run starts with: 1 unless a test passes another
        // value, as the mode-zero test passes 0.
        return run_title(source, extra_args,
                         [&](dazoz::Result& r) { r.set.config.sound = static_cast<std::uint32_t>(sound_mode); });
    }
    void SetUp() override {
        // The base setup runs first, so the sound files are added to a `files_` it has already
        // prepared.
        HeadlessEngine::SetUp();
        files_["tone.wav"] = tools::pcm_wav(tools::sine(440, 2.0, 2, 22050, 8000), 2, 22050, 16);
        // short.wav is 0.2 s of mono tone, which the format test reads back as a length of 200.
        files_["short.wav"] = tools::pcm_wav(tools::sine(440, 0.2, 1, 22050, 8000), 1, 22050, 16);
        files_["tone.ogg"] = tools::encode_ogg(tools::sine(440, 2.0, 2, 44100, 8000), 2, 44100);
    }
};

TEST_F(SoundTitle, QueryAnswersFollowTheRequests) {
    const struct {
        const char* what;
        std::string body;
        std::vector<std::string> expected;
    } cases[] = {
        {"a play with fade 0 reaches its target on the next ramp step",
         "    wait 1\n    SOUND_SET path = \"a\", file = \"tone.wav\", volume = 200, play = 1, fade = 0\n"
         "    SOUND_QUERY path = \"a\", volume = 1, result = &v\n" + log_line("now", "v") +
             "    wait 1\n    SOUND_QUERY path = \"a\", volume = 1, result = &v\n" + log_line("next", "v"),
         {"now 0", "next 200"}},
        {"a play while fading out restarts from the beginning at the volume before the fade",
         "    wait 1\n    SOUND_SET path = \"a\", file = \"tone.ogg\", play = 1, fade = 0\n    wait 30\n"
         "    SOUND_SET path = \"a\", play = 0, fade = 2000\n    wait 30\n"
         "    SOUND_QUERY path = \"a\", volume = 1, result = &v\n" + log_line("fading", "v > 100 && v < 256") +
             "    SOUND_SET path = \"a\", play = 1, fade = 0\n    SOUND_QUERY path = \"a\", position = 1, result = &v\n" +
             log_line("position", "v") + "    wait 1\n    SOUND_QUERY path = \"a\", volume = 1, result = &v\n" +
             log_line("volume", "v"),
         {"fading 1", "position 0", "volume 256"}},
        {"a finished fade-out leaves the volume at 256 and the sound idle",
         "    wait 1\n    SOUND_SET path = \"a\", file = \"tone.wav\", volume = 100, play = 1\n    wait 5\n"
         "    SOUND_SET path = \"a\", play = 0, fade = 100\n    wait 20\n"
         "    SOUND_QUERY path = \"a\", volume = 1, result = &v\n    SOUND_QUERY path = \"a\", playing = 1, result = &w\n" +
             log_line("after", "v") + log_line("playing", "w"),
         {"after 256", "playing 0"}},
        {"play count 3 plays three passes and then stops; 0 loops for ever",
         "    wait 1\n    SOUND_SET path = \"a\", file = \"short.wav\", play_count = 3, play = 1\n"
         "    SOUND_SET path = \"b\", file = \"short.wav\", play_count = 0, play = 1\n    seen = 0\n"
         "    for k = 1 to 90\n        SOUND_QUERY path = \"a\", plays_done = 1, result = &v\n"
         "        if v > seen\n            seen = v\n        end\n"
         "        SOUND_QUERY path = \"a\", playing = 1, result = &v\n        if v == 0\n            break\n        end\n"
         "        wait 1\n    end\n" + log_line("passes", "seen") + log_line("stopped", "k >= 36 && k <= 42") +
             "    SOUND_QUERY path = \"a\", plays_done = 1, result = &v\n" + log_line("reset", "v") +
             "    wait 60\n    SOUND_QUERY path = \"b\", playing = 1, result = &v\n" + log_line("endless", "v"),
         {"passes 2", "stopped 1", "reset 0", "endless 1"}},
        {"loop end beyond the length clamps; start and loop start at or beyond it become 0",
         "    wait 1\n    SOUND_SET path = \"a\", file = \"tone.wav\", start = 2000, loop_start = 5000, loop_end = 99999\n"
         "    wait 1\n    SOUND_QUERY path = \"a\", start = 1, result = &v\n" + log_line("start", "v") +
             "    SOUND_QUERY path = \"a\", loop_start = 1, result = &v\n" + log_line("loop_start", "v") +
             "    SOUND_QUERY path = \"a\", loop_end = 1, result = &v\n" + log_line("loop_end", "v") +
             "    SOUND_SET path = \"a\", start = 1999, loop_start = 500\n    wait 1\n"
             "    SOUND_QUERY path = \"a\", start = 1, result = &v\n" + log_line("start", "v") +
             "    SOUND_QUERY path = \"a\", loop_start = 1, result = &v\n" + log_line("loop_start", "v"),
         {"start 0", "loop_start 0", "loop_end 2000", "start 1999", "loop_start 500"}},
        {"a group switched off silences its sounds, which stay paused after a resume",
         "    wait 1\n    SOUND_SET path = \"g/\"\n    SOUND_SET path = \"g/a\", file = \"tone.wav\", play = 1\n    wait 10\n"
         "    SOUND_QUERY path = \"g/a\", level_left = 1, result = &v\n" + log_line("heard", "v > 0") +
             "    SOUND_SET path = \"g/\", on = 0\n    SOUND_SET path = \"g/\", pause = 1\n"
             "    SOUND_SET path = \"g/\", pause = 0\n    wait 2\n"
             "    SOUND_QUERY path = \"g/a\", position = 1, result = &v\n    wait 20\n"
             "    SOUND_QUERY path = \"g/a\", position = 1, result = &w\n" + log_line("frozen", "v == w") +
             "    SOUND_QUERY path = \"g/\", on = 1, result = &v\n" + log_line("on", "v"),
         {"heard 1", "frozen 1", "on 0"}},
        {"a missing file is ignored; a query of a missing path clears the variable",
         "    wait 1\n    SOUND_SET path = \"m\", file = \"nothing\", play = 1\n"
         "    SOUND_QUERY path = \"m\", loaded = 1, result = &v\n" + log_line("loaded", "v") +
             "    v = 5\n    SOUND_QUERY path = \"nowhere\", volume = 1, result = &v\n" + log_line("cleared", "v") +
             "    SOUND_SET path = \"plain\", volume = 10\n    SOUND_QUERY path = \"plain\", volume = 1, result = &v\n" +
             log_line("plain", "v"),
         {"loaded 0", "cleared 0", "plain 0"}},
        {"a WAV reports its format and a position in milliseconds",
         "    wait 1\n    SOUND_SET path = \"a\", file = \"short\", play = 1\n    wait 6\n"
         "    SOUND_QUERY path = \"a\", channels = 1, result = &v\n" + log_line("channels", "v") +
             "    SOUND_QUERY path = \"a\", sample_rate = 1, result = &v\n" + log_line("rate", "v") +
             "    SOUND_QUERY path = \"a\", bits = 1, result = &v\n" + log_line("bits", "v") +
             "    SOUND_QUERY path = \"a\", length = 1, result = &v\n" + log_line("length", "v") +
             "    SOUND_QUERY path = \"a\", kind = 1, result = &v\n" + log_line("kind", "v") +
             "    SOUND_QUERY path = \"a\", position = 1, result = &v\n" + log_line("moving", "v > 50 && v < 150"),
         {"channels 1", "rate 22050", "bits 16", "length 200", "kind 2", "moving 1"}},
    };
    // Each case runs a fresh title, so no sound state carries over from one case to the next.
    for (const auto& c : cases) {
        TitleRun r = run(c.body);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(r.lines, c.expected) << c.what << "\n" << r.err;
        // Stops at the first failing case, so one fault does not flood the output with failures
        // from the later cases.
        if (::testing::Test::HasFailure()) break;
    }
}

TEST_F(SoundTitle, TwoRunsAnswerTheSameFrameForFrame) {
    // Both sounds start together, with a fade, a loop start and a changed frequency, so their
    // positions depend on all of these.
    const std::string body =
        "    SOUND_SET path = \"a\", file = \"tone.ogg\", play = 1, fade = 700, loop_start = 300\n"
        "    SOUND_SET path = \"b\", file = \"tone.wav\", play = 1, frequency = 400\n"
        "    for k = 1 to 200\n        SOUND_QUERY path = \"a\", position = 1, result = &v\n"
        "        SOUND_QUERY path = \"b\", position = 1, result = &w\n" +
        log_line("at", "v * 100000 + w") + "        wait 1\n    end\n";
    TitleRun first = run(body);
    TitleRun second = run(body);
    EXPECT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(first.lines.size(), 200u);
    // Two runs of the same title must log the same 200 lines, one each frame, under the virtual
    // clock.
    EXPECT_EQ(first.lines, second.lines);
}

TEST_F(SoundTitle, OneRequestTooManyOverrunsTheRing) {
    // After the file request, 1023 pan requests are issued with no wait between them, and the next
    // one overruns.
    const std::string body = "    wait 1\n    SOUND_SET path = \"a\", file = \"tone.wav\"\n"
                             "    for k = 1 to 1023\n        SOUND_SET path = \"a\", pan = 100\n    end\n" +
                             log_line("filled", "k") + "    SOUND_SET path = \"a\", pan = 100\n" + log_line("after", "k");
    TitleRun r = run(body);
    EXPECT_EQ(r.status, 2);
    // The run stops at the overrunning request, so "after" is never logged.
    EXPECT_EQ(r.lines, std::vector<std::string>{"filled 1023"});
    EXPECT_NE(r.err.find("error 110200"), std::string::npos) << r.err;
}

TEST_F(SoundTitle, AnErrorOnTheSoundThreadEndsTheRunAndEveryWait) {
    // No "data" chunk: the load fails on the sound thread, which shows the error and ends;
    // the command waiting for the load returns and the run stops with status 2.
    auto bad = files_["short.wav"];
    // The copy's data chunk id at offset 36 is overwritten, so the file has no data chunk and
    // cannot load.
    std::memcpy(bad.data() + 36, "junk", 4);
    files_["bad.wav"] = bad;
    TitleRun r = run("    wait 1\n    SOUND_SET path = \"a\", file = \"bad.wav\", play = 1\n" + log_line("returned", "1") +
                     "    SOUND_SET path = \"b\", file = \"tone.wav\", play = 1\n" + log_line("again", "1"));
    // Status 2 and the error text show the run ended because of the failed load on the sound
    // thread.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("DEBUG Message: エラー番号：10080"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[bad.wav]"), std::string::npos) << r.err;  // which file
    // The run may end before either log line, so up to two lines are allowed rather than an exact
    // list.
    EXPECT_LE(r.lines.size(), 2u);
}

TEST_F(SoundTitle, ScriptSlipsEndTheRunWithTheirCode) {
    const struct {
        const char* body;
        const char* error;
    } cases[] = {
        {"    SOUND_SET path = \"newgroup/\", file = \"tone.wav\"\n", "error 101292"},
        {"    SOUND_SET path = \"no group/a\", file = \"tone.wav\"\n", "error 100242"},
        {"    SOUND_SET path = \"nogroup/a\", file = \"tone.wav\"\n", "error 100230"},
    };
    // Each path form is refused, and the run ends with status 2 and that case's error code.
    for (const auto& c : cases) {
        TitleRun r = run(c.body);
        EXPECT_EQ(r.status, 2) << c.body;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.body << r.err;
    }
}

TEST_F(SoundTitle, SoundModeZeroIgnoresTheCommands) {
    TitleRun r = run("    SOUND_SET path = \"a\", file = \"tone.wav\", play = 1\n    wait 2\n"
                     "    SOUND_QUERY path = \"a\", loaded = 1, result = &v\n" + log_line("loaded", "v") +
                     log_line("available", "sys.sound_available"),
                     {}, 0);
    // With sound mode 0 the run still succeeds; the file is not loaded and sys.sound_available
    // reads 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines, (std::vector<std::string>{"loaded 0", "available 0"}));
}

// The capture of a run: 48 kHz 16-bit stereo frames.
std::vector<std::int16_t> read_capture(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file; a missing file gives no bytes, and so an empty result.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples;
    // Anything shorter than the 44-byte header yields no samples.
    if (bytes.size() < 44) return samples;
    // Integer division drops an odd trailing byte; the samples are stored interleaved, left then
    // right.
    samples.resize((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

double rms(const std::vector<std::int16_t>& s, std::size_t first_frame, std::size_t frames, int channel) {
    double sum = 0;
    // Frame i holds its left sample at 2i and its right at 2i + 1; the loop stops at the end of
    // the data, but the sum is still divided by the full `frames`, so a block cut short reads
    // lower.
    for (std::size_t i = first_frame; i < first_frame + frames && i * 2 + 1 < s.size(); ++i) {
        const double v = s[i * 2 + static_cast<std::size_t>(channel)];
        sum += v * v;
    }
    return std::sqrt(sum / static_cast<double>(frames));
}

TEST_F(SoundTitle, TheCaptureHoldsALeftToneFadingIn) {
    const auto out = dir_ / "out.wav";
    TitleRun r = run("    wait 1\n    SOUND_SET path = \"a\", file = \"tone.wav\", pan = 0, play = 1, fade = 1000\n    wait 90\n",
                     {"--audio-out", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto s = read_capture(out);
    // 48000 * 2 * 14 / 10 is 134400 samples, or 67200 frames: the capture must hold more than 1.4
    // s.
    ASSERT_GT(s.size(), 48000u * 2 * 14 / 10);
    // Fully left: (almost) nothing on the right.
    EXPECT_GT(rms(s, 0, 48000 + 24000, 0), 1000);
    EXPECT_LT(rms(s, 0, 48000 + 24000, 1), 1);
    // The fade-in rises step by step for a second, then stays.
    const std::size_t block = 2400;  // 50 ms
    double previous = -1;
    std::size_t start = 0;
    while (start < s.size() / 2 && rms(s, start, block, 0) < 1) start += block;
    // Over the second after the start, no 50 ms block may be quieter than the one before it.
    for (std::size_t b = start; b + block < start + 48000; b += block) {
        const double level = rms(s, b, block, 0);
        EXPECT_GE(level, previous) << "at frame " << b;
        previous = level;
    }
    // After the fade the level must stay within 2% of the last fade block.
    EXPECT_GT(rms(s, start + 48000 + block, block, 0), previous * 0.98);
}

}  // namespace
}  // namespace kv::testing
