#pragma once
// The engine's own mixer, shared by the SDL output (it runs in the audio callback) and
// the headless output (it runs as the clock advances). Voices are one-second rings of
// source PCM; each playing voice is read at its play cursor, resampled from its
// frequency to the output rate by libsamplerate, given its gains and summed; the sum is
// saturated to 16 bits. mix() never allocates and takes only the mixer's own mutex,
// which the voices' methods take for a few microseconds at a time.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kv::platform {

class MixVoice;
struct RateGroup;

// The converter the mixer resamples with (a libsamplerate converter type); the
// benchmark compares them.
int mixer_converter();

// The capture of the output: a WAV file (16-bit stereo at the mixer's rate) whose
// header gets its sizes when it is closed.
class WavCapture {
public:
    ~WavCapture();
    bool open(const std::string& path, int rate, std::string& problem);
    void write(const std::int16_t* frames, int count);
    void close();

private:
    std::FILE* file_ = nullptr;
    std::uint64_t bytes_ = 0;
    std::vector<char> buffer_;
};

class Mixer {
public:
    static constexpr int kBlockFrames = 480;  // frames mixed per step

    // `converter`: the libsamplerate converter type (mixer_converter() unless a benchmark
    // compares others).
    explicit Mixer(int rate, int converter = mixer_converter());
    ~Mixer();
    int rate() const { return rate_; }
    std::unique_ptr<Voice> create_voice(const PcmFormat& format);
    // Mixes `frames` stereo frames into `out` (interleaved), and into the capture when one
    // is set. Safe to call from the audio callback.
    void mix(std::int16_t* out, int frames);
    // The capture (nullptr: none); set while no mix runs.
    void set_capture(WavCapture* capture) { capture_ = capture; }
    // Called by the voices before every operation (the headless output runs its mixer up
    // to the clock's time here); nullptr for none.
    void set_before_operation(void (*fn)(void*), void* context) {
        before_ = fn;
        before_context_ = context;
    }

    // Used by the voices.
    std::mutex& mutex() { return mutex_; }
    void before_operation() {
        if (before_ != nullptr) before_(before_context_);
    }
    void link(MixVoice* v);
    void unlink(MixVoice* v);
    // The converter group of a frequency, made when none plays at it yet (nullptr when
    // libsamplerate cannot make a converter), and its release. Mutex held.
    RateGroup* acquire_group(std::uint32_t frequency);
    void release_group(RateGroup* group);

private:
    void mix_locked(std::int16_t* out, int frames);
    void mix_group(RateGroup& group, float* sum, int frames);

    int rate_;
    int converter_;
    std::mutex mutex_;
    MixVoice* first_ = nullptr;
    std::vector<std::unique_ptr<RateGroup>> groups_;
    std::vector<float> sum_;  // kBlockFrames stereo frames
    WavCapture* capture_ = nullptr;
    void (*before_)(void*) = nullptr;
    void* before_context_ = nullptr;
};

}  // namespace kv::platform
