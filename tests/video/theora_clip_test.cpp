// The Theora module on clips made by libtheoraenc: colours, sizes, chroma layouts,
// picture offsets, seeking, the picture count, the sound track's clock, damaged files.
#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/sound_files.h"
#include "tools/theora_files.h"
#include "video/theora_clip.h"

namespace kv::video {
namespace {

// Keeps 4 bytes per pixel in one buffer with a stride of width * 4. Resize counts its calls and
// zeroes the buffer, and row returns the start of row i in that buffer.
struct BufferSink : PictureSink {
    int width = 0, height = 0, resizes = 0;
    std::vector<std::uint8_t> pixels;
    bool resize(int w, int h) override {
        ++resizes;
        width = w;
        height = h;
        pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
        return true;
    }
    std::uint8_t* row(int i) override { return pixels.data() + static_cast<std::size_t>(i) * width * 4; }
    // Bytes 2, 1 and 0 are read as red, green and blue, so pixels are stored blue first; the
    // fourth byte is ignored.
    std::uint32_t rgb(int x, int y) const {
        const std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
        return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
    }
};

// Within `tol` per channel.
bool near(std::uint32_t a, std::uint32_t b, int tol = 10) {
    // For example 0x808080 and 0x8a7680 are near at the default tolerance: the differences are 0,
    // 10 and 10.
    for (int s = 0; s < 24; s += 8) {
        if (std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)) > tol) return false;
    }
    return true;
}

// Counts pixels further than the tolerance from `want`; the first one is described.
int misses(const BufferSink& s, std::uint32_t want, std::string& first) {
    // Only the first miss fills `first`, with its position and value; later misses are only
    // counted.
    int n = 0;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            if (!near(s.rgb(x, y), want)) {
                if (n++ == 0) first = testing::PrintToString(x) + "," + testing::PrintToString(y) + " = " +
                                     testing::PrintToString(s.rgb(x, y));
            }
        }
    }
    return n;
}

struct Layout {
    int width, height, picX, picY, chroma;
};

// Sizes such as 17 x 9 and offsets such as 5, 3 check that width, height and the decoded pictures
// use the picture rectangle inside the frame, across the 4:2:0, 4:2:2 and 4:4:4 chroma layouts.
TEST(TheoraClip, SolidColoursDecodeInEveryLayout) {
    const Layout layouts[] = {
        {16, 16, 0, 0, 420}, {17, 9, 0, 0, 420}, {17, 9, 5, 3, 420}, {32, 8, 3, 6, 422},
        {10, 20, 1, 2, 444}, {64, 48, 0, 0, 444},
    };
    const std::vector<std::uint32_t> colours = {0xff0000, 0x00ff00, 0x0000ff, 0x808080, 0xffffff, 0x204060};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(testing::Message() << l.width << "x" << l.height << " at " << l.picX << "," << l.picY << " "
                                        << l.chroma);
        tools::ClipSettings settings;
        settings.width = l.width;
        settings.height = l.height;
        settings.picX = l.picX;
        settings.picY = l.picY;
        settings.chroma = l.chroma;
        const auto file = tools::encode_theora_colours(settings, colours);
        ASSERT_FALSE(file.empty());
        TheoraClip clip;
        ASSERT_EQ(clip.open(file.data(), file.size()), ClipStatus::Ok) << clip.what();
        EXPECT_EQ(clip.picture_count(), 6);
        EXPECT_EQ(clip.width(), l.width);
        EXPECT_EQ(clip.height(), l.height);
        // Each picture gets a fresh sink, so every decode has to size it from scratch.
        for (int i = 0; i < 6; ++i) {
            BufferSink sink;
            ASSERT_TRUE(clip.decode(i, sink));
            EXPECT_EQ(sink.width, l.width);
            EXPECT_EQ(sink.height, l.height);
            std::string first;
            EXPECT_EQ(misses(sink, colours[static_cast<std::size_t>(i)], first), 0) << "picture " << i << ": " << first;
        }
    }
}

TEST(TheoraClip, RowsArriveTopFirstAndColumnsLeftFirst) {
    // Left half red, right half blue; top rows green over both halves.
    tools::ClipSettings settings;
    settings.width = 32;
    settings.height = 32;
    settings.chroma = 444;
    // The callback receives the picture index, x and y, and returns the colour of that pixel.
    const auto file = tools::encode_theora(settings, 1, [](int, int x, int y) -> std::uint32_t {
        if (y < 8) return 0x00ff00;
        return x < 16 ? 0xff0000 : 0x0000ff;
    });
    TheoraClip clip;
    ASSERT_EQ(clip.open(file.data(), file.size()), ClipStatus::Ok);
    BufferSink sink;
    ASSERT_TRUE(clip.decode(0, sink));
    // A point in the green band, one lower left and one lower right: a picture flipped either way
    // would fail at least one of them.
    EXPECT_TRUE(near(sink.rgb(4, 2), 0x00ff00));
    EXPECT_TRUE(near(sink.rgb(4, 28), 0xff0000));
    EXPECT_TRUE(near(sink.rgb(28, 28), 0x0000ff));
}

