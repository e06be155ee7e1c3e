// Movie writing for the tests: RGB colours to Y'CbCr 4:2:0 (studio range, Rec. 601
// weights), FFmpeg's encoders for the packets and its muxers for the file, written into
// memory.
#include "tools/movie_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace kv::tools {

namespace {

// Rounds to the nearest integer, then clamps to 0..255; 255.6 rounds to 256 and is stored as 255.
std::uint8_t clamp8(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The file in memory, written through FFmpeg's seekable writer callbacks (the muxers
// go back to fill in their headers).
struct Memory {
    // bytes is the whole file so far. at is the write position, which seek can move back, so later
    // writes overwrite bytes that were already written.
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
    // The vector grows only when a write runs past its end; a write inside it overwrites in place.
    static int write(void* opaque, std::uint8_t* buf, int size) {
        auto* m = static_cast<Memory*>(opaque);
        if (m->at + static_cast<std::size_t>(size) > m->bytes.size()) m->bytes.resize(m->at + static_cast<std::size_t>(size));
        std::memcpy(m->bytes.data() + m->at, buf, static_cast<std::size_t>(size));
        m->at += static_cast<std::size_t>(size);
        return size;
    }
    // AVSEEK_SIZE asks for the current size without moving, and AVSEEK_FORCE is stripped. SEEK_SET
    // counts from 0. A negative target returns -1; a target past the end is allowed, and the next
    // write fills the gap with zeros through resize.
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* m = static_cast<Memory*>(opaque);
        if ((whence & AVSEEK_SIZE) != 0) return static_cast<std::int64_t>(m->bytes.size());
        whence &= ~AVSEEK_FORCE;
        std::int64_t base = whence == SEEK_CUR ? static_cast<std::int64_t>(m->at)
                            : whence == SEEK_END ? static_cast<std::int64_t>(m->bytes.size()) : 0;
        if (base + offset < 0) return -1;
        m->at = static_cast<std::size_t>(base + offset);
        return base + offset;
    }
};

// Owns every FFmpeg object of one encode, and its destructor frees them, so each early `return {}`
// in encode_movie_colours cleans up. The I/O context's buffer is freed on its own before the
// context.
struct Writer {
    Memory memory;
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Writer() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format != nullptr) {
            if (format->pb != nullptr) {
                av_freep(&format->pb->buffer);
                avio_context_free(&format->pb);
            }
            avformat_free_context(format);
        }
    }
    // Sends one frame, or nullptr to flush, then drains packets until the encoder wants more input
    // or is finished. Timestamps are rescaled from the codec's time base to the stream's, because
    // the muxer may change the stream's time base when it writes the header.
    bool write_from(AVCodecContext* c, AVStream* s, const AVFrame* f) {
        if (avcodec_send_frame(c, f) < 0) return false;
        for (;;) {
            const int r = avcodec_receive_packet(c, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return false;
            av_packet_rescale_ts(packet, c->time_base, s->time_base);
            packet->stream_index = s->index;
            if (av_interleaved_write_frame(format, packet) < 0) return false;
        }
    }
};

}  // namespace

