// The sound engine's hot paths, each against a reference measured in the same run.
//
// Mixer/<converter>  - our mixer mixing 64 playing stereo 16-bit voices (half at 44.1 kHz,
//                      half at 22.05 kHz) into 48 kHz output, one second per iteration;
//                      x_realtime = seconds of output per second of one core (goal: 50 or more).
//                      The converters are libsamplerate's: the fastest band-limited one (the
//                      one the engine uses) and linear. MixerSpread: the same 64 voices each at
//                      a frequency of its own, so that no two share a converter (the worst case).
// SoxrQuality/<q>    - libsoxr's quick (cubic), low and medium qualities resampling the same 64
//                      voices one by one without mixing: the other library we could have used.
// SpeexQuality/<q>   - the same with libspeexdsp's resampler at qualities 0, 1 and 3.
// Quality            - the signal to noise and distortion ratio (SINAD, dB) of each converter
//                      taking a 44.1 kHz tone at 1 kHz and at 10 kHz to 48 kHz: the tone fitted
//                      by least squares, everything else counted as noise, aliasing and images
//                      (through our mixer for libsamplerate's, so its 16-bit output counts too).
// OggRefill          - the engine's refill path (a decoder over the file image for every
//                      half, as the sound thread does) decoding 10 s of 44.1 kHz stereo Ogg,
//                      timed against a bare ov_read loop over the same file;
//                      x_bare = bare time / refill time (goal: 0.95 or more).
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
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

void run_mixer(benchmark::State& state, int converter, bool spread = false) {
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
        if (spread) v->set_frequency(static_cast<std::uint32_t>(voice_rate(i) + 37 * i));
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
    state.counters["goal"] = 50;
}

void BM_MixerLinear(benchmark::State& state) { run_mixer(state, SRC_LINEAR); }
void BM_MixerSincFastest(benchmark::State& state) { run_mixer(state, SRC_SINC_FASTEST); }
void BM_MixerSpread(benchmark::State& state) { run_mixer(state, kv::platform::mixer_converter(), true); }

// ---- quality ---------------------------------------------------------------------------------

