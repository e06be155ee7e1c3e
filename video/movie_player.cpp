// The movie player over FFmpeg (libavformat, libavcodec, libswscale, libswresample), which
// is opened when the first movie opens (video/ffmpeg_library.h).
#include "video/movie_player.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "video/ffmpeg_library.h"

namespace kv::video {

namespace {

// The demuxers a movie may need. Demuxers of playlists and scripts (HLS, concat, image
// sequences...) would open other files named inside the movie, so they are not allowed.
constexpr const char* kDemuxers =
    "mpeg,mpegts,mpegvideo,m4v,h264,hevc,avi,asf,mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,ogg,flv,ivf,yuv4mpegpipe";

// Size of the buffer libavformat reads the file through; it is allocated with av_malloc because
// the I/O context takes it over.
constexpr int kIoBufferSize = 32768;
// Sound decoded ahead of what was taken, at most (seconds); beyond it reading stops
// filling sound, so a badly interleaved file cannot make it grow without end.
constexpr int kMaxAudioAheadSeconds = 10;
// Packets of pictures kept while reading ahead for sound, at most.
constexpr std::size_t kMaxQueuedPackets = 1024;

// Installed as the format context's io_open, so every request to open another file or address
// fails with EPERM.
int refuse_io_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

// Holds all FFmpeg state of one movie. release() brings it back to the closed state, and open()
// always starts with release(), so one player can open movie after movie.
struct MoviePlayer::Impl {
    // release() never clears this, so only the first open loads the libraries.
    const FfmpegLibrary* f = nullptr;  // set by the first open; nothing of FFmpeg's exists before
    std::FILE* file = nullptr;
    std::int64_t fileSize = 0;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    int videoStream = -1, audioStream = -1;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    AVFrame* current = nullptr;
    AVFrame* next = nullptr;
    AVFrame* audioFrame = nullptr;
    AVPacket* packet = nullptr;
    // Picture packets read ahead while looking for sound, waiting for the video decoder in file
    // order; each one is owned here until it is sent or freed.
    std::deque<AVPacket*> videoPackets;
    std::vector<std::int16_t> sound;  // decoded stereo frames not taken yet
    // Counts int16 samples, two per stereo frame, so soundRead / 2 frames have been handed out.
    std::size_t soundRead = 0;        // samples of `sound` already taken
    int audioRate = 0;
    int width = 0, height = 0;
    // Picture timestamps are in these units; the default of 1/1000 makes them milliseconds.
    AVRational timeBase{1, 1000};
    // Length of one picture in ms, used to time pictures without a timestamp and the end of the
    // last one; the default stands until the stream states a frame rate.
    std::int64_t frameMs = 33;
    std::int64_t durationMs = 0;  // as the file states it (0 unknown)
    // firstPts is the first picture's timestamp, subtracted from later ones so times start at 0;
    // lastPts is the latest one, used to extrapolate.
    std::int64_t firstPts = AV_NOPTS_VALUE;
    std::int64_t lastPts = AV_NOPTS_VALUE;
    std::int64_t currentMs = 0, nextMs = 0;
    bool haveCurrent = false, haveNext = false;
    // demuxEnd: the reader hit the end or an error. videoFlushed and audioFlushed: the null flush
    // packet has been sent. videoEnd: the video decoder gives nothing more.
    bool demuxEnd = false, videoFlushed = false, videoEnd = false, audioFlushed = false;
    std::string what;