// Picture i of the seek clip is grey level 10 + 8 i.
std::uint32_t grey(int i) {
    // For example grey(3) is 34 in each channel, 0x222222.
    const auto v = static_cast<std::uint32_t>(10 + 8 * i);
    return v << 16 | v << 8 | v;
}

// With a keyframe every 8 pictures, the list mixes single steps forward, long jumps forward, and
// jumps backward onto and just before keyframe spacing, ending with a return to 0 and a jump to
// 20.
TEST(TheoraClip, SeeksForwardAndBackward) {
    tools::ClipSettings settings;
    settings.keyframeEvery = 8;
    std::vector<std::uint32_t> colours;
    for (int i = 0; i < 30; ++i) colours.push_back(grey(i));
    const auto file = tools::encode_theora_colours(settings, colours);
    TheoraClip clip;
    ASSERT_EQ(clip.open(file.data(), file.size()), ClipStatus::Ok);
    EXPECT_EQ(clip.picture_count(), 30);
    BufferSink sink;
    for (int n : {0, 1, 2, 15, 3, 29, 28, 9, 8, 7, 0, 20}) {
        ASSERT_TRUE(clip.decode(n, sink)) << n;
        EXPECT_EQ(clip.current(), n);
        std::string first;
        EXPECT_EQ(misses(sink, grey(n), first), 0) << "picture " << n << ": " << first;
    }
    // One sink serves all 12 decodes, and 12 resizes means decode calls resize once per picture
    // even when the size stays the same.
    EXPECT_EQ(sink.resizes, 12);
    // 30 and -1 fall outside pictures 0 to 29.
    EXPECT_FALSE(clip.decode(30, sink));
    EXPECT_FALSE(clip.decode(-1, sink));
}

TEST(TheoraClip, SoundTrackGivesRateAndLength) {
    tools::ClipSettings settings;
    // The sound track is one second at 22050 samples per second, which is what audio_rate and
    // audio_samples must report.
    settings.vorbis = tools::encode_ogg(tools::sine(440, 1.0, 1, 22050, 8000), 1, 22050, 7);
    const auto file = tools::encode_theora_colours(settings, {0xff0000, 0x00ff00, 0x0000ff});
    TheoraClip clip;
    ASSERT_EQ(clip.open(file.data(), file.size()), ClipStatus::Ok) << clip.what();
    EXPECT_EQ(clip.picture_count(), 3);
    EXPECT_TRUE(clip.has_audio());
    EXPECT_EQ(clip.audio_rate(), 22050u);
    EXPECT_EQ(clip.audio_samples(), 22050);

    tools::ClipSettings silent;
    const auto plain = tools::encode_theora_colours(silent, {0xff0000});
    TheoraClip quiet;
    ASSERT_EQ(quiet.open(plain.data(), plain.size()), ClipStatus::Ok);
    EXPECT_FALSE(quiet.has_audio());
}

// Walks the Ogg pages of `file`, lets `edit` change each page's body (page number
// given) and sets the page checksums again, so that the damage reaches the decoder.
template <typename Edit>
void edit_pages(std::vector<std::uint8_t>& file, Edit edit) {
    // An Ogg page has a 27-byte header whose byte 26 counts the lacing values that follow; their
    // sum is the body size. The walk stops at the first position without "OggS" or at a page cut
    // short. Pages are numbered in file order across all streams.
    std::size_t at = 0;
    int number = 0;
    while (at + 27 <= file.size() && std::memcmp(file.data() + at, "OggS", 4) == 0) {
        const int segments = file[at + 26];
        if (at + 27 + static_cast<std::size_t>(segments) > file.size()) break;
        std::size_t body = 0;
        for (int i = 0; i < segments; ++i) body += file[at + 27 + static_cast<std::size_t>(i)];
        const std::size_t header = 27 + static_cast<std::size_t>(segments);
        if (at + header + body > file.size()) break;
        edit(number++, file.data() + at + header, body);
        // The header and body pointers go to libogg, which computes the checksum over both and
        // writes it into the header in place, so the edited page is not dropped as corrupt.
        ogg_page page{file.data() + at, static_cast<long>(header), file.data() + at + header, static_cast<long>(body)};
        ogg_page_checksum_set(&page);
        at += header + body;
    }
}