// SINAD in dB of `x` (n samples at `rate`) against a tone of `hz`: the tone's part fitted by
// least squares (sine, cosine and offset), the rest counted as noise and distortion.
double sinad_db(const float* x, int n, double hz, int rate) {
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    const double w = 2 * 3.14159265358979323846 * hz / rate;
    for (int i = 0; i < n; ++i) {
        const double si = std::sin(w * i), ci = std::cos(w * i);
        ss += si * si;
        sc += si * ci;
        cc += ci * ci;
        xs += static_cast<double>(x[i]) * si;
        xc += static_cast<double>(x[i]) * ci;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double signal = 0, noise = 0;
    for (int i = 0; i < n; ++i) {
        const double fit = a * std::sin(w * i) + b * std::cos(w * i);
        signal += fit * fit;
        noise += (static_cast<double>(x[i]) - fit) * (static_cast<double>(x[i]) - fit);
    }
    return 10 * std::log10(signal / std::max(noise, 1e-30));
}

// The left channel of one second of our mixer playing a 44.1 kHz tone, past its first 0.1 s.
double mixer_sinad(int converter, double hz) {
    kv::platform::Mixer mixer(kOut, converter);
    kv::platform::PcmFormat f;
    f.rate = 44100;
    auto v = mixer.create_voice(f);
    const auto tone = kv::tools::sine(hz, 1.0, 2, 44100, 16000);
    std::uint8_t *p1 = nullptr, *p2 = nullptr;
    std::uint32_t n1 = 0, n2 = 0;
    if (v->lock(0, v->size(), p1, n1, p2, n2)) {
        std::memcpy(p1, tone.data(), std::min<std::size_t>(n1, tone.size() * 2));
        v->unlock();
    }
    v->play_looping();
    std::vector<std::int16_t> out(kOut * 2);
    mixer.mix(out.data(), kOut);
    std::vector<float> left;
    for (int i = kOut / 10; i < kOut * 9 / 10; ++i) left.push_back(out[static_cast<std::size_t>(i) * 2] / 32768.0f);
    return sinad_db(left.data(), static_cast<int>(left.size()), hz, kOut);
}

double soxr_sinad(unsigned long recipe, double hz) {
    const soxr_quality_spec_t q = soxr_quality_spec(recipe, 0);
    std::vector<float> in(44100), out(kOut + 64);
    for (int i = 0; i < 44100; ++i) in[static_cast<std::size_t>(i)] = 0.5f * static_cast<float>(std::sin(2 * 3.14159265358979323846 * hz * i / 44100));
    size_t done = 0;
    soxr_oneshot(44100, kOut, 1, in.data(), in.size(), nullptr, out.data(), kOut, &done, nullptr, &q, nullptr);
    return sinad_db(out.data() + kOut / 10, kOut * 8 / 10, hz, kOut);
}

void BM_Quality(benchmark::State& state) {
    for (auto _ : state) {
    }
    std::printf("\nSINAD, 44.1 kHz tone to 48 kHz (dB)      1 kHz   10 kHz\n");
    std::printf("  libsamplerate sinc fastest (engine) %7.1f  %7.1f\n", mixer_sinad(SRC_SINC_FASTEST, 1000), mixer_sinad(SRC_SINC_FASTEST, 10000));
    std::printf("  libsamplerate linear                %7.1f  %7.1f\n", mixer_sinad(SRC_LINEAR, 1000), mixer_sinad(SRC_LINEAR, 10000));
    std::printf("  libsoxr quick                       %7.1f  %7.1f\n", soxr_sinad(SOXR_QQ, 1000), soxr_sinad(SOXR_QQ, 10000));
    std::printf("  libsoxr low                         %7.1f  %7.1f\n\n", soxr_sinad(SOXR_LQ, 1000), soxr_sinad(SOXR_LQ, 10000));
    state.counters["sinc_fastest_10k_db"] = mixer_sinad(SRC_SINC_FASTEST, 10000);
    state.counters["linear_10k_db"] = mixer_sinad(SRC_LINEAR, 10000);
}

void BM_SoxrQuality(benchmark::State& state) {
    std::vector<soxr_t> r;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(static_cast<unsigned long>(state.range(0)), 0);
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

void BM_SpeexQuality(benchmark::State& state) {
    std::vector<SpeexResamplerState*> r;
    for (int i = 0; i < kVoices; ++i) {
        int err = 0;
        r.push_back(speex_resampler_init(2, static_cast<spx_uint32_t>(voice_rate(i)), kOut, static_cast<int>(state.range(0)), &err));
        speex_resampler_skip_zeros(r.back());
    }
    std::vector<std::int16_t> in(44100 * 2, 8000);
    std::vector<float> out(kOut * 2 + 64);
    double seconds = 0;
    for (auto _ : state) {
        const double t0 = cpu_seconds();
        for (int i = 0; i < kVoices; ++i) {
            for (int block = 0; block < 100; ++block) {
                spx_uint32_t in_len = static_cast<spx_uint32_t>(voice_rate(i) / 100), out_len = kOut / 100;
                std::vector<float> tmp;
                float fin[441 * 2];
                for (spx_uint32_t k = 0; k < in_len * 2; ++k) fin[k] = in[k] * (1.0f / 32768);
                speex_resampler_process_interleaved_float(r[static_cast<std::size_t>(i)], fin, &in_len, out.data(), &out_len);
            }
        }
        seconds += cpu_seconds() - t0;
        benchmark::DoNotOptimize(out.data());
    }
    for (auto* s : r) speex_resampler_destroy(s);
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
BENCHMARK(BM_MixerSpread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quality)->Iterations(1);
BENCHMARK(BM_SoxrQuality)->Arg(SOXR_QQ)->Arg(SOXR_LQ)->Arg(SOXR_MQ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpeexQuality)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OggRefill)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