    // The I/O context's read callback; `opaque` is the Impl passed to avio_alloc_context.
    static int read(void* opaque, std::uint8_t* buf, int size) {
        auto* self = static_cast<Impl*>(opaque);
        const std::size_t n = std::fread(buf, 1, static_cast<std::size_t>(size), self->file);
        // A short read is returned as it is; zero bytes, whether at the end of the file or on an
        // error, reports end of file.
        if (n == 0) return AVERROR_EOF;
        return static_cast<int>(n);
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<Impl*>(opaque);
        // AVSEEK_SIZE asks for the file size without moving; the size is the one measured at open.
        if ((whence & AVSEEK_SIZE) != 0) return self->fileSize;
        // AVSEEK_FORCE is only a hint bit; it is stripped so that whence compares equal to the
        // SEEK_ values.
        whence &= ~AVSEEK_FORCE;
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
        if (fseeko(self->file, static_cast<off_t>(offset), whence) != 0) return -1;
        // libavformat expects the new position back, as ftello gives it.
        return ftello(self->file);
    }

    ~Impl() { release(); }

    // Needs f, so it is only used once the library table is loaded.
    std::string av_reason(int code) const {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        f->av_strerror(code, text, sizeof text);
        return text;
    }

    // It can run any number of times: the FFmpeg free functions that take a pointer's address set
    // it to null, and scaler and file are nulled by hand. `what`, the size and the timing stay as
    // they were, so a failure's reason survives.
    void release() {
        if (f != nullptr) {
            // p is a copy of each element, so the loop frees every packet, and the clear() after
            // it drops the stale pointers.
            for (AVPacket* p : videoPackets) f->av_packet_free(&p);
            videoPackets.clear();
            f->av_packet_free(&packet);
            f->av_frame_free(&current);
            f->av_frame_free(&next);
            f->av_frame_free(&audioFrame);
            f->sws_freeContext(scaler);
            scaler = nullptr;
            f->swr_free(&resampler);
            f->avcodec_free_context(&video);
            f->avcodec_free_context(&audio);
            // The format context is closed before its I/O context; with AVFMT_FLAG_CUSTOM_IO it
            // does not free pb, which is freed here.
            f->avformat_close_input(&format);
            if (io != nullptr) {
                // The buffer is freed through io->buffer, where the I/O context keeps the one it
                // reads into.
                f->av_freep(&io->buffer);
                f->avio_context_free(&io);
            }
        }
        if (file != nullptr) std::fclose(file);
        file = nullptr;
        sound.clear();
        soundRead = 0;
        haveCurrent = haveNext = false;
        demuxEnd = videoFlushed = videoEnd = audioFlushed = false;
        firstPts = lastPts = AV_NOPTS_VALUE;
        videoStream = audioStream = -1;
    }

    // The reason is stored before release(), which leaves `what` alone.
    bool fail(std::string reason) {
        what = std::move(reason);
        release();
        return false;
    }

    // Returns an opened decoder for the stream or nullptr, with the reason for the failure in
    // `reason`.
    AVCodecContext* open_decoder(const AVStream* s, std::string& reason) {
        const AVCodec* codec = f->avcodec_find_decoder(s->codecpar->codec_id);
        if (codec == nullptr) {
            reason = std::string("no decoder for ") + f->avcodec_get_name(s->codecpar->codec_id);
            return nullptr;
        }
        AVCodecContext* c = f->avcodec_alloc_context3(codec);
        if (c == nullptr) {
            reason = "out of memory";
            return nullptr;
        }
        // The parameter copy's result is checked only after thread_count is set, which has to
        // happen before avcodec_open2 to take effect.
        int r = f->avcodec_parameters_to_context(c, s->codecpar);
        // One thread: the engine's frame step decodes, and the result never depends on timing.
        c->thread_count = 1;
        // Opens only if the parameters were copied; either failure frees the context.
        if (r >= 0) r = f->avcodec_open2(c, codec, nullptr);
        if (r < 0) {
            reason = std::string("the ") + codec->name + " decoder does not open: " + av_reason(r);
            f->avcodec_free_context(&c);
            return nullptr;
        }
        return c;
    }

