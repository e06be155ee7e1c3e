/*
 * Opens Ogg Vorbis or RIFF WAVE sound images held in memory and fills one half of a sound's output
 * ring buffer per call. open_source or reopen_source attaches the image, and open_kind probes it.
 * create_output then sizes the carry, scratch and heard buffers and makes a voice, which
 * release_output must free before the next open. seek_source sets the position, and each fill_half
 * call produces one half from leading silence and decoded or copied PCM, wrapping at loop points.
 * WAV encodings other than 8- or 16-bit PCM are converted whole to 16-bit PCM through libsndfile.
 * An Ogg decoder stays on the sound between fills and is reused only when it is still over the
 * same image at the expected position.
 */
#include "audio/decoder.h"

#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/laws.h"
#include "platform/library_table.h"

namespace kv::audio {

namespace {

// libsndfile converts the WAV encodings the engine does not read itself. It is opened with
// the first such file (platform/library_table.h): linked, it would load the FLAC, Opus,
// MPEG and Vorbis encoder libraries it brings at every start.
#define KV_SNDFILE_FUNCTIONS(X) X(sf_open_virtual) X(sf_close) X(sf_readf_short) X(sf_version_string)

KV_LIBRARY_DEFINE(KV_SNDFILE_FUNCTIONS)

bool open_sndfile(std::string& problem) { KV_OPEN_LIBRARY_ONCE("libsndfile.so.1", "libsndfile", KV_SNDFILE_FUNCTIONS, problem); }

// Negative results of the open, seek and fill steps. Besides these, callers can see codes passed
// through from libvorbisfile by ogg_error, or codes named outside this file.
constexpr int kErrBufferPresent = -1060;
constexpr int kErrScratchPresent = -1080;
constexpr int kErrOutput = -1120;
constexpr int kErrFilePresent = -1010;
constexpr int kErrNoFile = -1020;
constexpr int kErrOggOpen = -1030;
constexpr int kErrOggNotSeekable = -1040;
constexpr int kErrOggInfo = -1050;
constexpr int kErrSeekOpen = -2010;
constexpr int kErrSeek = -2020;
constexpr int kErrFillOpen = -3010;
constexpr int kErrFillSeek = -3020;
constexpr int kErrFillLock = -3030;
constexpr int kErrOggHole = -90001;
constexpr int kErrOggBadLink = -90002;

// At loop entry fewer than h bytes are ready, and one read adds at most kReadStep bytes. So a half
// overruns by less than 4096 bytes, and that overrun is what the carry keeps.
constexpr std::uint32_t kCarryBytes = 4096;
constexpr std::int64_t kReadStep = 4096;

std::uint32_t u32le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t u16le(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// ---- the in-memory reader libvorbisfile reads through ----------------------------------
struct MemoryReader {
    const std::uint8_t* data = nullptr;
    std::int64_t size = 0;
    std::int64_t pos = 0;
};

// Copies up to size*count bytes, capped at 1 GiB, from the current position. Returns 0 at or past
// the end, or when a seek has left the position negative.
size_t mem_read(void* dst, size_t size, size_t count, void* source) {
    auto* r = static_cast<MemoryReader*>(source);
    if (r->pos >= r->size || r->pos < 0 || size == 0) return 0;
    const auto want = static_cast<std::int64_t>(std::min<size_t>(size * count, static_cast<size_t>(1) << 30));
    const std::int64_t n = std::min(want, r->size - r->pos);
    std::memcpy(dst, r->data + r->pos, static_cast<size_t>(n));
    r->pos += n;
    return static_cast<size_t>(n);
}
// Any position is accepted, even outside the image; mem_read then returns 0.
int mem_seek(void* source, ogg_int64_t offset, int origin) {
    auto* r = static_cast<MemoryReader*>(source);
    switch (origin) {
        case SEEK_SET: r->pos = offset; break;
        case SEEK_CUR: r->pos += offset; break;
        case SEEK_END: r->pos = r->size + offset; break;
        default: return -1;
    }
    return 0;
}
// Nothing is released here: the bytes are held by the OggDecoder's shared pointer.
int mem_close(void*) { return 1; }
long mem_tell(void* source) { return static_cast<long>(static_cast<MemoryReader*>(source)->pos); }

const ov_callbacks kMemoryCallbacks{mem_read, mem_seek, mem_close, mem_tell};

// One decoder over the sound's image, closed when it goes out of scope.
class OggDecoder {
public:
    // Copying the shared pointer keeps these bytes alive even if `s.fileImage` is later replaced,
    // as convert_wav does. The decoder counts as open only when an image exists and
    // ov_open_callbacks returns 0, and only then does the destructor call ov_clear.
    explicit OggDecoder(const SoundObject& s) : image_(s.fileImage) {
        reader_.data = image_ ? image_->data() : nullptr;
        reader_.size = image_ ? static_cast<std::int64_t>(image_->size()) : 0;
        open_ = reader_.data != nullptr && ov_open_callbacks(&reader_, &vf_, nullptr, 0, kMemoryCallbacks) == 0;
    }
    ~OggDecoder() {
        if (open_) ov_clear(&vf_);
    }
    OggDecoder(const OggDecoder&) = delete;
    OggDecoder& operator=(const OggDecoder&) = delete;
    bool open() const { return open_; }
    OggVorbis_File* file() { return &vf_; }
    const std::vector<std::uint8_t>* image() const { return image_.get(); }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> image_;  // kept alive while the decoder reads it
    MemoryReader reader_;
    OggVorbis_File vf_{};
    bool open_ = false;
};

// ---- the output -------------------------------------------------------------------------
int create_output(SoundObject& s, platform::Audio* audio, int channels, std::uint32_t rate, int bits) {
    // align is bytes per frame, and the buffer holds one second. For example, stereo 16-bit at
    // 44100 Hz gives align 4, a 176400-byte buffer, and half_start 88200. The scratch is then
    // 176400 - 88200 + 4096 bytes, which fits the longer half plus a full carry.
    const std::int64_t align = static_cast<std::int64_t>(channels) * bits / 8;
    s.bytesPerSecond = align * rate;
    s.bufferBytes = static_cast<std::uint32_t>(s.bytesPerSecond);
    // A carry or scratch left by an earlier open is refused, so release_output must run between
    // opens.
    if (s.hasCarry) return kErrBufferPresent;
    s.carry.assign(kCarryBytes, 0);
    s.hasCarry = true;
    if (s.hasScratch) return kErrScratchPresent;
    s.scratch.assign(s.bufferBytes - half_start(s) + kCarryBytes, 0);
    s.hasScratch = true;
    // 128 is silence for 8-bit samples and 0 for 16-bit ones.
    s.heard.assign(s.bufferBytes, bits == 8 ? 128 : 0);
    // Without an audio device the buffers are still prepared but no voice is made.
    if (audio == nullptr) return 0;
    platform::PcmFormat f;
    f.channels = channels;
    f.rate = static_cast<int>(rate);
    f.bits = bits;
    s.output = audio->create_voice(f);
    return s.output ? 0 : kErrOutput;
}

// The decoder here only reads the stream's info and length and closes on return; seeks and fills
// open their own. Streams that cannot seek or hold more than one logical stream are refused, as
// are 0 or more than 2 channels and rates outside 1..384000.
int probe_ogg(SoundObject& s, platform::Audio* audio) {
    s.readPos = 0;
    OggDecoder d(s);
    if (!d.open()) return kErrOggOpen;
    if (ov_seekable(d.file()) == 0) return kErrOggNotSeekable;
    if (ov_streams(d.file()) > 1) return kErrChainedOgg;
    const vorbis_info* info = ov_info(d.file(), -1);
    if (info == nullptr || info->channels < 1 || info->channels > 2 || info->rate < 1 || info->rate > 384000)
        return kErrOggInfo;
    const double seconds = ov_time_total(d.file(), -1);
    s.totalMs = seconds > 0 ? static_cast<std::int64_t>(seconds * 1000.0) : 0;
    s.loopEndMs = static_cast<std::int32_t>(std::min<std::int64_t>(s.totalMs, INT32_MAX));
    s.decodeStatus = kOggStream;
    // The format says 16-bit PCM because fill_half asks ov_read for 2-byte signed little-endian
    // words.
    s.format = WaveFormat{1, static_cast<std::uint16_t>(info->channels), static_cast<std::uint32_t>(info->rate),
                          static_cast<std::uint32_t>(info->rate * info->channels * 2),
                          static_cast<std::uint16_t>(info->channels * 2), 16};
    return create_output(s, audio, info->channels, static_cast<std::uint32_t>(info->rate), 16);
}

// ---- libsndfile over the WAV image ------------------------------------------------------
struct SfReader {
    const std::uint8_t* data;
    sf_count_t size;
    sf_count_t pos;
};
sf_count_t sf_length(void* u) { return static_cast<SfReader*>(u)->size; }
// Positions are clamped to [0, size], so later reads never start outside the image.
sf_count_t sf_seek(sf_count_t offset, int whence, void* u) {
    auto* r = static_cast<SfReader*>(u);
    sf_count_t p = whence == SEEK_SET ? offset : whence == SEEK_CUR ? r->pos + offset : r->size + offset;
    r->pos = std::clamp<sf_count_t>(p, 0, r->size);
    return r->pos;
}
sf_count_t sf_read(void* dst, sf_count_t count, void* u) {
    auto* r = static_cast<SfReader*>(u);
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, r->size - r->pos));
    std::memcpy(dst, r->data + r->pos, static_cast<size_t>(n));
    r->pos += n;
    return n;
}
// Nothing is ever written; the image is opened with SFM_READ.
sf_count_t sf_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t sf_tell(void* u) { return static_cast<SfReader*>(u)->pos; }

// Converts the whole WAV image to 16-bit PCM; the PCM replaces the image.
int convert_wav(SoundObject& s) {
    // Decodes the whole image into memory. The result must fit a signed 32-bit byte count:
    // 1,000,000 stereo frames make 2,000,000 samples, which is 4,000,000 bytes. Each sample is
    // stored low byte first. The PCM then replaces the image, with pcmOffset 0 and status
    // kWavConverted, so a later open_wav skips the RIFF walk.
    std::string missing;
    if (!open_sndfile(missing)) return kErrConvertNotPossible;
    SF_VIRTUAL_IO io{sf_length, sf_seek, sf_read, sf_write, sf_tell};
    SfReader r{s.fileImage->data(), static_cast<sf_count_t>(s.fileImage->size()), 0};
    SF_INFO info{};
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &r);
    if (f == nullptr) return kErrConvertNotPossible;
    if (info.channels < 1 || info.channels > 2 || info.samplerate < 1 || info.samplerate > 384000 || info.frames < 0) {
        sf_close(f);
        return kErrConvertNotPossible;
    }
    const auto samples = static_cast<std::uint64_t>(info.frames) * static_cast<std::uint64_t>(info.channels);
    if (samples * 2 > 0x7FFFFFFFull) {
        sf_close(f);
        return kErrConvertMemory;
    }
    auto pcm = std::make_shared<std::vector<std::uint8_t>>();
    std::vector<short> block(static_cast<size_t>(4096 * info.channels));
    pcm->reserve(static_cast<size_t>(samples * 2));
    for (;;) {
        const sf_count_t got = sf_readf_short(f, block.data(), 4096);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got * info.channels; ++i) {
            const auto v = static_cast<std::uint16_t>(block[static_cast<size_t>(i)]);
            pcm->push_back(static_cast<std::uint8_t>(v & 0xFF));
            pcm->push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    sf_close(f);
    const auto channels = static_cast<std::uint16_t>(info.channels);
    const auto rate = static_cast<std::uint32_t>(info.samplerate);
    s.format = WaveFormat{1, channels, rate, rate * channels * 2u, static_cast<std::uint16_t>(channels * 2), 16};
    s.pcmOffset = 0;
    s.pcmSize = static_cast<std::uint32_t>(pcm->size());
    s.fileImage = std::move(pcm);
    s.decodeStatus = kWavConverted;
    return 0;
}

// The RIFF WAVE walk. Every size comes from the file: a chunk that runs past the image,
// a fmt chunk too short or with zero channels, rate or block align is refused.
int open_wav(SoundObject& s, platform::Audio* audio) {
    if (!s.fileImage) return kErrWavOpen;
    if (s.decodeStatus != kWavConverted) {
        const std::vector<std::uint8_t>& img = *s.fileImage;
        if (img.size() < 12 || std::memcmp(img.data(), "RIFF", 4) != 0) return kErrNotRiff;
        if (std::memcmp(img.data() + 8, "WAVE", 4) != 0) return kErrNotWave;
        // The RIFF size plus 8 bytes of its own header ends the walk, clamped to the image. A RIFF
        // size claiming more than the image only shortens the walk.
        const std::uint64_t end = std::min<std::uint64_t>(img.size(), static_cast<std::uint64_t>(u32le(img.data() + 4)) + 8);
        const std::uint8_t* fmt = nullptr;
        std::uint32_t fmt_size = 0;
        bool have_data = false;
        std::uint64_t pos = 12;
        // Chunk sizes are 32-bit, but the sums are 64-bit, so `pos + 8 + size` cannot wrap. Odd
        // sizes are followed by one pad byte: a 5-byte chunk at 12 puts the next chunk at 26. Only
        // the first fmt chunk and the first data chunk are taken.
        while (pos + 8 <= end) {
            const std::uint8_t* c = img.data() + pos;
            const std::uint64_t size = u32le(c + 4);
            if (pos + 8 + size > end) return kErrWalk;
            if (fmt == nullptr && std::memcmp(c, "fmt ", 4) == 0) {
                fmt = c + 8;
                fmt_size = static_cast<std::uint32_t>(size);
            } else if (!have_data && std::memcmp(c, "data", 4) == 0) {
                s.pcmOffset = static_cast<std::uint32_t>(pos + 8);
                s.pcmSize = static_cast<std::uint32_t>(size);
                have_data = true;
            }
            pos += 8 + size + (size & 1);
        }
        if (fmt == nullptr) return kErrNoFmt;
        if (!have_data) return kErrNoData;
        if (fmt_size < 14) return kErrWalk;
        // At most 16 bytes are copied into a zeroed buffer, so fields beyond a short fmt chunk
        // read as zero.
        std::uint8_t f[18]{};
        std::memcpy(f, fmt, std::min<std::uint32_t>(fmt_size, 16));
        s.format = WaveFormat{u16le(f), u16le(f + 2), u32le(f + 4), u32le(f + 8), u16le(f + 12), u16le(f + 14)};
        // Only tag 1 with 8 or 16 bits plays in place. Its block align must match the channels and
        // bits, for example 4 for stereo 16-bit. Every other encoding is converted.
        if (s.format.tag == 1 && (s.format.bitsPerSample == 8 || s.format.bitsPerSample == 16)) {
            const WaveFormat& w = s.format;
            if (w.channels < 1 || w.channels > 2 || w.samplesPerSecond == 0 || w.samplesPerSecond > 384000 ||
                w.blockAlign != w.channels * w.bitsPerSample / 8)
                return kErrBadFmt;
            s.decodeStatus = kWavInPlace;
        } else if (int r = convert_wav(s); r < 0) {
            return r;
        }
    }
    // This tail serves both in-place and converted PCM. Example: 176400 bytes at block align 4 and
    // 44100 Hz give 1000 ms.
    const WaveFormat& w = s.format;
    if (w.blockAlign == 0 || w.samplesPerSecond == 0) return kErrBadFmt;
    const double divisor = static_cast<double>(w.blockAlign) * w.samplesPerSecond;
    s.totalMs = static_cast<std::int64_t>(s.pcmSize / divisor * 1000.0);
    s.loopEndMs = static_cast<std::int32_t>(std::min<std::int64_t>(s.totalMs, INT32_MAX));
    return create_output(s, audio, w.channels, w.samplesPerSecond, w.bitsPerSample);
}

int open_kind(SoundObject& s, platform::Audio* audio) {
    return s.kind == SoundKind::Ogg ? probe_ogg(s, audio) : open_wav(s, audio);
}

// Two libvorbisfile codes map to the engine's codes; any other negative code passes through
// unchanged.
int ogg_error(long r) {
    if (r == OV_HOLE) return kErrOggHole;
    if (r == OV_EBADLINK) return kErrOggBadLink;
    return static_cast<int>(r);
}

// A null decoder means the call comes from outside a fill, so the kept decoder is dropped and a
// fresh one is left on the sound. A time at or past the end moves to 10 ms before the end, and not
// below 0. Example of a negative time: -500 ms at 176400 bytes/s adds 88200 bytes of leading
// silence, rounded down to whole frames.
int seek_with(SoundObject& s, std::int64_t ms, OggDecoder* decoder, bool at_start) {
    if (decoder == nullptr) s.oggDecoder.reset();
    if (ms >= s.totalMs) ms = std::max<std::int64_t>(s.totalMs - 10, 0);
    const std::int64_t align = std::max<std::int64_t>(s.format.blockAlign, 1);
    if (ms < 0) s.silenceBytes = (s.silenceBytes + (-ms) * s.bytesPerSecond / 1000) / align * align;
    s.decodedBytes = ms * s.bytesPerSecond / 1000;
    const std::int64_t p = std::max<std::int64_t>(ms, 0);
    if (s.kind == SoundKind::Ogg) {
        if (decoder == nullptr) {
            // The decoder stays with the sound: the first refill goes on from here.
            auto d = std::make_shared<OggDecoder>(s);
            if (!d->open()) return kErrSeekOpen;
            ov_time_seek(d->file(), static_cast<double>(p) / 1000.0);
            // For Ogg, decoderPos is the PCM sample position read back from libvorbisfile; for WAV
            // it is a byte offset from pcmOffset.
            s.decoderPos = ov_pcm_tell(d->file());
            s.oggDecoder = std::move(d);
        } else {
            // A failed seek is an error unless at_start is set.
            if (ov_time_seek(decoder->file(), static_cast<double>(p) / 1000.0) != 0 && !at_start) return kErrSeek;
            s.decoderPos = ov_pcm_tell(decoder->file());
        }
        if (s.decoderPos < 0) s.decoderPos = 0;
    } else {
        // Example: 1500 ms at 176400 bytes/s with align 4 gives byte 264600. A position past the
        // data clamps to the last whole frame.
        std::int64_t pos = p * s.bytesPerSecond / 1000 / align * align;
        if (pos >= s.pcmSize) pos = s.pcmSize >= align ? s.pcmSize - align : 0;
        s.decoderPos = pos;
    }
    return 0;
}

}  // namespace

