/*
 * Implements the mixer, its voices, a WAV capture of its output and a headless output that mixes
 * as a clock advances. Each voice keeps a one-second ring of source PCM and joins the rate group
 * of its frequency; for each group, mix() sums the playing voices' frames with their gains,
 * resamples that sum once with libsamplerate, adds the groups together and saturates to 16 bits,
 * feeding the capture when one is set. Voices and mix() share the mixer's mutex. Every voice
 * method but size and unlock first calls the mixer's before-operation hook, outside that mutex,
 * which the headless output uses to mix in whole 10 ms blocks up to the clock's time.
 */
#include "platform/mixer.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv::platform {

namespace {

// Caps the source frames offered to the converter in one round and sizes each group's input
// buffer; a larger need is met over later rounds.
constexpr int kInFrames = 2048;  // source frames offered to the resampler at a time

// Writes v least significant byte first, as the WAV header needs, whatever the host's byte order.
void put_u32(char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u16(char* p, std::uint16_t v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
}

// Hundredths of a decibel to a linear amplitude; -10000 and below are silence.
float gain_of(int hundredths_db) {
    // Examples: -600 gives 10^-0.3, about 0.5; -2000 gives 0.1; positive values are held to 1, so
    // a gain never amplifies.
    if (hundredths_db <= -10000) return 0.0f;
    if (hundredths_db >= 0) return 1.0f;
    return static_cast<float>(std::pow(10.0, hundredths_db / 2000.0));
}

}  // namespace

int mixer_converter() { return SRC_SINC_FASTEST; }

// ---- capture ------------------------------------------------------------------------

WavCapture::~WavCapture() { close(); }

bool WavCapture::open(const std::string& path, int rate, std::string& problem) {
    // Closing first completes the header of a capture already open before the new file replaces
    // it.
    close();
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        problem = "cannot write " + path;
        return false;
    }
    // The 64 KiB stdio buffer lives in a member, so it outlives every write through file_ until
    // close.
    buffer_.assign(1 << 16, 0);
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    // PCM header: 16-byte fmt chunk, format 1, 2 channels, the rate, bytes per second rate*4
    // (192000 at 48000), block align 4, 16 bits; the sizes at offsets 4 and 40 stay zero until
    // close fills them.
    char h[44]{};
    std::memcpy(h, "RIFF", 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);
    put_u16(h + 22, 2);
    put_u32(h + 24, static_cast<std::uint32_t>(rate));
    put_u32(h + 28, static_cast<std::uint32_t>(rate) * 4);
    put_u16(h + 32, 4);
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    std::fwrite(h, 1, sizeof h, file_);
    bytes_ = 0;
    return true;
}

void WavCapture::write(const std::int16_t* frames, int count) {
    if (file_ == nullptr || count <= 0) return;
    // The file stays below 4 GiB, the most its header can describe.
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * 4;
    // A call that would pass the limit is dropped whole, as is every later one, leaving a valid
    // WAV of what came before.
    if (bytes_ + bytes > 0xFFFFFFFFull - 44) return;
    // Samples go out little-endian through this 4096-byte buffer, 1024 stereo frames per fwrite.
    unsigned char le[4096];
    int done = 0;
    while (done < count) {
        const int n = std::min(count - done, static_cast<int>(sizeof le / 4));
        for (int i = 0; i < n * 2; ++i) {
            const auto v = static_cast<std::uint16_t>(frames[done * 2 + i]);
            le[i * 2] = static_cast<unsigned char>(v & 0xFF);
            le[i * 2 + 1] = static_cast<unsigned char>(v >> 8);
        }
        std::fwrite(le, 1, static_cast<std::size_t>(n) * 4, file_);
        done += n;
    }
    bytes_ += bytes;
}

void WavCapture::close() {
    if (file_ == nullptr) return;
    char size[4];
    // The RIFF size counts everything after its first 8 bytes, data plus 36 header bytes: one
    // second at 48000 gives 192000 data bytes and 192036 here.
    put_u32(size, static_cast<std::uint32_t>(bytes_ + 36));
    std::fseek(file_, 4, SEEK_SET);
    std::fwrite(size, 1, 4, file_);
    put_u32(size, static_cast<std::uint32_t>(bytes_));
    std::fseek(file_, 40, SEEK_SET);
    std::fwrite(size, 1, 4, file_);
    std::fclose(file_);
    file_ = nullptr;
}

// ---- voices -----------------------------------------------------------------------------