    bool open(const std::string& path, int rate) {
        // Any movie open before is closed first, so a failed open always leaves the player closed.
        release();
        what.clear();
        if (f == nullptr) {
            std::string problem;
            f = ffmpeg_library(problem);
            if (f == nullptr) return fail(problem);
        }
        // Sets FFmpeg's log level for the whole process, not just this movie.
        f->av_log_set_level(AV_LOG_QUIET);
        file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) return fail("the file cannot be opened");
        if (fseeko(file, 0, SEEK_END) == 0) fileSize = ftello(file);
        // Back to the start, where the demuxer begins reading.
        std::rewind(file);
        auto* buffer = static_cast<std::uint8_t*>(f->av_malloc(kIoBufferSize));
        if (buffer == nullptr) return fail("out of memory");
        // Write flag 0 makes it read-only, so no write callback is given; `this` reaches read()
        // and seek() as their opaque pointer.
        io = f->avio_alloc_context(buffer, kIoBufferSize, 0, this, &Impl::read, nullptr, &Impl::seek);
        // Nothing owns the buffer yet, so it is freed here.
        if (io == nullptr) {
            f->av_free(buffer);
            return fail("out of memory");
        }
        format = f->avformat_alloc_context();
        if (format == nullptr) return fail("out of memory");
        // With AVFMT_FLAG_CUSTOM_IO, libavformat reads through our pb and leaves freeing it to
        // release().
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->io_open = refuse_io_open;
        // Copied with av_strdup because the format context frees this list with FFmpeg's allocator
        // when it is freed.
        format->format_whitelist = f->av_strdup(kDemuxers);
        // No file name: everything is read through pb, and the whitelist decides which demuxers
        // may probe it.
        int r = f->avformat_open_input(&format, nullptr, nullptr, nullptr);
        if (r < 0) {
            format = nullptr;  // freed by avformat_open_input
            return fail("not a movie file that plays: " + av_reason(r));
        }
        r = f->avformat_find_stream_info(format, nullptr);
        if (r < 0) return fail("the streams cannot be read: " + av_reason(r));
        // Negative when the file has no picture stream.
        videoStream = f->av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (videoStream < 0) return fail("no picture stream");
        const AVStream* vs = format->streams[videoStream];
        width = vs->codecpar->width;
        height = vs->codecpar->height;
        // Rejects a zero size as well as an oversized one; 9000 x 10 fails on its width.
        if (width <= 0 || height <= 0 || width > MoviePlayer::kMaxSide || height > MoviePlayer::kMaxSide)
            return fail("a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
        std::string reason;
        video = open_decoder(vs, reason);
        if (video == nullptr) return fail(reason);
        // A time base with a zero or negative part falls back to milliseconds.
        timeBase = vs->time_base.num > 0 && vs->time_base.den > 0 ? vs->time_base : AVRational{1, 1000};
        AVRational fps = vs->avg_frame_rate.num > 0 && vs->avg_frame_rate.den > 0 ? vs->avg_frame_rate : vs->r_frame_rate;
        // 30000/1001 fps gives 1000 x 1001 / 30000, which is 33 ms; 25 fps gives 40; 0.5 fps would
        // give 2000 and is clamped to 1000.
        if (fps.num > 0 && fps.den > 0) frameMs = std::clamp<std::int64_t>(1000LL * fps.den / fps.num, 1, 1000);
        // A duration guessed from the bit rate is not trusted; pictures repeated by the
        // encoder as empty packets (Theora) make the last picture last until it.
        if (format->duration > 0 && format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
            durationMs = std::min<std::int64_t>(f->av_rescale(format->duration, 1000, AV_TIME_BASE), 24LL * 3600 * 1000);
        // Stored before make_resampler(), which uses it as the output rate.
        audioRate = rate;
        if (rate > 0) {
            // The sound stream related to the picture stream. A sound stream that fails to open
            // leaves the movie playing without sound instead of failing it.
            const int a = f->av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, videoStream, nullptr, 0);
            if (a >= 0) {
                audio = open_decoder(format->streams[a], reason);
                if (audio != nullptr && make_resampler()) audioStream = a;
                else f->avcodec_free_context(&audio);
            }
        }
        // Other streams are discarded so the demuxer skips their packets.
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (static_cast<int>(i) != videoStream && static_cast<int>(i) != audioStream)
                format->streams[i]->discard = AVDISCARD_ALL;
        // Allocated last; a failure here still goes through fail(), which frees everything opened
        // above.
        current = f->av_frame_alloc();
        next = f->av_frame_alloc();
        audioFrame = f->av_frame_alloc();
        packet = f->av_packet_alloc();
        if (current == nullptr || next == nullptr || audioFrame == nullptr || packet == nullptr)
            return fail("out of memory");
        return true;
    }

