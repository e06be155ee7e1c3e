// The decoders on files the tests make: WAV in every encoding libsndfile writes, plain
// PCM WAV with its chunk walk, Ogg Vorbis through libvorbisenc; and the laws.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>

#include "audio/decoder.h"
#include "audio/laws.h"
#include "tools/sound_files.h"

namespace kv::audio {
namespace {

// Runs the audio decoders on sound files the tests build in memory and checks the level laws for
// volume, pan and frequency. `source_of` wraps the bytes as a shared source of the given kind.
// Each decode test then calls `open_source` and reads the format fields it set, or the error
// number it returned. Where audio must be heard, `fill_second` seeks and refills the output, and
// `peak16` measures the loudest 16-bit sample in a byte range of `heard`.
SoundObject source_of(std::vector<std::uint8_t> bytes, SoundKind kind) {
    SoundObject s;
    s.kind = kind;
    s.source = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    return s;
}

// Seeks to `ms` and fills both halves of the output.
void fill_second(SoundObject& s, std::int64_t ms) {
    ASSERT_EQ(seek_source(s, ms), 0);
    // Each refill writes at `writeOffset`, so it is set before each call: 0 for the first half,
    // `half_start` for the second, giving the whole output from one seek.
    s.writeOffset = 0;
    ASSERT_EQ(fill_half(s), 0);
    s.writeOffset = half_start(s);
    ASSERT_EQ(fill_half(s), 0);
}

// The largest 16-bit sample magnitude in bytes [from, to) of what the refills wrote.
int peak16(const SoundObject& s, std::size_t from, std::size_t to) {
    int peak = 0;
    // The test `i + 1 < to` keeps both bytes of a sample in range, so an odd trailing byte is
    // skipped; each pair is read little-endian and sign-extended through int16_t before its
    // magnitude is taken.
    for (std::size_t i = from; i + 1 < to; i += 2)
        peak = std::max(peak, std::abs(static_cast<int>(static_cast<std::int16_t>(s.heard[i] | (s.heard[i + 1] << 8)))));
    return peak;
}

TEST(SoundLaws, VolumePanAndFrequency) {
    const struct {
        std::int64_t volume;
        int attenuation;
    } volumes[] = {{0, -10000}, {128, -1204}, {256, 0}, {-5, -10000}, {1, -9632}};
    // The table pins the volume law: 0 and negative volumes both give the -10000 floor, 256 gives
    // 0, and 128 (half of 256) gives -1204.
    for (const auto& c : volumes) EXPECT_EQ(volume_attenuation(c.volume), c.attenuation) << c.volume;
    const struct {
        std::int64_t pan;
        int value;
    } pans[] = {{0, -10000}, {512, 10000}, {256, 0}, {600, 0}, {-1, 0}, {128, -1204}, {384, 1204}};
    // Pan runs from 0 (-10000) through 256 (centre, 0) to 512 (10000), and 128 and 384 give
    // mirrored values; 600 and -1 lie outside that span and are expected to give 0.
    for (const auto& c : pans) EXPECT_EQ(pan_value(c.pan), c.value) << c.pan;
    const struct {
        std::int64_t frequency;
        std::uint32_t rate, hz;
    } frequencies[] = {{0, 44100, 22050}, {512, 44100, 66150}, {256, 44100, 44100}, {700, 22050, 22050}, {0, 8001, 4001}};
    // Frequency 256 keeps the rate, 0 halves it and 512 gives 1.5 times (44100 becomes 66150); 700
    // on 22050 is expected to give 22050, and 8001 at 0 is expected to give 4001, so the halving
    // rounds up.
    for (const auto& c : frequencies) EXPECT_EQ(frequency_hz(c.frequency, c.rate), c.hz) << c.frequency;
}

TEST(SoundDecoder, EveryWavEncodingLibsndfileReadsIsConvertedToPcm) {
    const struct {
        int format;
        int channels, rate;
        const char* name;
    } cases[] = {
        {SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 22050, "IMA ADPCM"}, {SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1, 22050, "MS ADPCM"},
        {SF_FORMAT_WAV | SF_FORMAT_ALAW, 1, 8000, "A-law"},           {SF_FORMAT_WAV | SF_FORMAT_ULAW, 2, 8000, "mu-law"},
        {SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000, "GSM 6.10"},      {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, "24-bit"},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, 44100, "32-bit"},       {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, "float"},
    };
    for (const auto& c : cases) {
        // The tone has amplitude 12000, so a peak above 8000 after decoding shows that even the
        // lossy encodings keep most of the level.
        auto bytes = tools::encode_wav(tools::sine(440, 1.0, c.channels, c.rate, 12000), c.channels, c.rate, c.format);
        ASSERT_FALSE(bytes.empty()) << c.name;
        SoundObject s = source_of(bytes, SoundKind::Wav);
        ASSERT_EQ(open_source(nullptr, s, nullptr), 0) << c.name;
        EXPECT_EQ(s.decodeStatus, kWavConverted) << c.name;
        EXPECT_EQ(s.format.bitsPerSample, 16) << c.name;
        EXPECT_EQ(s.format.channels, c.channels) << c.name;
        // The converted output is always 16-bit, so 2 bytes per sample: IMA ADPCM stereo at 22050
        // gives 22050 * 2 * 2 = 88200 bytes a second.
        EXPECT_EQ(s.bytesPerSecond, c.rate * c.channels * 2) << c.name;
        EXPECT_NEAR(static_cast<double>(s.totalMs), 1000, 50) << c.name;  // GSM pads to whole blocks
        fill_second(s, 0);
        EXPECT_GT(peak16(s, 0, s.heard.size()), 8000) << c.name;
    }
}

TEST(SoundDecoder, PlainPcmPlaysInPlace) {
    // 8-bit mono at 8 kHz: 8000 bytes a second and an output of one second.
    SoundObject s = source_of(tools::pcm_wav(tools::sine(440, 0.5, 1, 8000, 10000), 1, 8000, 8), SoundKind::Wav);
    ASSERT_EQ(open_source(nullptr, s, nullptr), 0);
    // 8-bit PCM is not converted; it plays from the source bytes as they are.
    EXPECT_EQ(s.decodeStatus, kWavInPlace);
    EXPECT_EQ(s.bytesPerSecond, 8000);
    // The output holds one second: 8000 bytes a second at one byte per mono sample.
    EXPECT_EQ(s.bufferBytes, 8000u);
    // 0.5 s of tone is 4000 data bytes, and 4000 / 8000 gives 500 ms, which is also the default
    // loop end.
    EXPECT_EQ(s.totalMs, 500);
    EXPECT_EQ(s.loopEndMs, 500);
}

TEST(SoundDecoder, UntrustedWavFieldsAreErrorNumbers) {
    const auto good = tools::pcm_wav(tools::sine(440, 0.1, 2, 22050, 10000), 2, 22050, 16);
    // Writes `value` little-endian into `size` bytes at `offset` of a copy, so each case changes
    // one header field of an otherwise good file.
    auto with = [&](std::size_t offset, std::uint32_t value, int size) {
        auto b = good;
        for (int i = 0; i < size; ++i) b[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
        return b;
    };
    auto without_data = good;
    // Offset 36 is the data chunk id in the canonical 44-byte PCM header; renaming it leaves the
    // file without a data chunk.
    std::memcpy(without_data.data() + 36, "junk", 4);
    const struct {
        std::vector<std::uint8_t> bytes;
        int error;
        const char* what;
    } cases[] = {
        {without_data, kErrNoData, "no data chunk"},
        {with(40, 0x7FFFFFF0, 4), kErrWalk, "data chunk past the file"},
        {with(16, 0x7FFFFFF0, 4), kErrWalk, "fmt chunk past the file"},
        {with(32, 0, 2), kErrBadFmt, "block align 0"},
        {with(22, 0, 2), kErrBadFmt, "no channels"},
        {with(24, 0, 4), kErrBadFmt, "rate 0"},
        {with(16, 12, 4), kErrWalk, "fmt chunk of 12 bytes"},
        {std::vector<std::uint8_t>(good.begin(), good.begin() + 10), kErrNotRiff, "cut short"},
        {with(8, 0x45564157 ^ 1, 4), kErrNotWave, "not WAVE"},
    };
    // The offsets follow the canonical header: 16 is the fmt size, 22 the channels, 24 the rate,
    // 32 the block align and 40 the data size. A size of 0x7FFFFFF0 runs past the file, and a
    // 12-byte fmt is shorter than the 16 bytes a PCM fmt holds; a file cut to 10 bytes is too
    // short for the header, and XOR 1 changes one bit of the form type at offset 8.
    for (const auto& c : cases) {
        SoundObject s = source_of(c.bytes, SoundKind::Wav);
        EXPECT_EQ(open_source(nullptr, s, nullptr), c.error) << c.what;
    }
}

TEST(SoundDecoder, OggOpensAndChainedOggIsRefused) {
    const auto tone = tools::sine(440, 1.0, 2, 44100, 12000);
    const auto ogg = tools::encode_ogg(tone, 2, 44100);
    ASSERT_FALSE(ogg.empty());
    SoundObject s = source_of(ogg, SoundKind::Ogg);
    ASSERT_EQ(open_source(nullptr, s, nullptr), 0);
    EXPECT_EQ(s.decodeStatus, kOggStream);
    EXPECT_NEAR(static_cast<double>(s.totalMs), 1000, 5);
    // Ogg always decodes to 16-bit, so stereo at 44100 gives 44100 * 4 bytes a second.
    EXPECT_EQ(s.bytesPerSecond, 44100 * 4);
    fill_second(s, 0);
    EXPECT_GT(peak16(s, 0, s.heard.size()), 8000);

    auto chained = ogg;
    const auto second = tools::encode_ogg(tone, 2, 44100, 2);
    // A second stream, encoded separately, is appended to the first, giving a chained file that
    // open must refuse.
    chained.insert(chained.end(), second.begin(), second.end());
    SoundObject c = source_of(chained, SoundKind::Ogg);
    EXPECT_EQ(open_source(nullptr, c, nullptr), kErrChainedOgg);
}

TEST(SoundDecoder, NegativeStartPlaysSilenceFirst) {
    for (SoundKind kind : {SoundKind::Wav, SoundKind::Ogg}) {
        const auto tone = tools::sine(440, 2.0, 2, 44100, 12000);
        SoundObject s = source_of(kind == SoundKind::Wav ? tools::pcm_wav(tone, 2, 44100, 16) : tools::encode_ogg(tone, 2, 44100), kind);
        ASSERT_EQ(open_source(nullptr, s, nullptr), 0);
        ASSERT_EQ(seek_source(s, -500), 0);
        // Seeking to -500 ms puts the decode position half a second before the start: for stereo
        // 16-bit at 44100 that is -88200 bytes, matched by 88200 bytes of silence to play first.
        EXPECT_EQ(s.decodedBytes, -s.bytesPerSecond / 2);
        EXPECT_EQ(s.silenceBytes, s.bytesPerSecond / 2);
        s.silenceBytes = 0;  // the start steps clear it before they seek
        fill_second(s, -500);
        const std::size_t half = half_start(s);
        // The half second of silence fills the first half of the output exactly, and the tone only
        // starts in the second half.
        EXPECT_EQ(peak16(s, 0, half), 0) << static_cast<int>(kind);
        EXPECT_GT(peak16(s, half, s.heard.size()), 8000) << static_cast<int>(kind);
    }
}

TEST(SoundDecoder, OneRepeatPlaysOnceThenSilence) {
    SoundObject s = source_of(tools::pcm_wav(tools::sine(440, 0.3, 1, 22050, 12000), 1, 22050, 16), SoundKind::Wav);
    ASSERT_EQ(open_source(nullptr, s, nullptr), 0);
    // With one repeat, the sound plays once and the rest of the output stays silent.
    s.decoderRepeats = 1;
    fill_second(s, 0);
    // Mono 16-bit at 22050 is 44100 bytes a second, so the 300 ms tone ends at byte 13230.
    const std::size_t at_300ms = static_cast<std::size_t>(s.bytesPerSecond * 3 / 10);
    EXPECT_GT(peak16(s, 0, at_300ms), 8000);
    EXPECT_EQ(peak16(s, at_300ms, s.heard.size()), 0);
    // Endless repeats wrap to the loop start instead.
    SoundObject e = source_of(tools::pcm_wav(tools::sine(440, 0.3, 1, 22050, 12000), 1, 22050, 16), SoundKind::Wav);
    ASSERT_EQ(open_source(nullptr, e, nullptr), 0);
    fill_second(e, 0);
    // Without the repeat limit the tone wraps back to the loop start, so the range just past the
    // 300 ms point is loud again and the wrap end is recorded as 300 ms.
    EXPECT_GT(peak16(e, at_300ms + 2000, e.heard.size()), 8000);
    EXPECT_EQ(e.wrapEndMs, 300);
}

TEST(SoundDecoder, KeepAliveSilenceIsBuiltIn) {
    const auto w = silent_wav();
    // The built-in silence is a 44-byte header plus 4000 data bytes, which at 8000 bytes a second
    // is 500 ms.
    ASSERT_EQ(w.size(), 4044u);
    SoundObject s;
    s.kind = SoundKind::Wav;
    NamedNode keep;
    keep.priority = kKeepAlivePriority;
    // The node carries the keep-alive priority, and that alone gives the sound a source: `s` never
    // gets bytes, yet it opens as the 500 ms silence.
    ASSERT_EQ(open_source(&keep, s, nullptr), 0);
    EXPECT_EQ(s.bytesPerSecond, 8000);
    EXPECT_EQ(s.totalMs, 500);
}

}  // namespace
}  // namespace kv::audio