// The first half is [0, half_start), and the second is the rest, so it can be longer. Example:
// stereo 8-bit at 11025 Hz has 22050 bytes and align 2, so the first half is 11024 bytes and the
// second 11026.
std::uint32_t half_start(const SoundObject& s) {
    const std::uint32_t align = std::max<std::uint32_t>(s.format.blockAlign, 1);
    return s.bufferBytes / 2 / align * align;
}

std::vector<std::uint8_t> silent_wav() {
    // 4044 bytes filled with 128, after which the fixed 44-byte header is copied over the start.
    std::vector<std::uint8_t> w(4044, 128);
    const std::uint8_t header[44] = {'R', 'I', 'F', 'F', 0xC4, 0x0F, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                     16,  0,   0,   0,   1,    0,    1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0,
                                     1,   0,   8,   0,   'd',  'a',  't', 'a', 0xA0, 0x0F, 0, 0};
    std::memcpy(w.data(), header, sizeof header);
    return w;
}

// An image already attached is refused. A node at keep-alive priority plays the generated silent
// image instead of its source; any other sound shares its source bytes. The status is reset so
// open_wav walks the RIFF chunks afresh.
int open_source(const NamedNode* node, SoundObject& s, platform::Audio* audio) {
    if (s.fileImage) return kErrFilePresent;
    if (node != nullptr && node->priority == kKeepAlivePriority) {
        s.fileImage = std::make_shared<const std::vector<std::uint8_t>>(silent_wav());
    } else {
        if (!s.source || s.source->empty()) return kErrNoFile;
        s.fileImage = s.source;
    }
    s.decodeStatus = kWavInPlace;
    return open_kind(s, audio);
}