    // Builds a resampler from the decoder's layout, format and rate to interleaved 16-bit stereo
    // at audioRate; on failure no resampler is left.
    bool make_resampler() {
        AVChannelLayout in{};
        // An unspecified or invalid layout is replaced by the default one for its channel count,
        // which must be within 1..64.
        if (audio->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->av_channel_layout_check(&audio->ch_layout) == 0) {
            if (audio->ch_layout.nb_channels <= 0 || audio->ch_layout.nb_channels > 64) return false;
            f->av_channel_layout_default(&in, audio->ch_layout.nb_channels);
        } else if (f->av_channel_layout_copy(&in, &audio->ch_layout) < 0) {
            return false;
        }
        AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
        const bool ok = audio->sample_rate > 0 &&
                        f->swr_alloc_set_opts2(&resampler, &out, AV_SAMPLE_FMT_S16, audioRate, &in, audio->sample_fmt,
                                            audio->sample_rate, 0, nullptr) >= 0 &&
                        f->swr_init(resampler) >= 0;
        // `in` is only needed for the setup and is released whether or not that worked.
        f->av_channel_layout_uninit(&in);
        // Frees a resampler that was allocated but did not initialise.
        if (!ok) f->swr_free(&resampler);
        return ok;
    }

    // Stereo frames decoded but not taken yet.
    std::size_t sound_ahead() const { return (sound.size() - soundRead) / 2; }

    // Decodes what the audio decoder gives now into `sound`.
    void drain_audio() {
        // Takes frames until the decoder answers EAGAIN, the end or an error.
        while (f->avcodec_receive_frame(audio, audioFrame) == 0) {
            // The most frames this input can produce, including any the resampler still holds.
            const int capacity = f->swr_get_out_samples(resampler, audioFrame->nb_samples);
            // A frame outside 1..(1 << 22) output frames is dropped undecoded, which bounds one
            // resize.
            if (capacity > 0 && capacity < (1 << 22)) {
                // Once half or more of the buffer has been taken, the taken part is erased.
                // Example: 8000 samples with soundRead 4000 leave 4000 samples and soundRead 0.
                if (soundRead > 0 && soundRead * 2 >= sound.size()) {
                    sound.erase(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(soundRead));
                    soundRead = 0;
                }
                const std::size_t at = sound.size();
                sound.resize(at + static_cast<std::size_t>(capacity) * 2);
                // Interleaved 16-bit output is one plane, so one pointer is enough.
                auto* outp = reinterpret_cast<std::uint8_t*>(sound.data() + at);
                const int got = f->swr_convert(resampler, &outp, capacity,
                                            const_cast<const std::uint8_t**>(audioFrame->extended_data),
                                            audioFrame->nb_samples);
                sound.resize(at + static_cast<std::size_t>(std::max(got, 0)) * 2);
            }
            f->av_frame_unref(audioFrame);
        }
    }

