/*
 * Turns interleaved 16-bit samples into sound files held in byte vectors. encode_ogg drives
 * libvorbisenc and libogg directly and copies each finished Ogg page into the output. encode_wav
 * gives libsndfile virtual I/O callbacks over a growable Memory buffer, so the library can seek
 * back and patch its header. pcm_wav builds a 44-byte-header WAV by hand, and sine makes test
 * samples for any of them. Each call owns its own buffers and library state.
 */
#include "tools/sound_files.h"

#include <sndfile.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kv::tools {

namespace {

// Takes the length as a long, the type libogg uses; zero or negative lengths add nothing.
void append(std::vector<std::uint8_t>& out, const unsigned char* p, long n) {
    if (n > 0) out.insert(out.end(), p, p + n);
}

// The in-memory file behind libsndfile's virtual I/O: the bytes written so far, and the cursor
// that seek, read, write and tell all share.
struct Memory {
    std::vector<std::uint8_t> bytes;
    sf_count_t pos = 0;
};
sf_count_t m_length(void* u) { return static_cast<sf_count_t>(static_cast<Memory*>(u)->bytes.size()); }
// Any whence other than SEEK_SET or SEEK_CUR counts from the end. A negative result is clamped to
// 0. Seeking past the end is allowed, and a later write zero-fills the gap through resize.
sf_count_t m_seek(sf_count_t offset, int whence, void* u) {
    auto* m = static_cast<Memory*>(u);
    const sf_count_t size = static_cast<sf_count_t>(m->bytes.size());
    m->pos = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->pos + offset : size + offset;
    if (m->pos < 0) m->pos = 0;
    return m->pos;
}
// Returns 0 at or past the end. For example, size 100, pos 90 and count 20 give 10 bytes.
sf_count_t m_read(void* dst, sf_count_t count, void* u) {
    auto* m = static_cast<Memory*>(u);
    const sf_count_t size = static_cast<sf_count_t>(m->bytes.size());
    const sf_count_t n = m->pos >= size ? 0 : std::min(count, size - m->pos);
    if (n > 0) std::memcpy(dst, m->bytes.data() + m->pos, static_cast<size_t>(n));
    m->pos += n;
    return n;
}
// Grows the vector when a write runs past its end, so libsndfile can return to the start and
// overwrite header fields after the data.
sf_count_t m_write(const void* src, sf_count_t count, void* u) {
    auto* m = static_cast<Memory*>(u);
    const auto end = static_cast<size_t>(m->pos + count);
    if (m->bytes.size() < end) m->bytes.resize(end);
    std::memcpy(m->bytes.data() + m->pos, src, static_cast<size_t>(count));
    m->pos += count;
    return count;
}
sf_count_t m_tell(void* u) { return static_cast<Memory*>(u)->pos; }


}  // namespace

std::vector<std::uint8_t> encode_ogg(const std::vector<std::int16_t>& samples, int channels, int rate, int serial) {
    std::vector<std::uint8_t> out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    // On failure only vi has been set up, so only vi is cleared.
    if (vorbis_encode_init_vbr(&vi, channels, rate, 0.4f) != 0) {
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    ogg_packet header, comment, code;
    // The three header packets are flushed onto their own pages, so the audio starts on a fresh
    // page after them.
    vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comment);
    ogg_stream_packetin(&os, &code);
    ogg_page og;
    while (ogg_stream_flush(&os, &og) != 0) {
        append(out, og.header, og.header_len);
        append(out, og.body, og.body_len);
    }
    // Frames are samples per channel; the division drops a trailing partial frame.
    const long frames = static_cast<long>(samples.size()) / channels;
    long done = 0;
    bool eos = false;
    // Feeds at most 1024 frames per pass. Once all frames are in, a call with 0 marks the end of
    // the stream. The loop stops when a page flagged end-of-stream comes out.
    while (!eos) {
        const long n = std::min(1024L, frames - done);
        if (n > 0) {
            float** buf = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            // Deinterleaves and scales to -1..1, so sample 16384 becomes 0.5.
            for (long i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    buf[c][i] = samples[static_cast<size_t>((done + i) * channels + c)] / 32768.0f;
            vorbis_analysis_wrote(&vd, static_cast<int>(n));
            done += n;
        } else {
            vorbis_analysis_wrote(&vd, 0);
        }
        // Drains every ready block through the bitrate manager into packets, then into full pages.
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op) != 0) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &og) != 0) {
                    append(out, og.header, og.header_len);
                    append(out, og.body, og.body_len);
                    if (ogg_page_eos(&og) != 0) eos = true;
                }
            }
        }
        // After the end-of-stream call, the loop flushes anything still held and stops even if no
        // page carried the end flag.
        if (n <= 0 && !eos) {
            while (ogg_stream_flush(&os, &og) != 0) {
                append(out, og.header, og.header_len);
                append(out, og.body, og.body_len);
            }
            eos = true;
        }
    }
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

