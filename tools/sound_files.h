#pragma once
// Writes sound files in memory for the demo, the tests and the benchmarks: Ogg Vorbis
// through libvorbisenc and WAV in any encoding libsndfile writes.
#include <cstdint>
#include <vector>

namespace kv::tools {

// Interleaved 16-bit samples to an Ogg Vorbis stream (quality 0.4). Empty on failure.
std::vector<std::uint8_t> encode_ogg(const std::vector<std::int16_t>& samples, int channels, int rate, int serial = 1);

// Interleaved 16-bit samples to a WAV file in `sndfile_format` (SF_FORMAT_WAV | an
// encoding, e.g. SF_FORMAT_IMA_ADPCM). Empty on failure.
std::vector<std::uint8_t> encode_wav(const std::vector<std::int16_t>& samples, int channels, int rate,
                                     int sndfile_format);

// A plain PCM WAV with a 16-byte fmt chunk, written by hand (8 or 16 bits).
std::vector<std::uint8_t> pcm_wav(const std::vector<std::int16_t>& samples, int channels, int rate, int bits);

// A sine tone: `seconds` of `hz` at `amplitude` (0..32767), the same on every channel.
std::vector<std::int16_t> sine(double hz, double seconds, int channels, int rate, double amplitude);

}  // namespace kv::tools