// The voices that play at one frequency share a converter: their samples, each with its
// gains, are summed at that frequency and the sum is resampled once. Resampling is linear,
// so this is the sum of the voices resampled one by one (but for the phase at which each
// would have begun its interpolation), at the cost of one conversion per frequency instead
// of one per voice.
struct RateGroup {
    std::uint32_t frequency = 0;
    SRC_STATE* src = nullptr;
    // Output frames per source frame, the mixer rate over the frequency, clamped by acquire_group.
    double ratio = 1.0;
    // Voices using this group; release_group destroys it, and its converter, when this drops to
    // zero.
    int members = 0;
    bool active = false;  // the converter holds samples of earlier blocks
    // Source frames taken and output frames made since the converter was last reset: the
    // converter holds the difference, taken from the rings but not heard yet.
    std::int64_t taken = 0, made = 0;
    // Example at ratio 48000/22050 (about 2.177): taken 1000 and made 2000 give 1000 -
    // round(918.75) = 81 frames still inside the converter; a negative difference gives 0.
    std::uint32_t held() const {
        const auto h = taken - static_cast<std::int64_t>(std::llround(static_cast<double>(made) / ratio));
        return h > 0 ? static_cast<std::uint32_t>(h) : 0;
    }
    float in[kInFrames * 2]{};
    float out[Mixer::kBlockFrames * 2]{};
    ~RateGroup() { src_delete(src); }
};

class MixVoice final : public Voice {
public:
    // The ring holds one second at the format's rate, filled with silence (128 for unsigned 8-bit,
    // 0 for 16-bit), and keeps that size after set_frequency moves the voice to another group.
    MixVoice(Mixer& mixer, const PcmFormat& format, RateGroup* group) : mixer_(mixer), format_(format), group_(group) {
        frames_ = static_cast<std::uint32_t>(format.rate);
        ring_.assign(static_cast<std::size_t>(frames_) * static_cast<std::size_t>(format.block_align()),
                     format.bits == 8 ? 128 : 0);
        mixer_.link(this);
    }
    ~MixVoice() override { mixer_.unlink(this); }

    std::uint32_t size() const override { return static_cast<std::uint32_t>(ring_.size()); }

    // On success the mixer mutex stays held until unlock(), so no mix reads the ring while the
    // caller writes it. The hook runs first, outside the mutex, because the headless hook mixes
    // and would wait on this same non-recursive mutex. Example: ring 88200 bytes, offset 88000,
    // 400 bytes gives 200 at the end and 200 at the start.
    bool lock(std::uint32_t offset, std::uint32_t bytes, std::uint8_t*& first, std::uint32_t& first_bytes,
              std::uint8_t*& second, std::uint32_t& second_bytes) override {
        const auto total = static_cast<std::uint32_t>(ring_.size());
        // Fails without taking the lock when the request exceeds the ring or the ring is empty.
        if (bytes > total || total == 0) return false;
        mixer_.before_operation();
        mixer_.mutex().lock();
        offset %= total;
        first = ring_.data() + offset;
        first_bytes = std::min(bytes, total - offset);
        second = ring_.data();
        second_bytes = bytes - first_bytes;
        return true;
    }
    void unlock() override { mixer_.mutex().unlock(); }

    bool play_looping() override {
        mixer_.before_operation();
        std::lock_guard lock(mixer_.mutex());
        playing_ = true;
        return true;
    }
    void stop() override {
        mixer_.before_operation();
        std::lock_guard lock(mixer_.mutex());
        // Only the flag changes: play_frame_ is kept, so playing again resumes where it stopped.
        playing_ = false;
    }
    bool cursors(std::uint32_t& play, std::uint32_t& write) override {
        mixer_.before_operation();
        std::lock_guard lock(mixer_.mutex());
        const auto align = static_cast<std::uint32_t>(format_.block_align());
        // The play cursor is what has been heard: the frames the converter still holds are
        // behind it. The write cursor keeps clear of what the output has already taken.
        const std::uint32_t held = playing_ ? group_->held() % frames_ : 0;
        // held is reduced modulo frames_ so the subtraction stays in range; write leads
        // play_frame_ by a hundredth of the ring, 10 ms, e.g. 220 frames at 22050 Hz.
        play = ((play_frame_ + frames_ - held) % frames_) * align;
        write = ((play_frame_ + frames_ / 100) % frames_) * align;
        return true;
    }
    void set_attenuation(int hundredths_db) override {
        mixer_.before_operation();
        std::lock_guard lock(mixer_.mutex());
        attenuation_ = std::clamp(hundredths_db, -10000, 0);
        update_gains();
    }
    void set_pan(int hundredths_db) override {
        mixer_.before_operation();
        std::lock_guard lock(mixer_.mutex());
        pan_ = std::clamp(hundredths_db, -10000, 10000);
        update_gains();
    }
    void set_frequency(std::uint32_t hz) override {
        mixer_.before_operation();
        std::lock_guard lock(mixer_.mutex());
        // A frequency of 0 is treated as 1 Hz.
        hz = std::max<std::uint32_t>(hz, 1);
        if (hz == group_->frequency) return;
        // Without a converter for the new frequency the voice keeps its old one.
        if (RateGroup* g = mixer_.acquire_group(hz)) {
            // Acquiring before releasing keeps the old group if no converter can be made;
            // releasing its last member destroys the old group.
            mixer_.release_group(group_);
            group_ = g;
        }
    }

