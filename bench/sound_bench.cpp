// The sound engine's hot paths, each against a reference measured in the same run.
//
// Mixer/<converter>  - our mixer mixing 64 playing stereo 16-bit voices (half at 44.1 kHz,
//                      half at 22.05 kHz) into 48 kHz output, one second per iteration;
//                      x_realtime = seconds of output per second of one core (goal: 50 or more).
//                      The converters are libsamplerate's: linear (the one the engine uses),
//                      and the fastest band-limited one for contrast.
// SoxrQuick          - libsoxr's quick (cubic) converter resampling the same 64 voices
//                      without mixing: the other library we could have used.
// OggRefill          - the engine's refill path (a decoder over the file image for every
//                      half, as the sound thread does) decoding 10 s of 44.1 kHz stereo Ogg,
//                      timed against a bare ov_read loop over the same file;
//                      x_bare = bare time / refill time (goal: 0.95 or more).
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>
#include <vorbis/vorbisfile.h>

#include <ctime>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/decoder.h"
#include "platform/mixer.h"
#include "tools/sound_files.h"

namespace {

// Seconds of processor time of this process (one thread works), so that other programs on the
// machine do not count.
double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
constexpr int kVoices = 64;
constexpr int kOut = 48000;

int voice_rate(int i) { return i % 2 == 0 ? 44100 : 22050; }

void run_mixer(benchmark::State& state, int converter) {
    kv::platform::Mixer mixer(kOut, converter);
    std::vector<std::unique_ptr<kv::platform::Voice>> voices;
    const auto tone = kv::tools::sine(440, 1.0, 2, 44100, 8000);
    for (int i = 0; i < kVoices; ++i) {
        kv::platform::PcmFormat f;
        f.rate = voice_rate(i);
        auto v = mixer.create_voice(f);
        std::uint8_t *p1 = nullptr, *p2 = nullptr;
        std::uint32_t n1 = 0, n2 = 0;
        if (v->lock(0, v->size(), p1, n1, p2, n2)) {
            std::memcpy(p1, tone.data(), std::min<std::size_t>(n1, tone.size() * 2));
            v->unlock();
        }
        v->set_attenuation(-600);
        v->set_pan((i % 5 - 2) * 1000);
        v->play_looping();
        voices.push_back(std::move(v));
    }
    std::vector<std::int16_t> out(static_cast<std::size_t>(kOut) * 2);
    double seconds = 0;
    for (auto _ : state) {
        const double t0 = cpu_seconds();
        mixer.mix(out.data(), kOut);
        seconds += cpu_seconds() - t0;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] = static_cast<double>(state.iterations()) / seconds;
}

void BM_MixerLinear(benchmark::State& state) { run_mixer(state, SRC_LINEAR); }
void BM_MixerSincFastest(benchmark::State& state) { run_mixer(state, SRC_SINC_FASTEST); }

void BM_SoxrQuick(benchmark::State& state) {
    std::vector<soxr_t> r;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_QQ, 0);
    for (int i = 0; i < kVoices; ++i) r.push_back(soxr_create(voice_rate(i), kOut, 2, nullptr, &io, &q, nullptr));
    std::vector<float> in(44100 * 2, 0.25f), out(kOut * 2 + 64);
    double seconds = 0;
    for (auto _ : state) {
        const double t0 = cpu_seconds();
        for (int i = 0; i < kVoices; ++i) {
            size_t done_in = 0, done_out = 0;
            soxr_process(r[static_cast<std::size_t>(i)], in.data(), static_cast<size_t>(voice_rate(i)), &done_in, out.data(),
                         kOut, &done_out);
        }
        seconds += cpu_seconds() - t0;
        benchmark::DoNotOptimize(out.data());
    }
    for (soxr_t s : r) soxr_delete(s);
    state.counters["x_realtime"] = static_cast<double>(state.iterations()) / seconds;
}

const std::vector<std::uint8_t>& ogg_file() {
    static const std::vector<std::uint8_t> f = kv::tools::encode_ogg(kv::tools::sine(440, 10.0, 2, 44100, 8000), 2, 44100);
    return f;
}

struct Reader {
    const std::vector<std::uint8_t>* data;
    long pos = 0;
};
size_t r_read(void* dst, size_t size, size_t count, void* u) {
    auto* r = static_cast<Reader*>(u);
    const long left = static_cast<long>(r->data->size()) - r->pos;
    const long n = std::max(0L, std::min(static_cast<long>(size * count), left));
    std::memcpy(dst, r->data->data() + r->pos, static_cast<size_t>(n));
    r->pos += n;
    return static_cast<size_t>(n);
}
int r_seek(void* u, ogg_int64_t off, int whence) {
    auto* r = static_cast<Reader*>(u);
    r->pos = static_cast<long>(whence == SEEK_SET ? off : whence == SEEK_CUR ? r->pos + off : static_cast<long>(r->data->size()) + off);
    return 0;
}
long r_tell(void* u) { return static_cast<Reader*>(u)->pos; }

double bare_decode(std::vector<char>& buf) {
    const double t0 = cpu_seconds();
    Reader r{&ogg_file()};
    OggVorbis_File vf;
    ov_open_callbacks(&r, &vf, nullptr, 0, ov_callbacks{r_read, r_seek, nullptr, r_tell});
    int bitstream = 0;
    long total = 0;
    for (;;) {
        const long n = ov_read(&vf, buf.data(), 4096, 0, 2, 1, &bitstream);
        if (n <= 0) break;
        total += n;
    }
    ov_clear(&vf);
    benchmark::DoNotOptimize(total);
    return cpu_seconds() - t0;
}

void BM_OggRefill(benchmark::State& state) {
    std::vector<char> buf(4096);
    double ours = 0, bare = 0;
    for (auto _ : state) {
        const double t0 = cpu_seconds();
        kv::audio::SoundObject s;
        s.kind = kv::audio::SoundKind::Ogg;
        s.source = std::make_shared<const std::vector<std::uint8_t>>(ogg_file());
        s.decoderRepeats = 1;
        kv::audio::open_source(nullptr, s, nullptr);
        kv::audio::seek_source(s, 0);
        for (int half = 0; half < 20; ++half) {
            s.writeOffset = half % 2 == 0 ? 0 : kv::audio::half_start(s);
            kv::audio::fill_half(s);
        }
        ours += cpu_seconds() - t0;
        state.PauseTiming();
        bare += bare_decode(buf);
        state.ResumeTiming();
    }
    state.counters["x_bare"] = bare / ours;
}

}  // namespace

BENCHMARK(BM_MixerLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixerSincFastest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoxrQuick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OggRefill)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