// Open must refuse with TooLarge, leave no pictures and refuse to decode.
TEST(TheoraClip, HugePictureIsRefusedBeforeAllocation) {
    tools::ClipSettings settings;
    auto file = tools::encode_theora_colours(settings, {0xff0000, 0x00ff00});
    edit_pages(file, [](int page, std::uint8_t* body, std::size_t size) {
        if (page != 0 || size < 20) return;
        body[10] = 0x10; body[11] = 0x00;  // frame 4096 x 4096 macroblocks
        body[12] = 0x10; body[13] = 0x00;
        body[14] = 0x00; body[15] = 0xff; body[16] = 0xff;  // picture 65535 x 65535
        body[17] = 0x00; body[18] = 0xff; body[19] = 0xff;
    });
    TheoraClip clip;
    EXPECT_EQ(clip.open(file.data(), file.size()), ClipStatus::TooLarge);
    EXPECT_EQ(clip.picture_count(), 0);
    BufferSink sink;
    EXPECT_FALSE(clip.decode(0, sink));
}

TEST(TheoraClip, FilesThatAreNotTheoraOrBrokenAreRefused) {
    tools::ClipSettings settings;
    const auto good = tools::encode_theora_colours(settings, {0xff0000, 0x00ff00});
    const std::vector<std::uint8_t> garbage(1000, 0x5a);
    const auto sound = tools::encode_ogg(tools::sine(440, 0.1, 1, 22050, 8000), 1, 22050, 3);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        ClipStatus want;
    };
    // Page 1's body is XORed with 0xa5 from byte 8 on; because edit_pages resets the checksums,
    // the damage reaches the header decoder.
    auto damagedSetup = good;
    edit_pages(damagedSetup, [](int page, std::uint8_t* body, std::size_t size) {
        if (page == 1) for (std::size_t i = 8; i < size; ++i) body[i] ^= 0xa5;
    });
    // For the first-page case, 28 + good[27] is the 27-byte header, one lacing value and a body of
    // that size: exactly the first page when it has one segment.
    const Case cases[] = {
        {"empty", {}, ClipStatus::NotTheora},
        {"garbage", garbage, ClipStatus::NotTheora},
        {"Vorbis only", sound, ClipStatus::NotTheora},
        {"first page only", std::vector<std::uint8_t>(good.begin(), good.begin() + 28 + good[27]), ClipStatus::Damaged},
        {"damaged comment and setup headers", damagedSetup, ClipStatus::Damaged},
    };
    for (const Case& c : cases) {
        TheoraClip clip;
        EXPECT_EQ(clip.open(c.bytes.data(), c.bytes.size()), c.want) << c.name;
        EXPECT_FALSE(clip.what().empty()) << c.name;
    }
}

// Forty rounds of random damage to picture pages. Pages 0 to 2 are left alone so that open still
// succeeds; each round then decodes every picture forward and then every third one backward, and
// none of this may crash.
TEST(TheoraClip, DamagedPicturePacketsNeverCrash) {
    tools::ClipSettings settings;
    settings.width = 40;
    settings.height = 24;
    std::vector<std::uint32_t> colours;
    for (int i = 0; i < 12; ++i) colours.push_back(grey(i * 2));
    const auto good = tools::encode_theora(settings, 12, [](int f, int x, int y) {
        return static_cast<std::uint32_t>((x * 7 + y * 13 + f * 29) & 255) * 0x010101u;
    });
    std::uint32_t seed = 12345;
    for (int round = 0; round < 40; ++round) {
        auto file = good;
        edit_pages(file, [&](int page, std::uint8_t* body, std::size_t size) {
            if (page < 3 || size == 0) return;
            for (int k = 0; k < 4; ++k) {
                // A linear congruential step with a fixed seed, so every run damages the same
                // bytes. The `| 1` makes every XOR mask nonzero, so each hit changes its byte.
                seed = seed * 1103515245u + 12345u;
                body[(seed >> 8) % size] ^= static_cast<std::uint8_t>(seed >> 24 | 1);
            }
        });
        TheoraClip clip;
        ASSERT_EQ(clip.open(file.data(), file.size()), ClipStatus::Ok);
        BufferSink sink;
        for (std::int64_t n = 0; n < clip.picture_count(); ++n) clip.decode(n, sink);
        for (std::int64_t n = clip.picture_count() - 1; n >= 0; n -= 3) clip.decode(n, sink);
    }
}

// A sink that refuses memory: decode must fail instead of writing through the null row.
struct RefusingSink : PictureSink {
    bool resize(int, int) override { return false; }
    std::uint8_t* row(int) override { return nullptr; }
};

TEST(TheoraClip, SinkWithoutMemoryFailsThePicture) {
    tools::ClipSettings settings;
    const auto file = tools::encode_theora_colours(settings, {0xff0000});
    TheoraClip clip;
    ASSERT_EQ(clip.open(file.data(), file.size()), ClipStatus::Ok);
    RefusingSink sink;
    EXPECT_FALSE(clip.decode(0, sink));
}

}  // namespace
}  // namespace kv::video
