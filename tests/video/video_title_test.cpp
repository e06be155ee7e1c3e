// Titles that play clips into layers, compiled and run headless under the virtual clock.
// The scripts write what LAYER_QUERY and the video queries answer to the debug log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

#include "../shell/title_fixture.h"
#include "graphics/image/image.h"
#include "tools/movie_files.h"
#include "tools/sound_files.h"
#include "tools/theora_files.h"
#include "video/video.h"

namespace kv::testing {
namespace {

// Picture i of the timing clip is grey level 10 + 5 i.
std::uint32_t grey(int i) {
    const auto v = static_cast<std::uint32_t>(10 + 5 * i);
    return v << 16 | v << 8 | v;
}

class VideoTitle : public HeadlessTitle {
protected:
    TitleRun run(const std::string& body, const std::vector<std::string>& extra_args = {}) {
        return run_title("global int v\nglobal int w\nSYSTEM_START:\n" + body + "\n    END_PROGRAM\n", extra_args);
    }
    void SetUp() override {
        HeadlessEngine::SetUp();
        tools::ClipSettings settings;
        std::vector<std::uint32_t> colours;
        for (int i = 0; i < 45; ++i) colours.push_back(grey(i));
        files_["clip.ogv"] = tools::encode_theora_colours(settings, colours);
        tools::ClipSettings red;
        red.width = 24;
        red.height = 20;
        files_["red.ogv"] = tools::encode_theora_colours(red, {0xff0000, 0xff0000});
        tools::ClipSettings sound;
        sound.vorbis = tools::encode_ogg(tools::sine(440, 2.0, 1, 22050, 8000), 1, 22050, 9);
        files_["talk.ogv"] = tools::encode_theora_colours(sound, colours);
        files_["broken.ogv"] = std::vector<std::uint8_t>(files_["clip.ogv"].begin(), files_["clip.ogv"].begin() + 40);
        files_["mpeg1.mpg"] = {0x00, 0x00, 0x01, 0xba, 0x21, 0x00};
        files_["mpeg2.mpg"] = {0x00, 0x00, 0x01, 0xba, 0x44, 0x00};
        files_["es.mpg"] = {0x00, 0x00, 0x01, 0xb3, 0x00, 0x00};
        files_["intro.swf"] = {'F', 'W', 'S', 9};
        // Movies over the window: red for 5 pictures, then blue for 5 (a third of a second).
        tools::MovieSettings movie;
        std::vector<std::uint32_t> redBlue(5, 0xff0000);
        redBlue.resize(10, 0x0000ff);
        files_["redblue.mpg"] = tools::encode_movie_colours(movie, redBlue);
        tools::MovieSettings tone;
        tone.toneHz = 440;
        tone.toneLevel = 16000;
        files_["tone.mpg"] = tools::encode_movie_colours(tone, std::vector<std::uint32_t>(30, 0x808080));
        files_["damaged.mpg"] = std::vector<std::uint8_t>(files_["redblue.mpg"].begin(), files_["redblue.mpg"].begin() + 20);
    }
    // The user setting videoMethod for the next runs (kvcfg.dat in the title folder).
    void use_video_method(int method) {
        std::vector<std::uint8_t> settings(128, 0);
        settings[0] = static_cast<std::uint8_t>(method);
        files_["kvcfg.dat"] = settings;
    }
    // The screenshot written at the end of a run, as 0xRRGGBB at (x, y).
    std::uint32_t shot_at(int x, int y) {
        std::ifstream in(dir_ / "shot.png", std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        image::Picture pic;
        if (!image::decode_png(bytes, pic).ok() || x >= pic.width() || y >= pic.height()) return 0xdeadbeef;
        return pic.pixel(x, y) & 0xffffff;
    }
    std::vector<std::string> shot_args() { return {"--screenshot", (dir_ / "shot.png").string()}; }
};

std::string colour_line(const std::string& label, int x, int y) {
    return "    LAYER_QUERY path = \"W0/v\", colour_at = 1, px = " + std::to_string(x) + ", py = " + std::to_string(y) +
           ", result = &v\n" + log_line(label, "v");
}

const std::string kVideoLayer = "    LAYER_SET path = \"W0/v\", priority = 1, image = \"\", width = 16, height = 16\n";

// The picture a logged grey colour belongs to.
int picture_of(const std::string& line) {
    const long v = std::stol(line.substr(line.find(' ') + 1));
    return static_cast<int>(((v & 255) - 10 + 2) / 5);
}

TEST_F(VideoTitle, PicturesFollowTheClockAndTheLastOneStays) {
    const std::string body = kVideoLayer + "    VIDEO_PLAY layer = \"W0/v\", file = \"clip.ogv\"\n" +
                             colour_line("start", 4, 4) + "    wait 1000 ms\n" + colour_line("second", 4, 4) +
                             "    wait 2000 ms\n" + colour_line("end", 4, 4);
    const TitleRun a = run(body);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(a.lines.size(), 3u) << a.err;
    EXPECT_EQ(picture_of(a.lines[0]), 0) << a.lines[0];
    EXPECT_EQ(picture_of(a.lines[1]), 30) << a.lines[1];
    EXPECT_EQ(picture_of(a.lines[2]), 44) << a.lines[2];
    // The virtual clock makes the run repeat exactly.
    const TitleRun b = run(body);
    EXPECT_EQ(a.lines, b.lines);
}

TEST_F(VideoTitle, StopKeepsThePictureShown) {
    const TitleRun r = run(kVideoLayer + "    VIDEO_PLAY layer = \"W0/v\", file = \"clip.ogv\"\n    wait 300 ms\n" +
                           "    VIDEO_STOP\n" + colour_line("stopped", 4, 4) + "    wait 500 ms\n" +
                           colour_line("later", 4, 4));
    ASSERT_EQ(r.lines.size(), 2u) << r.err;
    EXPECT_EQ(picture_of(r.lines[0]), picture_of(r.lines[1]));
    EXPECT_GE(picture_of(r.lines[0]), 8);
    EXPECT_LE(picture_of(r.lines[0]), 10);
}

TEST_F(VideoTitle, OnlyTheOverlapOfPictureAndLayerIsCopied) {
    // A 24 x 20 red clip into a 16 x 16 layer: the layer keeps its size and is red
    // to its edges; a 32 x 32 layer gets red in the clip's corner only.
    const TitleRun r = run(kVideoLayer + "    VIDEO_PLAY layer = \"W0/v\", file = \"red.ogv\"\n" +
                           colour_line("corner", 15, 15) +
                           "    LAYER_QUERY path = \"W0/v\", width = 1, result = &v\n" + log_line("width", "v") +
                           "    LAYER_QUERY path = \"W0/v\", height = 1, result = &v\n" + log_line("height", "v") +
                           "    LAYER_SET path = \"W0/v\", image = \"\", width = 32, height = 32\n"
                           "    VIDEO_PLAY layer = \"W0/v\", file = \"red.ogv\"\n" +
                           colour_line("inside", 23, 19) + colour_line("right", 24, 5) + colour_line("below", 5, 20));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 6u) << r.err;
    const long corner = std::stol(r.lines[0].substr(7));
    EXPECT_GE(corner >> 16 & 255, 240);
    EXPECT_LE(corner & 255, 15);
    EXPECT_EQ(r.lines[1], "width 16");
    EXPECT_EQ(r.lines[2], "height 16");
    const long inside = std::stol(r.lines[3].substr(7));
    EXPECT_GE(inside >> 16 & 255, 240);
    EXPECT_EQ(r.lines[4], "right 0");
    EXPECT_EQ(r.lines[5], "below 0");
}

TEST_F(VideoTitle, QueriesAnswer) {
    const TitleRun r = run(
        "    VIDEO_QUERY mpeg_type = \"mpeg1.mpg\", result = &v\n" + log_line("mpeg1", "v") +
        "    VIDEO_QUERY mpeg_type = \"MPEG2.MPG\", result = &v\n" + log_line("mpeg2", "v") +
        "    MCI_QUERY mpeg_type = \"es.mpg\", result = &v\n" + log_line("other", "v") +
        "    MCI_QUERY mpeg_type = \"none.mpg\", result = &v\n" + log_line("missing", "v") +
        // The sound track's clock.
        kVideoLayer + "    VIDEO_PLAY layer = \"W0/v\", file = \"talk.ogv\", width = 320, height = 240\n"
        "    wait 1000 ms\n    VIDEO_QUERY sample = 1, result = &v\n" + log_line("samples", "v >= 21000 && v <= 23000") +
        "    VIDEO_QUERY height = 1, result = &v\n" + log_line("height", "v") +
        // The movie record: volume, rectangle, MCI_STOP's volume reset.
        "    MCI_PLAY file = \"mpeg1.mpg\", x = 10, volume = 128\n    MCI_QUERY volume = 1, result = &v\n" +
        log_line("volume", "v") + "    MCI_QUERY x = 1, result = &v\n" + log_line("x", "v") +
        "    MCI_STOP\n    MCI_QUERY volume = 1, result = &v\n" + log_line("reset", "v") +
        // Flash: no player; the queries answer as for one that could not be made.
        "    FLASH_QUERY total_frames = 1, result = &v\n" + log_line("frames_before", "v") +
        "    FLASH_OPEN file = \"intro.swf\", open = 1, tag = 5\n    FLASH_QUERY tag = 1, result = &v\n" +
        log_line("tag", "v") + "    FLASH_QUERY total_frames = 1, result = &v\n" + log_line("frames", "v") +
        "    FLASH_QUERY playing = 1, result = &v\n" + log_line("playing", "v") +
        "    FLASH_CLOSE\n    FLASH_QUERY tag = 1, result = &v\n" + log_line("closed_tag", "v"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = {"mpeg1 1", "mpeg2 2", "other 255", "missing 0", "samples 1",
                                               "height 240", "volume 128", "x 10", "reset 256", "frames_before 0",
                                               "tag 5", "frames 0", "playing 0", "closed_tag 0"};
    EXPECT_EQ(r.lines, expected) << r.err;
    EXPECT_NE(r.err.find("Flash movies are not supported"), std::string::npos) << r.err;
}

// The capture of a run: 48 kHz 16-bit stereo frames after a 44-byte header.
std::vector<std::int16_t> read_capture(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples;
    if (bytes.size() < 44) return samples;
    samples.resize((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

// The loudest left sample from `first` for `frames` frames.
int peak(const std::vector<std::int16_t>& s, std::size_t first, std::size_t frames) {
    int top = 0;
    for (std::size_t i = first; i < first + frames && i * 2 < s.size(); ++i) top = std::max(top, std::abs(int{s[i * 2]}));
    return top;
}

TEST_F(VideoTitle, TheSoundTrackPlaysWithTheClipAndStopsWithIt) {
    const auto out = dir_ / "out.wav";
    const TitleRun r = run(kVideoLayer + "    VIDEO_PLAY layer = \"W0/v\", file = \"talk.ogv\"\n    wait 500 ms\n" +
                               "    VIDEO_STOP\n    wait 500 ms\n",
                           {"--audio-out", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto s = read_capture(out);
    ASSERT_GT(s.size(), 48000u * 2 * 9 / 10);
    EXPECT_GT(peak(s, 4800, 14400), 2000);   // 0.1 s to 0.4 s: the tone
    EXPECT_LT(peak(s, 36000, 9600), 10);     // 0.75 s to 0.95 s: stopped
    // A clip without a sound track is silent.
    const TitleRun quiet = run(kVideoLayer + "    VIDEO_PLAY layer = \"W0/v\", file = \"clip.ogv\"\n    wait 500 ms\n",
                               {"--audio-out", out.string()});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_LT(peak(read_capture(out), 0, 24000), 10);
}

TEST_F(VideoTitle, MissingFileEndsTheCommandQuietly) {
    const TitleRun r = run(kVideoLayer + "    VIDEO_PLAY layer = \"W0/v\", file = \"nothing.ogv\"\n" +
                           log_line("after", "1"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines, std::vector<std::string>{"after 1"});
}

TEST_F(VideoTitle, FailuresEndTheRun) {
    const struct {
        const char* what;
        std::string body;
        const char* code;
    } cases[] = {
        {"a missing target layer", "    VIDEO_PLAY layer = \"W0/none\", file = \"clip.ogv\"\n", "101250"},
        {"a damaged clip", kVideoLayer + "    VIDEO_PLAY layer = \"W0/v\", file = \"broken.ogv\"\n", "100219"},
        {"a Flash file that is missing", "    FLASH_OPEN file = \"none.swf\", open = 1\n", "104060"},
    };
    for (const auto& c : cases) {
        const TitleRun r = run(c.body + log_line("after", "1"));
        EXPECT_EQ(r.status, 2) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.code), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_TRUE(r.lines.empty()) << c.what;
    }
}

// How near a screenshot colour is to a clip's colour (the codec is lossy).
bool near_colour(std::uint32_t got, std::uint32_t rgb) {
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>(got >> shift & 255) - static_cast<int>(rgb >> shift & 255)) > 16) return false;
    return true;
}

const std::string kMovieAt = "    MCI_PLAY file = \"redblue.mpg\", x = 100, y = 50, width = 64, height = 32, play = 1\n";
// A red square at the window's top-left corner, as a 16 x 16 layer showing red.ogv.
const std::string kRedCorner = kVideoLayer + "    VIDEO_PLAY layer = \"W0/v\", file = \"red.ogv\"\n";

TEST_F(VideoTitle, MoviePicturesAreScaledIntoTheirRectangleOverTheWindow) {
    for (int method : {0, 1}) {
        use_video_method(method);
        const TitleRun r = run(kMovieAt + "    wait 100 ms\n    MCI_QUERY playing = 1, result = &v\n" + log_line("playing", "v"),
                               shot_args());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.lines, std::vector<std::string>{"playing 1"}) << method;
        // The 32 x 32 clip fills the 64 x 32 rectangle at (100, 50) and nothing else.
        EXPECT_TRUE(near_colour(shot_at(101, 51), 0xff0000)) << method << std::hex << " " << shot_at(101, 51);
        EXPECT_TRUE(near_colour(shot_at(162, 80), 0xff0000)) << method << std::hex << " " << shot_at(162, 80);
        for (auto [x, y] : {std::pair{99, 60}, std::pair{165, 60}, std::pair{130, 48}, std::pair{130, 83}})
            EXPECT_EQ(shot_at(x, y), 0u) << method << " at " << x << ", " << y;
    }
}

TEST_F(VideoTitle, MoviePicturesFollowTheEngineClock) {
    // The file on disk is upper case: names match ignoring case.
    files_["RedBlue.MPG"] = files_["redblue.mpg"];
    files_.erase("redblue.mpg");
    const TitleRun r = run(kMovieAt + "    wait 250 ms\n", shot_args());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(near_colour(shot_at(130, 60), 0x0000ff)) << std::hex << shot_at(130, 60);
}

// After the movie's end (a third of a second) a red square is added in a corner.
const std::string kAfterTheMovie = kMovieAt + "    wait 400 ms\n    MCI_QUERY playing = 1, result = &v\n" +
                                   log_line("playing", "v") + kRedCorner + "    wait 50 ms\n";

TEST_F(VideoTitle, MovieCompletionWithTheFilterGraphResumesDrawing) {
    // videoMethod 1: completion tears the player down and composing resumes.
    const TitleRun r = run(kAfterTheMovie, shot_args());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines, std::vector<std::string>{"playing 0"});
    EXPECT_TRUE(near_colour(shot_at(4, 4), 0xff0000)) << std::hex << shot_at(4, 4);
    EXPECT_EQ(shot_at(130, 60), 0u);
}

TEST_F(VideoTitle, MovieCompletionWithTheMediaControlInterfaceWaitsForStop) {
    // videoMethod 0: playing ends but the device stays open: the last picture stays and
    // nothing new is composed until MCI_STOP.
    use_video_method(0);
    TitleRun r = run(kAfterTheMovie, shot_args());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines, std::vector<std::string>{"playing 0"});
    EXPECT_EQ(shot_at(4, 4), 0u);
    EXPECT_TRUE(near_colour(shot_at(130, 60), 0x0000ff)) << std::hex << shot_at(130, 60);
    r = run(kAfterTheMovie + "    MCI_STOP\n    wait 50 ms\n", shot_args());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(near_colour(shot_at(4, 4), 0xff0000)) << std::hex << shot_at(4, 4);
    EXPECT_EQ(shot_at(130, 60), 0u);
}

TEST_F(VideoTitle, MovieSoundPlaysAtTheMovieVolumeOfEachLaw) {
    const auto out = dir_ / "out.wav";
    auto peak_at = [&](int method, int volume) {
        use_video_method(method);
        const TitleRun r = run("    MCI_PLAY file = \"tone.mpg\", volume = " + std::to_string(volume) +
                                   ", play = 1\n    wait 300 ms\n",
                               {"--audio-out", out.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        return peak(read_capture(out), 4800, 7200);  // 0.1 s to 0.25 s
    };
    const int full = peak_at(1, 256);
    EXPECT_GT(full, 12000);
    // 128: -12.04 dB with videoMethod 1 (4000 x log10), half the amplitude with
    // videoMethod 0 (500 of 1000).
    EXPECT_NEAR(peak_at(1, 128) / static_cast<double>(full), 0.25, 0.03);
    EXPECT_NEAR(peak_at(0, 128) / static_cast<double>(full), 0.5, 0.05);
}

TEST_F(VideoTitle, MovieFailures) {
    // videoMethod 1: no file and a file that does not play are errors the run goes on
    // after (the exit status says an error was reported); playing is left as it was.
    use_video_method(1);
    const struct {
        std::string body;
        const char* code;
        const char* note;
    } cases[] = {
        {"    MCI_PLAY play = 1\n", "101510", ""},
        {"    MCI_PLAY file = \"damaged.mpg\", play = 1\n", "101520", "damaged.mpg does not play: "},
    };
    for (const auto& c : cases) {
        const TitleRun r = run(c.body + "    MCI_QUERY playing = 1, result = &v\n" + log_line("playing", "v"));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.lines, std::vector<std::string>{"playing 0"}) << r.err;
        EXPECT_NE(r.err.find(c.code), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    }
    // videoMethod 0: a device that does not open is no error; playing is set.
    use_video_method(0);
    const TitleRun r = run("    MCI_PLAY file = \"damaged.mpg\", play = 1\n    MCI_QUERY playing = 1, result = &v\n" +
                           log_line("playing", "v"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines, std::vector<std::string>{"playing 1"}) << r.err;
    EXPECT_EQ(r.err.find("1015"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("damaged.mpg does not play: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kv::testing

namespace kv::video {
namespace {
TEST(VideoClock, PictureNumberDoesNotWrapAfterLongPlay) {
    // 40 hours of play: a 32-bit elapsed x 30 would have wrapped.
    EXPECT_EQ(picture_at(40u * 3600u * 1000u), 40 * 3600 * 30);
    EXPECT_EQ(picture_at(0xffffffffu), 128849018);
    EXPECT_EQ(picture_at(999), 29);
    EXPECT_EQ(picture_at(1000), 30);
}
}  // namespace
}  // namespace kv::video
