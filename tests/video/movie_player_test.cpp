// The movie player over FFmpeg, with clips the tests encode: pictures follow the time
// given, the sound comes out as 16-bit stereo, and damaged or unwanted files end with a
// reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tools/movie_files.h"
#include "video/movie_player.h"

namespace kv::video {
namespace {

namespace fs = std::filesystem;

// Fixture giving each test its own scratch folder, named after the process id so that test
// processes running side by side don't share files; TearDown removes the folder with everything
// written into it.
class MoviePlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kv_movie_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The ofstream is a temporary, so the file is flushed and closed before the path is returned
    // for the player to open; writing the same name again replaces the earlier file.
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    fs::path dir_;
};

// The colour at the middle of the current picture drawn at 8 x 8.
std::uint32_t middle(MoviePlayer& p) {
    // An 8 x 8 buffer with a row stride of 8 pixels, so the middle pixel is row 4, column 4, index
    // 4 * 8 + 4 = 36. A failed draw gives 0, which close_to rejects because its top byte is not
    // 255.
    std::vector<std::uint32_t> px(64);
    if (!p.draw(px.data(), 8, 8, 8)) return 0;
    return px[4 * 8 + 4];
}

// Each of the three low bytes may differ by at most 12, and the top byte must be 255, so a picture
// that was never drawn fails. For example 0xfff90000 is close to 0xff0000: red differs by 6.
bool close_to(std::uint32_t got, std::uint32_t rgb) {
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>(got >> shift & 255) - static_cast<int>(rgb >> shift & 255)) > 12) return false;
    return (got >> 24) == 255;
}

// Encoder settings for one run of the suite; the container string also names the test instance.
struct Format {
    const char* container;
    const char* codec;
};

class MovieFormats : public MoviePlayerTest, public ::testing::WithParamInterface<Format> {};

// The expected colours follow from 30 pictures per second: 140 ms is in picture 4 (starting at 133
// ms), still red; 200 ms is picture 6, blue; the ten pictures end near 333 ms, so 400 ms is past
// the end.
TEST_P(MovieFormats, PicturesFollowTheTimeGiven) {
    tools::MovieSettings s;
    s.container = GetParam().container;
    s.codec = GetParam().codec;
    // Ten pictures: red for 0-4, blue for 5-9, at 30 per second (two shades of each, so
    // that no encoder drops a picture as a repeat).
    std::vector<std::uint32_t> colours;
    // Odd pictures are lowered by 6 in their main channel, 0xf90000 and 0x0000f9, which close_to
    // still accepts.
    for (int i = 0; i < 10; ++i) colours.push_back((i < 5 ? 0xff0000u : 0x0000ffu) - (i % 2 != 0 ? (i < 5 ? 0x060000u : 0x06u) : 0));
    const std::string path = write("clip", tools::encode_movie_colours(s, colours));
    MoviePlayer p;
    ASSERT_TRUE(p.open(path, 0)) << p.what();
    EXPECT_EQ(p.width(), 32);
    EXPECT_EQ(p.height(), 32);
    EXPECT_TRUE(p.advance(0));
    EXPECT_TRUE(close_to(middle(p), 0xff0000)) << std::hex << middle(p);
    p.advance(140);
    EXPECT_TRUE(close_to(middle(p), 0xff0000)) << std::hex << middle(p);
    p.advance(200);
    EXPECT_TRUE(close_to(middle(p), 0x0000ff)) << std::hex << middle(p);
    EXPECT_FALSE(p.ended(200));
    p.advance(400);
    EXPECT_TRUE(p.ended(400));
    EXPECT_TRUE(close_to(middle(p), 0x0000ff)) << "the last picture stays";
}

// The name generator uses the container, so each container may appear only once in this list,
// because the instance names must differ.
INSTANTIATE_TEST_SUITE_P(Formats, MovieFormats,
                         ::testing::Values(Format{"mpeg", "mpeg1video"}, Format{"vob", "mpeg2video"},
                                           Format{"asf", "wmv2"}, Format{"avi", "mpeg4"}, Format{"mp4", "mpeg4"},
                                           Format{"matroska", "mpeg4"}, Format{"ogg", "libtheora"}),
                         [](const auto& param_info) { return std::string(param_info.param.container); });

