// The mixer both sound outputs share: cursors that move with the frequency, gains from the
// decibel values, saturation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/mixer.h"

namespace kv::platform {
namespace {

// A voice whose ring holds one constant 16-bit value on every channel.
std::unique_ptr<Voice> constant_voice(Mixer& mixer, int channels, int rate, std::int16_t value) {
    PcmFormat f;
    f.channels = channels;
    f.rate = rate;
    auto v = mixer.create_voice(f);
    std::uint8_t *p1 = nullptr, *p2 = nullptr;
    std::uint32_t n1 = 0, n2 = 0;
    EXPECT_TRUE(v->lock(0, v->size(), p1, n1, p2, n2));
    for (std::uint32_t i = 0; i + 1 < n1; i += 2) std::memcpy(p1 + i, &value, 2);
    v->unlock();
    return v;
}

TEST(Mixer, ThePlayCursorMovesWithTheFrequency) {
    const struct {
        int rate;
        std::uint32_t frequency;
        int out_frames;
        std::uint32_t cursor;  // bytes
    } cases[] = {
        {24000, 24000, 24000, 24000},  // mono 16-bit: half a second of a 24 kHz source
        {24000, 36000, 24000, 36000},  // one and a half times as fast
        {24000, 12000, 24000, 12000},  // half as fast
        {44100, 44100, 48000, 0},      // one second: the ring's end wraps to its start
    };
    for (const auto& c : cases) {
        Mixer mixer(48000);
        auto v = constant_voice(mixer, 1, c.rate, 1000);
        v->set_frequency(c.frequency);
        ASSERT_TRUE(v->play_looping());
        std::vector<std::int16_t> out(static_cast<std::size_t>(c.out_frames) * 2);
        mixer.mix(out.data(), c.out_frames);
        std::uint32_t play = 0, write = 0;
        ASSERT_TRUE(v->cursors(play, write));
        const auto size = static_cast<std::int64_t>(v->size());
        std::int64_t d = static_cast<std::int64_t>(play) - c.cursor;
        if (d > size / 2) d -= size;
        if (d < -size / 2) d += size;
        EXPECT_LE(std::abs(d), 8) << c.rate << " at " << c.frequency << ": " << play;
    }
}

TEST(Mixer, GainsFollowTheDecibelValuesAndTheSumSaturates) {
    const struct {
        int voices;
        std::int16_t value;
        int attenuation, pan;
        int left, right;  // expected output, within 1 %
    } cases[] = {
        {1, 16384, 0, 0, 16384, 16384},
        {1, 16384, -1204, 0, 4100, 4100},      // -12.04 dB: a quarter
        {1, 16384, 0, -10000, 16384, 0},       // left only
        {1, 16384, 0, 10000, 0, 16384},        // right only
        {1, 16384, 0, 602, 8200, 16384},       // the left side 6.02 dB down
        {1, 16384, -10000, 0, 0, 0},           // silence
        {3, 20000, 0, 0, 32767, 32767},        // saturated, not wrapped
    };
    for (const auto& c : cases) {
        Mixer mixer(48000);
        std::vector<std::unique_ptr<Voice>> voices;
        for (int i = 0; i < c.voices; ++i) {
            voices.push_back(constant_voice(mixer, 2, 44100, c.value));
            voices.back()->set_attenuation(c.attenuation);
            voices.back()->set_pan(c.pan);
            voices.back()->play_looping();
        }
        std::vector<std::int16_t> out(4800 * 2);
        mixer.mix(out.data(), 4800);
        const int l = out[4000 * 2], r = out[4000 * 2 + 1];
        EXPECT_NEAR(l, c.left, c.left / 100 + 1) << c.attenuation << "/" << c.pan;
        EXPECT_NEAR(r, c.right, c.right / 100 + 1) << c.attenuation << "/" << c.pan;
    }
}

// Voices at one frequency share a converter: the sum of their mix is what each gives alone,
// summed, at every rate, also when one joins the other later (away from its onset, which
// the converter's delay places a little differently).
TEST(Mixer, VoicesSharingAConverterSumAsTheyWouldAlone) {
    for (int rate : {22050, 44100, 48000}) {
        auto mixed = [rate](bool a, bool b) {
            Mixer mixer(48000);
            auto va = constant_voice(mixer, 2, rate, 3000);
            auto vb = constant_voice(mixer, 1, rate, -1000);
            vb->set_pan(-600);
            if (a) va->play_looping();
            std::vector<std::int16_t> out(4800 * 2);
            mixer.mix(out.data(), 2400);
            if (b) vb->play_looping();
            mixer.mix(out.data() + 4800, 2400);
            return out;
        };
        const std::vector<std::int16_t> a = mixed(true, false), b = mixed(false, true), both = mixed(true, true);
        for (std::size_t i = 1000; i < a.size(); i += 97) {
            if (i >= 4600 && i < 6400) continue;  // frames 2300-3200: around the onset
            EXPECT_NEAR(both[i], a[i] + b[i], 2) << rate << " Hz, sample " << i;
        }
        EXPECT_NEAR(both[9000], 3000 - 1000, 4) << rate;
    }
}

TEST(Mixer, AStoppedVoiceIsSilentAndKeepsItsCursor) {
    Mixer mixer(48000);
    auto v = constant_voice(mixer, 2, 48000, 12000);
    std::vector<std::int16_t> out(960 * 2, 7);
    mixer.mix(out.data(), 960);
    std::uint32_t play = 1, write = 0;
    ASSERT_TRUE(v->cursors(play, write));
    EXPECT_EQ(play, 0u);
    EXPECT_EQ(out[100], 0);
}

}  // namespace
}  // namespace kv::platform