std::vector<std::uint8_t> encode_wav(const std::vector<std::int16_t>& samples, int channels, int rate,
                                     int sndfile_format) {
    Memory m;
    SF_VIRTUAL_IO io{m_length, m_seek, m_read, m_write, m_tell};
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = sndfile_format;
    // A null handle, for example from an encoding the container does not accept, gives an empty
    // result.
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &m);
    if (f == nullptr) return {};
    // The count is in frames, not samples. Closing before returning lets libsndfile finish and
    // patch its header into m.
    sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
    sf_close(f);
    return m.bytes;
}

std::vector<std::uint8_t> pcm_wav(const std::vector<std::int16_t>& samples, int channels, int rate, int bits) {
    // One byte per sample at 8 bits and two at 16; for example, 1000 16-bit samples make 2000
    // bytes.
    const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size()) * static_cast<std::uint32_t>(bits / 8);
    const std::uint32_t align = static_cast<std::uint32_t>(channels * bits / 8);
    // The buffer holds 44 header bytes, the data, and one zero pad byte when the data length is
    // odd, which keeps the RIFF chunk word-aligned.
    std::vector<std::uint8_t> o(44 + bytes + (bytes & 1), 0);
    // Stores v little-endian in `size` bytes.
    auto put = [&](std::size_t at, std::uint32_t v, int size) {
        for (int i = 0; i < size; ++i) o[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    auto tag = [&](std::size_t at, const char* four) { std::memcpy(o.data() + at, four, 4); };
    tag(0, "RIFF");
    put(4, 36 + bytes + (bytes & 1), 4);
    tag(8, "WAVE");
    tag(12, "fmt ");
    // The fmt chunk holds its length 16, format 1 (integer PCM), channels, rate, byte rate and
    // block align; stereo 16-bit at 44100 Hz gives align 4 and byte rate 176400.
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, static_cast<std::uint32_t>(channels), 2);
    put(24, static_cast<std::uint32_t>(rate), 4);
    put(28, static_cast<std::uint32_t>(rate) * align, 4);
    put(32, align, 2);
    put(34, static_cast<std::uint32_t>(bits), 2);
    tag(36, "data");
    put(40, bytes, 4);
    std::size_t at = 44;
    for (std::int16_t v : samples) {
        // 8-bit WAV samples are unsigned, so the high byte is offset by 128: -32768 becomes 0 and
        // 0 becomes 128.
        if (bits == 8) {
            o[at++] = static_cast<std::uint8_t>((v >> 8) + 128);
        } else {
            put(at, static_cast<std::uint16_t>(v), 2);
            at += 2;
        }
    }
    return o;
}

std::vector<std::int16_t> sine(double hz, double seconds, int channels, int rate, double amplitude) {
    // Truncates the frame count; 0.5 s at 44100 Hz gives 22050 frames.
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<std::int16_t> s(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        // Truncates toward zero; 441 Hz at 44100 Hz repeats every 100 frames.
        const auto v = static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
        for (int c = 0; c < channels; ++c) s[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = v;
    }
    return s;
}

}  // namespace kv::tools