    // Reads one packet: pictures are queued, sound is decoded. False at the end of the file.
    bool read_packet() {
        // Once the end is reached, the file is not read again.
        if (demuxEnd) return false;
        const int r = f->av_read_frame(format, packet);
        // A read error ends the file just as its end does.
        if (r < 0) {
            demuxEnd = true;
            // The null packet puts the audio decoder into draining, once, so its last frames reach
            // `sound`.
            if (audio != nullptr && !audioFlushed) {
                audioFlushed = true;
                f->avcodec_send_packet(audio, nullptr);
                drain_audio();
            }
            return false;
        }
        // After videoEnd, picture packets are dropped. move_ref leaves `packet` blank for reuse,
        // and a failed allocation drops that packet.
        if (packet->stream_index == videoStream && !videoEnd) {
            AVPacket* kept = f->av_packet_alloc();
            if (kept != nullptr) {
                f->av_packet_move_ref(kept, packet);
                videoPackets.push_back(kept);
            }
        } else if (packet->stream_index == audioStream && audio != nullptr &&
                   sound_ahead() < static_cast<std::size_t>(audioRate) * kMaxAudioAheadSeconds) {
            // Sound more than kMaxAudioAheadSeconds ahead is dropped undecoded; at 44100 Hz the
            // limit is 441000 frames.
            if (f->avcodec_send_packet(audio, packet) >= 0) drain_audio();
        }
        // Also needed after move_ref, and for the discarded packets of other streams.
        f->av_packet_unref(packet);
        return true;
    }

    // The next decoded picture into `out`; false at the end of the pictures.
    bool next_picture(AVFrame* out) {
        // Each EAGAIN feeds the decoder from the first source left: queued packets, then a new
        // read (which may only decode sound and queue nothing), then the flush packet once; after
        // that, it is the end.
        for (;;) {
            const int r = f->avcodec_receive_frame(video, out);
            if (r == 0) return true;
            if (r != AVERROR(EAGAIN)) return false;  // the end, or a decoder that gave up
            if (!videoPackets.empty()) {
                AVPacket* p = videoPackets.front();
                videoPackets.pop_front();
                f->avcodec_send_packet(video, p);  // a damaged packet is skipped
                f->av_packet_free(&p);
            } else if (!demuxEnd) {
                read_packet();
            } else if (!videoFlushed) {
                videoFlushed = true;
                f->avcodec_send_packet(video, nullptr);
            } else {
                return false;
            }
        }
    }

    // A picture without a timestamp gets the last one plus frameMs in stream units. Time base
    // 1/90000 and first pts 90000: pts 180000 is 1000 ms, and a missing pts after it becomes
    // 180000 + 3000 at 33 ms.
    std::int64_t time_of(const AVFrame* picture) {
        std::int64_t pts = picture->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) {
            if (lastPts == AV_NOPTS_VALUE) pts = 0;
            else pts = lastPts + f->av_rescale_q(frameMs, AVRational{1, 1000}, timeBase);
        }
        if (firstPts == AV_NOPTS_VALUE) firstPts = pts;
        lastPts = pts;
        // A picture stamped before the first one is put at 0.
        return std::max<std::int64_t>(0, f->av_rescale_q(pts - firstPts, timeBase, AVRational{1, 1000}));
    }

    // Keeps taking the next picture as current while its time is not after `ms`, so a late call
    // skips pictures; the very first picture is taken whatever `ms` is.
    bool advance(std::int64_t ms) {
        if (format == nullptr) return false;
        bool changed = false;
        for (;;) {
            if (!haveNext) {
                // Once the pictures are over, nothing more is decoded.
                if (videoEnd) break;
                if (!next_picture(next)) {
                    videoEnd = true;
                    // Queued picture packets are no longer needed, and read_packet() stops queuing
                    // them once videoEnd is set.
                    for (AVPacket* p : videoPackets) f->av_packet_free(&p);
                    videoPackets.clear();
                    break;
                }
                // A decoded picture whose size is outside 1..kMaxSide is dropped and the next one
                // is tried.
                if (next->width <= 0 || next->height <= 0 || next->width > MoviePlayer::kMaxSide ||
                    next->height > MoviePlayer::kMaxSide) {
                    f->av_frame_unref(next);
                    continue;
                }
                nextMs = time_of(next);
                haveNext = true;
            }
            // The next picture belongs to a later time; it stays in `next` for a later call.
            if (haveCurrent && nextMs > ms) break;
            // Swapping the pointers hands the old current picture to `next`, where it is
            // unreferenced.
            std::swap(current, next);
            f->av_frame_unref(next);
            currentMs = nextMs;
            haveNext = false;
            haveCurrent = true;
            changed = true;
        }
        return changed;
    }