    // Adds `count` frames from the play cursor on, with the gains, to `in` (stereo).
    // Mixer lock held.
    void add_input(float* in, int count) const {
        const int channels = format_.channels;
        const int align = format_.block_align();
        // Reading starts at play_frame_ but never moves it: voices advance only by what the
        // converter reports it used.
        int taken = 0;
        while (taken < count) {
            const std::uint32_t at = (play_frame_ + static_cast<std::uint32_t>(taken)) % frames_;
            // A run stops at the ring's end, so a wrapping read takes two passes: frames_ 22050,
            // at 22000, count 223 gives 50 then 173.
            const int run = static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(count - taken), frames_ - at));
            const std::uint8_t* f = ring_.data() + static_cast<std::size_t>(at) * static_cast<std::size_t>(align);
            float* dst = in + static_cast<std::ptrdiff_t>(taken) * 2;
            if (format_.bits == 8) {
                const float l = gain_l_ * (1.0f / 128.0f), r = gain_r_ * (1.0f / 128.0f);
                for (int i = 0; i < run; ++i) {
                    const float a = static_cast<float>(static_cast<int>(f[i * channels]) - 128);
                    // For mono, channels - 1 is 0, so left and right read the same sample;
                    // unsigned 8-bit samples are centred by subtracting 128.
                    const float b = static_cast<float>(static_cast<int>(f[i * channels + channels - 1]) - 128);
                    dst[i * 2] += a * l;
                    dst[i * 2 + 1] += b * r;
                }
            } else {
                const float l = gain_l_ * (1.0f / 32768.0f), r = gain_r_ * (1.0f / 32768.0f);
                const int step = channels * 2, right = (channels - 1) * 2;
                for (int i = 0; i < run; ++i) {
                    const std::uint8_t* p = f + i * step;
                    // Sixteen-bit samples are signed little-endian, rebuilt byte by byte and
                    // scaled by 1/32768.
                    const auto a = static_cast<std::int16_t>(p[0] | (p[1] << 8));
                    const auto b = static_cast<std::int16_t>(p[right] | (p[right + 1] << 8));
                    dst[i * 2] += static_cast<float>(a) * l;
                    dst[i * 2 + 1] += static_cast<float>(b) * r;
                }
            }
            taken += run;
        }
    }
    void advance(long frames) {
        play_frame_ = static_cast<std::uint32_t>((play_frame_ + static_cast<std::uint64_t>(frames)) % frames_);
    }
    bool playing() const { return playing_; }
    RateGroup* group() const { return group_; }

    MixVoice* next = nullptr;
    MixVoice* prev = nullptr;

private:
    void update_gains() {
        const float g = gain_of(attenuation_);
        // Positive pan lowers the left side by pan hundredths of a decibel, negative lowers the
        // right: pan 600 at full level gives left about 0.5, right 1.
        gain_l_ = g * (pan_ > 0 ? gain_of(-pan_) : 1.0f);
        gain_r_ = g * (pan_ < 0 ? gain_of(pan_) : 1.0f);
    }

    Mixer& mixer_;
    PcmFormat format_;
    RateGroup* group_;
    std::vector<std::uint8_t> ring_;
    std::uint32_t frames_ = 1;
    std::uint32_t play_frame_ = 0;
    bool playing_ = false;
    int attenuation_ = 0;
    int pan_ = 0;
    float gain_l_ = 1.0f, gain_r_ = 1.0f;
};

// ---- the mixer ---------------------------------------------------------------------------

Mixer::Mixer(int rate, int converter) : rate_(rate), converter_(converter), sum_(static_cast<std::size_t>(kBlockFrames) * 2) {}

