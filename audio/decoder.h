#pragma once
// Sound sources to PCM: Ogg Vorbis decoded from the file image in memory through
// libvorbisfile, RIFF WAVE walked chunk by chunk (PCM plays in place; other encodings
// are converted once to 16-bit PCM by libsndfile), and the silent WAV of the keep-alive
// sound. A source is opened, sought to a millisecond position and read into the output
// one half of its one-second ring at a time. Every failure is a negative error number
// (the sound thread shows it and halts the engine).
#include <cstdint>
#include <string>
#include <vector>

#include "audio/sound_object.h"

namespace kv::audio {

// Opens the sound's source (its `source` bytes, or the built-in silence for the
// keep-alive node) and creates its output on `audio` (none when audio is nullptr).
int open_source(const NamedNode* node, SoundObject& s, platform::Audio* audio);
// The same on the image already in memory (resume); a converted WAV keeps its PCM.
int reopen_source(SoundObject& s, platform::Audio* audio);
// Positions the decoder at `ms` (negative: that much silence first).
int seek_source(SoundObject& s, std::int64_t ms);
// Fills the half of the output at writeOffset.
int fill_half(SoundObject& s);
// Frees the output and both refill buffers.
void release_output(SoundObject& s);

// The size of the half that starts at `offset` (0 or the middle): halves are whole frames.
std::uint32_t half_start(const SoundObject& s);

// The 4044-byte silent WAV (8 kHz, 8-bit mono, half a second) of the keep-alive sound.
std::vector<std::uint8_t> silent_wav();

// libsndfile's version ("libsndfile-1.2.0"), opening it when it is not open yet, or "none"
// with the reason it cannot be loaded (kavrin --doctor).
std::string sndfile_version();

// Error numbers of the WAV reader.
constexpr int kErrWavOpen = -10030;
constexpr int kErrNotRiff = -10040;
constexpr int kErrNotWave = -10050;
constexpr int kErrNoFmt = -10060;
constexpr int kErrBadFmt = -10070;
constexpr int kErrNoData = -10080;
constexpr int kErrWalk = -10090;
constexpr int kErrConvertNotPossible = -10310;
constexpr int kErrConvertMemory = -10220;
constexpr int kErrChainedOgg = -1045;

}  // namespace kv::audio