    int pull_audio(std::int16_t* out, int frames) {
        if (audio == nullptr || frames <= 0) return 0;
        // Reads until there is enough sound, the file ends, or kMaxQueuedPackets picture packets
        // are waiting; it can therefore return fewer frames than asked before the end.
        while (sound_ahead() < static_cast<std::size_t>(frames) && !demuxEnd &&
               videoPackets.size() < kMaxQueuedPackets)
            read_packet();
        const int n = static_cast<int>(std::min<std::size_t>(sound_ahead(), static_cast<std::size_t>(frames)));
        // n stereo frames are 2n samples.
        std::memcpy(out, sound.data() + soundRead, static_cast<std::size_t>(n) * 2 * sizeof(std::int16_t));
        soundRead += static_cast<std::size_t>(n) * 2;
        return n;
    }
};

MoviePlayer::MoviePlayer() : impl_(std::make_unique<Impl>()) {}
MoviePlayer::~MoviePlayer() = default;

bool MoviePlayer::open(const std::string& path, int audio_rate) { return impl_->open(path, audio_rate); }
void MoviePlayer::close() { impl_->release(); }
// fail() releases everything, so a failed open also reads as not open.
bool MoviePlayer::is_open() const { return impl_->format != nullptr; }
const std::string& MoviePlayer::what() const { return impl_->what; }
int MoviePlayer::width() const { return impl_->width; }
int MoviePlayer::height() const { return impl_->height; }
bool MoviePlayer::has_audio() const { return impl_->audioStream >= 0; }
bool MoviePlayer::advance(std::int64_t ms) { return impl_->advance(ms); }
// Closed counts as ended. Otherwise, all pictures decoded and none left pending; a movie with
// pictures ends at the later of its last picture's end and its stated duration. Last picture at
// 4960 ms, frameMs 40, duration 6000 ms: it ends at 6000.
bool MoviePlayer::ended(std::int64_t ms) const {
    return impl_->format == nullptr ||
           (impl_->videoEnd && !impl_->haveNext &&
            (!impl_->haveCurrent || ms >= std::max(impl_->currentMs + impl_->frameMs, impl_->durationMs)));
}
bool MoviePlayer::has_picture() const { return impl_->haveCurrent; }

bool MoviePlayer::draw(std::uint32_t* dst, int w, int h, int stride) {
    Impl& m = *impl_;
    // `stride` is counted in pixels and must cover the row.
    if (!m.haveCurrent || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || stride < w) return false;
    const AVFrame* picture = m.current;
    // Reuses the scaler while the source and target stay the same, and builds a new one when they
    // change.
    m.scaler = m.f->sws_getCachedContext(m.scaler, picture->width, picture->height,
                                         static_cast<AVPixelFormat>(picture->format), w, h, AV_PIX_FMT_BGRA,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (m.scaler == nullptr) return false;
    std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(dst), nullptr, nullptr, nullptr};
    // sws_scale wants strides in bytes, four per BGRA pixel.
    const int strides[4] = {stride * 4, 0, 0, 0};
    // True only when all h rows of the target were written.
    return m.f->sws_scale(m.scaler, picture->data, picture->linesize, 0, picture->height, planes, strides) == h;
}

int MoviePlayer::pull_audio(std::int16_t* out, int frames) { return impl_->pull_audio(out, frames); }
bool MoviePlayer::audio_ended() const {
    // Without a decoder there is no sound to wait for; otherwise the end comes once the file is
    // read out and every decoded frame has been taken.
    return impl_->audio == nullptr || (impl_->demuxEnd && impl_->sound_ahead() == 0);
}

}  // namespace kv::video