Mixer::~Mixer() = default;

std::unique_ptr<Voice> Mixer::create_voice(const PcmFormat& format) {
    // Only mono or stereo, 8 or 16 bits, and 1 to 384000 Hz are accepted; anything else gives
    // nullptr.
    if ((format.channels != 1 && format.channels != 2) || (format.bits != 8 && format.bits != 16) || format.rate < 1 ||
        format.rate > 384000)
        return nullptr;
    RateGroup* g = nullptr;
    {
        std::lock_guard lock(mutex_);
        g = acquire_group(static_cast<std::uint32_t>(format.rate));
    }
    if (g == nullptr) return nullptr;
    return std::make_unique<MixVoice>(*this, format, g);
}

RateGroup* Mixer::acquire_group(std::uint32_t frequency) {
    for (const auto& g : groups_) {
        if (g->frequency == frequency) {
            ++g->members;
            return g.get();
        }
    }
    int error = 0;
    // Two channels: each group resamples the stereo sum of its voices.
    SRC_STATE* src = src_new(converter_, 2, &error);
    if (src == nullptr) return nullptr;
    auto g = std::make_unique<RateGroup>();
    g->frequency = frequency;
    g->src = src;
    // With a 48000 Hz mixer, frequencies below 187.5 Hz reach the 256 limit and play as if at
    // 187.5 Hz.
    g->ratio = std::clamp(static_cast<double>(rate_) / static_cast<double>(frequency), 1.0 / 256, 256.0);
    g->members = 1;
    groups_.push_back(std::move(g));
    return groups_.back().get();
}

void Mixer::release_group(RateGroup* group) {
    if (--group->members > 0) return;
    for (auto it = groups_.begin(); it != groups_.end(); ++it) {
        if (it->get() == group) {
            groups_.erase(it);
            return;
        }
    }
}

void Mixer::link(MixVoice* v) {
    std::lock_guard lock(mutex_);
    // New voices go to the front of the list.
    v->next = first_;
    if (first_ != nullptr) first_->prev = v;
    first_ = v;
}

void Mixer::unlink(MixVoice* v) {
    std::lock_guard lock(mutex_);
    if (v->prev != nullptr) v->prev->next = v->next;
    else first_ = v->next;
    if (v->next != nullptr) v->next->prev = v->prev;
    v->next = v->prev = nullptr;
    // Unlinking also gives up the voice's group, as it runs from the voice's destructor.
    release_group(v->group());
}

void Mixer::mix(std::int16_t* out, int frames) {
    std::lock_guard lock(mutex_);
    mix_locked(out, frames);
}

// Resamples the playing voices of one group into `sum` (frames stereo frames).
void Mixer::mix_group(RateGroup& g, float* sum, int frames) {
    int done = 0;
    // At most 64 rounds, so a converter making little output per call cannot hold one block
    // forever.
    for (int round = 0; done < frames && round < 64; ++round) {
        const int want = frames - done;
        // Offers a little more source than the remaining output needs: at ratio 48000/22050 and
        // want 480, ceil(220.5) + 2 = 223 frames.
        const int offer = static_cast<int>(std::min<double>(kInFrames, std::ceil(want / g.ratio) + 2));
        std::fill(g.in, g.in + static_cast<std::ptrdiff_t>(offer) * 2, 0.0f);
        bool any = false;
        for (MixVoice* v = first_; v != nullptr; v = v->next) {
            if (v->group() != &g || !v->playing()) continue;
            v->add_input(g.in, offer);
            any = true;
        }
        if (!any) {
            // Nothing plays here: the next voice starts from a clean converter.
            if (g.active) src_reset(g.src);
            g.active = false;
            // Zeroed counters make held() 0 for the next voice.
            g.taken = g.made = 0;
            return;
        }
        g.active = true;
        SRC_DATA d{};
        d.data_in = g.in;
        d.data_out = g.out;
        d.input_frames = offer;
        // Output is capped at the size of g.out.
        d.output_frames = std::min(want, kBlockFrames);
        d.src_ratio = g.ratio;
        // On a converter error this group adds nothing more to the block.
        if (src_process(g.src, &d) != 0) return;
        // Voices move on only by the frames consumed; frames offered but unused are read again
        // next round.
        for (MixVoice* v = first_; v != nullptr; v = v->next)
            if (v->group() == &g && v->playing()) v->advance(d.input_frames_used);
        const int gen = static_cast<int>(d.output_frames_gen);
        g.taken += d.input_frames_used;
        g.made += gen;
        float* s = sum + static_cast<std::ptrdiff_t>(done) * 2;
        for (int i = 0; i < gen * 2; ++i) s[i] += g.out[i];
        done += gen;
        // Stops when a call neither used nor made anything, so a stalled converter is not called
        // again.
        if (gen == 0 && d.input_frames_used == 0) return;
    }
}