// One picture is made for each colour, and every pixel of it has that colour. An empty result
// means some step failed.
std::vector<std::uint8_t> encode_movie_colours(const MovieSettings& settings, const std::vector<std::uint32_t>& colours) {
    Writer w;
    if (avformat_alloc_output_context2(&w.format, nullptr, settings.container.c_str(), nullptr) < 0) return {};
    const AVCodec* vc = avcodec_find_encoder_by_name(settings.codec.c_str());
    if (vc == nullptr) return {};
    w.video = avcodec_alloc_context3(vc);
    w.video->width = settings.width;
    w.video->height = settings.height;
    w.video->pix_fmt = AV_PIX_FMT_YUV420P;
    w.video->time_base = AVRational{1, settings.fps};
    w.video->framerate = AVRational{settings.fps, 1};
    w.video->gop_size = 8;
    w.video->max_b_frames = 0;
    w.video->bit_rate = 2000000;
    w.video->thread_count = 1;
    // Some containers want the codec headers once in the stream parameters rather than in each
    // keyframe.
    if ((w.format->oformat->flags & AVFMT_GLOBALHEADER) != 0) w.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(w.video, vc, nullptr) < 0) return {};
    w.videoStream = avformat_new_stream(w.format, nullptr);
    if (w.videoStream == nullptr || avcodec_parameters_from_context(w.videoStream->codecpar, w.video) < 0) return {};
    w.videoStream->time_base = w.video->time_base;
    // The tone is optional: MP2, stereo, 16-bit, 44100 Hz.
    if (settings.toneHz > 0) {
        const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_MP2);
        if (ac == nullptr) return {};
        w.audio = avcodec_alloc_context3(ac);
        w.audio->sample_fmt = AV_SAMPLE_FMT_S16;
        w.audio->sample_rate = 44100;
        w.audio->bit_rate = 192000;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        av_channel_layout_copy(&w.audio->ch_layout, &stereo);
        w.audio->time_base = AVRational{1, 44100};
        if (avcodec_open2(w.audio, ac, nullptr) < 0) return {};
        w.audioStream = avformat_new_stream(w.format, nullptr);
        if (w.audioStream == nullptr || avcodec_parameters_from_context(w.audioStream->codecpar, w.audio) < 0)
            return {};
        w.audioStream->time_base = w.audio->time_base;
    }
    constexpr int kBufferSize = 32768;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferSize));
    if (buffer == nullptr) return {};
    // The 1 marks the context as writable; no read callback is given.
    w.format->pb = avio_alloc_context(buffer, kBufferSize, 1, &w.memory, nullptr, &Memory::write, &Memory::seek);
    if (w.format->pb == nullptr) {
        av_free(buffer);
        return {};
    }
    // Tells libavformat that pb belongs to the caller; Writer's destructor frees it.
    w.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_write_header(w.format, nullptr) < 0) return {};
    w.frame = av_frame_alloc();
    w.packet = av_packet_alloc();
    if (w.frame == nullptr || w.packet == nullptr) return {};

    // Sound first in each picture's time, so the muxer interleaves it.
    const std::int64_t soundFrames = static_cast<std::int64_t>(colours.size()) * 44100 / settings.fps;
    std::int64_t soundDone = 0;
    // Runs once more than there are colours; the extra pass only adds the sound for the last
    // picture, then breaks.
    for (std::size_t i = 0; i <= colours.size(); ++i) {
        if (w.audio != nullptr) {
            // Samples up to the end of picture i; at 25 fps, i = 0 gives 1764. Only whole encoder
            // frames are sent, so with a frame_size of 1152 the first pass encodes samples
            // 0..1151. A tail shorter than frame_size is never encoded.
            const std::int64_t until = std::min<std::int64_t>(soundFrames, static_cast<std::int64_t>(i + 1) * 44100 / settings.fps);
            while (soundDone + w.audio->frame_size <= until) {
                av_frame_unref(w.frame);
                w.frame->format = AV_SAMPLE_FMT_S16;
                w.frame->nb_samples = w.audio->frame_size;
                w.frame->sample_rate = 44100;
                av_channel_layout_copy(&w.frame->ch_layout, &w.audio->ch_layout);
                if (av_frame_get_buffer(w.frame, 0) < 0) return {};
                auto* s = reinterpret_cast<std::int16_t*>(w.frame->data[0]);
                for (int k = 0; k < w.audio->frame_size; ++k) {
                    const double t = static_cast<double>(soundDone + k) / 44100.0;
                    // The same sine sample goes to the left and right slots of the interleaved S16
                    // frame.
                    const auto v = static_cast<std::int16_t>(settings.toneLevel * std::sin(2 * M_PI * settings.toneHz * t));
                    s[k * 2] = s[k * 2 + 1] = v;
                }
                w.frame->pts = soundDone;
                soundDone += w.audio->frame_size;
                if (!w.write_from(w.audio, w.audioStream, w.frame)) return {};
            }
        }
        if (i == colours.size()) break;
        av_frame_unref(w.frame);
        w.frame->format = AV_PIX_FMT_YUV420P;
        w.frame->width = settings.width;
        w.frame->height = settings.height;
        if (av_frame_get_buffer(w.frame, 0) < 0) return {};
        // A colour is 0xRRGGBB.
        const double r = colours[i] >> 16 & 255, g = colours[i] >> 8 & 255, b = colours[i] & 255;
        // White (255, 255, 255) gives Y 16 + 219 = 235, Cb 128 and Cr 128; black gives 16, 128,
        // 128.
        const std::uint8_t y = clamp8(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255);
        const std::uint8_t cb = clamp8(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255);
        const std::uint8_t cr = clamp8(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255);
        for (int row = 0; row < settings.height; ++row) std::memset(w.frame->data[0] + row * w.frame->linesize[0], y, settings.width);
        // The chroma planes are half the width and height of the picture.
        for (int row = 0; row < settings.height / 2; ++row) {
            std::memset(w.frame->data[1] + row * w.frame->linesize[1], cb, settings.width / 2);
            std::memset(w.frame->data[2] + row * w.frame->linesize[2], cr, settings.width / 2);
        }
        // pts is the picture index, counted in the 1/fps time base.
        w.frame->pts = static_cast<std::int64_t>(i);
        if (!w.write_from(w.video, w.videoStream, w.frame)) return {};
    }
    // Flushes video, then audio, then writes the trailer. avio_flush pushes the bytes still
    // buffered into Memory before they are moved out.
    if (!w.write_from(w.video, w.videoStream, nullptr)) return {};
    if (w.audio != nullptr && !w.write_from(w.audio, w.audioStream, nullptr)) return {};
    if (av_write_trailer(w.format) < 0) return {};
    avio_flush(w.format->pb);
    return std::move(w.memory.bytes);
}

}  // namespace kv::tools