// One frame is two int16 samples, left then right, so the buffer holds one second at 48000 Hz.
// Each pull is offered only the frames still free, and a result of 0 or less ends the loop.
TEST_F(MoviePlayerTest, SoundComesOutAsStereoAtTheRateAsked) {
    tools::MovieSettings s;
    s.toneHz = 440;
    const std::string path = write("tone.mpg", tools::encode_movie_colours(s, std::vector<std::uint32_t>(30, 0x808080)));
    MoviePlayer p;
    ASSERT_TRUE(p.open(path, 48000)) << p.what();
    ASSERT_TRUE(p.has_audio());
    std::vector<std::int16_t> sound(48000 * 2);
    int got = 0;
    for (int n; (n = p.pull_audio(sound.data() + got * 2, 48000 - got)) > 0;) got += n;
    EXPECT_GT(got, 44000);  // one second of sound, less the encoder's padding
    EXPECT_TRUE(p.audio_ended());
    int peak = 0;
    // Left samples from 0.1 s to 0.2 s (frames 4800 to 9600) must reach 12000, so the tone is
    // really there after any padding at the start.
    for (int i = 4800; i < 9600; ++i) peak = std::max(peak, std::abs(int{sound[static_cast<std::size_t>(i) * 2]}));
    EXPECT_GT(peak, 12000);
    // Pictures still come after the sound was read ahead.
    EXPECT_TRUE(p.advance(0));
    EXPECT_TRUE(close_to(middle(p), 0x808080));
}

// Every bad input must fail open with a reason, and afterwards the player must neither advance nor
// report a picture.
TEST_F(MoviePlayerTest, BadFilesEndWithAReason) {
    tools::MovieSettings s;
    const std::vector<std::uint8_t> good = tools::encode_movie_colours(s, std::vector<std::uint32_t>(10, 0x00ff00));
    ASSERT_FALSE(good.empty());
    std::vector<std::uint8_t> garbage(4000);
    // A fixed pattern, so that the same bytes are tried on every run.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"garbage", garbage},
        {"the first 30 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 30)},
        // A playlist would have FFmpeg open the file it names: refused.
        {"a playlist", [] {
             const std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n/etc/passwd\n#EXT-X-ENDLIST\n";
             return std::vector<std::uint8_t>(text.begin(), text.end());
         }()},
        {"a concat script", [] {
             const std::string text = "ffconcat version 1.0\nfile /etc/passwd\n";
             return std::vector<std::uint8_t>(text.begin(), text.end());
         }()},
    };
    for (const auto& c : cases) {
        MoviePlayer p;
        EXPECT_FALSE(p.open(write("bad", c.bytes), 48000)) << c.what;
        EXPECT_FALSE(p.what().empty()) << c.what;
        EXPECT_FALSE(p.advance(0)) << c.what;
        EXPECT_FALSE(p.has_picture()) << c.what;
    }
    // A path that doesn't exist must fail too.
    MoviePlayer missing;
    EXPECT_FALSE(missing.open((dir_ / "none.mpg").string(), 0));
}

TEST_F(MoviePlayerTest, DamagedDataInsideAMovieNeverCrashes) {
    tools::MovieSettings s;
    const std::vector<std::uint8_t> good = tools::encode_movie_colours(s, std::vector<std::uint32_t>(20, 0x00ff00));
    ASSERT_GT(good.size(), 600u);
    // Bytes flipped all over the file after its first pack, and the file cut short.
    for (std::size_t step : {97u, 331u, 1009u}) {
        std::vector<std::uint8_t> bad = good;
        // Bytes from offset 40 on, step bytes apart, are XORed with 0x5a. If open refuses the
        // result, the step is skipped; otherwise the file is played in 33 ms steps for up to a
        // second and must report ended by 2000 ms.
        for (std::size_t i = 40; i < bad.size(); i += step) bad[i] ^= 0x5a;
        MoviePlayer p;
        if (!p.open(write("flipped.mpg", bad), 48000)) continue;
        for (std::int64_t ms = 0; ms <= 1000 && !p.ended(ms); ms += 33) {
            p.advance(ms);
            middle(p);
        }
        EXPECT_TRUE(p.ended(2000)) << step;
    }
    MoviePlayer cut;
    // The first half of the file must still open, and advancing to 5000 ms must reach the end
    // rather than wait for the missing data.
    ASSERT_TRUE(cut.open(write("cut.mpg", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2)), 0))
        << cut.what();
    cut.advance(5000);
    EXPECT_TRUE(cut.ended(5000));
}

}  // namespace
}  // namespace kv::video