void Mixer::mix_locked(std::int16_t* out, int frames) {
    while (frames > 0) {
        // Blocks of at most kBlockFrames, the size of sum_ and of each group's out buffer.
        const int n = std::min(frames, kBlockFrames);
        std::fill(sum_.begin(), sum_.begin() + n * 2, 0.0f);
        for (const auto& g : groups_) mix_group(*g, sum_.data(), n);
        for (int i = 0; i < n * 2; ++i) {
            // Saturates instead of wrapping: two full-scale voices summing to 2.0 give 65536,
            // clamped to 32767.
            const float s = sum_[static_cast<std::size_t>(i)] * 32768.0f;
            out[i] = static_cast<std::int16_t>(std::clamp(s, -32768.0f, 32767.0f));
        }
        if (capture_ != nullptr) capture_->write(out, n);
        out += n * 2;
        frames -= n;
    }
}

// ---- the headless output -------------------------------------------------------------------

namespace {

class ClockedAudio final : public Audio {
public:
    explicit ClockedAudio(Clock& clock) : clock_(clock) {}
    ~ClockedAudio() override { close(); }

    bool open(const std::string& capture_path, std::string& problem) override {
        close();
        mixer_ = std::make_unique<Mixer>(kRate);
        if (!capture_path.empty()) {
            // When the capture cannot open, the mixer is dropped, so output_rate() gives 0 and
            // create_voice gives nullptr.
            if (!capture_.open(capture_path, kRate, problem)) {
                mixer_.reset();
                return false;
            }
            mixer_->set_capture(&capture_);
        }
        last_ms_ = clock_.now_ms();
        elapsed_ms_ = 0;
        mixed_ = 0;
        mixer_->set_before_operation(&ClockedAudio::catch_up_thunk, this);
        return true;
    }
    void close() override {
        if (!mixer_) return;
        // Mixes the time up to now into the capture; the mixer goes before the capture closes
        // because it points at capture_.
        catch_up();
        mixer_.reset();
        capture_.close();
    }
    std::unique_ptr<Voice> create_voice(const PcmFormat& format) override {
        if (!mixer_) return nullptr;
        // Catching up first keeps the new voice out of time that has already passed.
        catch_up();
        return mixer_->create_voice(format);
    }
    int output_rate() const override { return mixer_ ? kRate : 0; }

private:
    static constexpr int kRate = 48000;
    static void catch_up_thunk(void* self) { static_cast<ClockedAudio*>(self)->catch_up(); }

    // Runs the mixer up to the clock's time, in whole steps, so that the same clock
    // readings always give the same output.
    void catch_up() {
        // Serializes callers from different threads so no interval is mixed twice; it is taken
        // outside the mixer mutex, which mix() takes itself.
        std::lock_guard lock(catch_up_mutex_);
        const std::uint32_t now = clock_.now_ms();
        // Unsigned 32-bit subtraction still gives the right step when the millisecond count wraps.
        elapsed_ms_ += static_cast<std::uint32_t>(now - last_ms_);
        last_ms_ = now;
        // Only whole 480-frame blocks (10 ms at 48000) are mixed: 25 ms elapsed makes 1200 due,
        // two blocks run and 240 frames wait for a later call.
        const std::uint64_t due = elapsed_ms_ * static_cast<std::uint64_t>(kRate) / 1000;
        while (mixed_ + Mixer::kBlockFrames <= due) {
            mixer_->mix(block_, Mixer::kBlockFrames);
            mixed_ += Mixer::kBlockFrames;
        }
    }

    Clock& clock_;
    std::unique_ptr<Mixer> mixer_;
    WavCapture capture_;
    std::mutex catch_up_mutex_;
    std::uint32_t last_ms_ = 0;
    std::uint64_t elapsed_ms_ = 0;
    std::uint64_t mixed_ = 0;
    // Scratch output; mixed samples are kept only through the capture.
    std::int16_t block_[Mixer::kBlockFrames * 2]{};
};

}  // namespace

std::unique_ptr<Audio> make_clocked_audio(Clock& clock) { return std::make_unique<ClockedAudio>(clock); }

}  // namespace kv::platform