int reopen_source(SoundObject& s, platform::Audio* audio) {
    // An image kept from before, including converted PCM, is reused with its status, so a
    // conversion is not repeated; the source is attached only when no image exists.
    if (!s.fileImage) {
        if (!s.source) return kErrNoFile;
        s.fileImage = s.source;
        s.decodeStatus = kWavInPlace;
    }
    return open_kind(s, audio);
}

int seek_source(SoundObject& s, std::int64_t ms) { return seek_with(s, ms, nullptr, true); }

// Drops the decoder, stops and drops the voice, and frees the scratch and carry, so create_output
// will accept the sound again. The heard buffer is kept.
void release_output(SoundObject& s) {
    s.oggDecoder.reset();
    if (s.output) {
        s.output->stop();
        s.output.reset();
    }
    s.scratch.clear();
    s.scratch.shrink_to_fit();
    s.carry.clear();
    s.carry.shrink_to_fit();
    s.hasScratch = s.hasCarry = false;
}

int fill_half(SoundObject& s) {
    if (!s.hasScratch || !s.hasCarry || !s.fileImage) return kErrFillLock;
    const std::uint32_t first = half_start(s);
    // A write offset of 0 fills the first half; any other fills the second. `a` counts bytes ready
    // in the scratch and starts with the previous call's carry.
    const std::int64_t h = s.writeOffset == 0 ? first : s.bufferBytes - first;
    const std::int64_t align = std::max<std::int64_t>(s.format.blockAlign, 1);
    std::uint8_t* scratch = s.scratch.data();
    const std::uint8_t silence = s.format.bitsPerSample == 8 ? 128 : 0;
    std::int64_t a = std::clamp<std::int64_t>(s.carryBytes, 0, kCarryBytes);
    std::memcpy(scratch, s.carry.data(), static_cast<size_t>(a));
    std::int64_t added = 0;
    std::shared_ptr<OggDecoder> decoder;
    if (s.kind == SoundKind::Ogg) {
        auto kept = std::static_pointer_cast<OggDecoder>(s.oggDecoder);
        s.oggDecoder.reset();
        // The kept decoder is reused only over the same image and at the position recorded last
        // time. Otherwise a new one is opened and seeked to decoderPos.
        if (kept && kept->image() == s.fileImage.get() && ov_pcm_tell(kept->file()) == s.decoderPos) {
            decoder = std::move(kept);
        } else {
            decoder = std::make_shared<OggDecoder>(s);
            if (!decoder->open()) return kErrFillOpen;
            if (ov_pcm_seek(decoder->file(), s.decoderPos) != 0) return kErrFillSeek;
        }
    }
    bool wrapped_empty = false;  // the last wrap has produced nothing yet
    while (a < h) {
        if (s.silenceBytes > 0) {
            const std::int64_t n = std::min(s.silenceBytes, h - a);
            std::memset(scratch + a, silence, static_cast<size_t>(n));
            a += n;
            s.silenceBytes -= n;
            continue;
        }
        // Reads stop at the loop end in bytes, with the last read rounded down to whole frames.
        // Example: end 176400 and position 174000 with align 4 give a read of 2400 bytes rather
        // than 4096.
        const std::int64_t end = s.bytesPerSecond * s.loopEndMs / 1000;
        const std::int64_t cur = s.decodedBytes + added;
        const std::int64_t n = cur + kReadStep < end ? kReadStep : (end - cur) / align * align;
        std::int64_t got = 0;
        if (s.kind == SoundKind::Ogg) {
            // Ogg reads shorter than 32 bytes are not tried and count as the end of the pass.
            if (n >= 32) {
                int bitstream = 0;
                const long r = ov_read(decoder->file(), reinterpret_cast<char*>(scratch + a), static_cast<int>(n), 0, 2,
                                       1, &bitstream);
                if (r < 0) return ogg_error(r);
                got = r;
            }
        } else if (n > 0 && s.decoderPos >= 0 && s.decoderPos < s.pcmSize) {
            got = std::min<std::int64_t>(n, s.pcmSize - s.decoderPos);
            std::memcpy(scratch + a, s.fileImage->data() + s.pcmOffset + s.decoderPos, static_cast<size_t>(got));
            s.decoderPos += got;
        }
        a += got;
        added += got;
        if (got > 0) {
            wrapped_empty = false;
            continue;
        }
        // The pass has ended. A range that gives nothing twice in a row would wrap for ever:
        // it plays as silence.
        if (s.decoderRepeats == 1 || wrapped_empty) {
            std::memset(scratch + a, silence, static_cast<size_t>(h - a));
            a = h;
            break;
        }
        s.decoderRepeats = std::max(s.decoderRepeats - 1, 0);
        s.wrapEndMs = s.loopEndMs;
        s.wrapStartMs = s.loopStartMs;
        if (s.loopStartMs >= s.loopEndMs) s.loopStartMs = 0;
        if (int r = seek_with(s, s.loopStartMs, decoder.get(), false); r < 0) return r;
        // seek_with has already set decodedBytes to the loop start, so bytes counted before the
        // wrap must not be added again.
        added = 0;
        wrapped_empty = true;
    }
    s.decodedBytes += added;
    if (decoder) s.decoderPos = ov_pcm_tell(decoder->file());
    s.oggDecoder = std::move(decoder);
    // Whatever was decoded past the half's end is saved and is the first thing used by the next
    // call.
    s.carryBytes = static_cast<std::int32_t>(a - h);
    if (s.carryBytes > 0) std::memcpy(s.carry.data(), scratch + h, static_cast<size_t>(s.carryBytes));
    // heard mirrors what goes to the voice, at the same offset.
    std::memcpy(s.heard.data() + s.writeOffset, scratch, static_cast<size_t>(h));
    if (!s.output) return 0;
    std::uint8_t *p1 = nullptr, *p2 = nullptr;
    std::uint32_t n1 = 0, n2 = 0;
    // The lock can return two spans, which are filled from the scratch one after the other.
    if (!s.output->lock(s.writeOffset, static_cast<std::uint32_t>(h), p1, n1, p2, n2)) return kErrFillLock;
    std::memcpy(p1, scratch, n1);
    if (n2 > 0) std::memcpy(p2, scratch + n1, n2);
    s.output->unlock();
    return 0;
}

// Loads libsndfile if needed; when it cannot be loaded, the text names the problem instead of a
// version.
std::string sndfile_version() {
    std::string problem;
    if (!open_sndfile(problem)) return "none (" + problem + ")";
    return sf_version_string();
}

}  // namespace kv::audio
