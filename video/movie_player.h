#pragma once
// The movie player over FFmpeg: opens a movie file (MPEG-1/2 program streams, AVI, WMV,
// MP4, Matroska/WebM, Ogg...), decodes its pictures in order up to a given time and its
// sound into 16-bit stereo at a given rate, and scales the current picture into a BGRA
// rectangle. Time is whatever the caller says it is (the engine's clock), so a movie
// plays the same under a virtual clock. The file is read through our own reader: FFmpeg
// opens no other file or address on its behalf, and only the demuxers of movie formats
// are allowed. Bad data ends with a reason in what(), never with a crash.
#include <cstdint>
#include <memory>
#include <string>

namespace kv::video {

class MoviePlayer {
public:
    // The largest picture a movie may have (either side).
    static constexpr int kMaxSide = 8192;

    MoviePlayer();
    ~MoviePlayer();
    MoviePlayer(const MoviePlayer&) = delete;
    MoviePlayer& operator=(const MoviePlayer&) = delete;

    // Opens `path`; `audio_rate` 0 leaves the sound undecoded. False with what() set.
    bool open(const std::string& path, int audio_rate);
    void close();
    bool is_open() const;
    const std::string& what() const;

    int width() const;   // of the stream as opened
    int height() const;
    bool has_audio() const;

    // Decodes forward to the picture that belongs to `ms` after the start (the first
    // picture at once). True when the current picture changed.
    bool advance(std::int64_t ms);
    // True once the last picture has had its time and `ms` is past it.
    bool ended(std::int64_t ms) const;
    bool has_picture() const;
    // Scales the current picture into `dst`: `w` x `h` BGRA pixels, opaque, rows of
    // `stride` pixels. False without a picture or for a size outside 1..kMaxSide.
    bool draw(std::uint32_t* dst, int w, int h, int stride);

    // Moves up to `frames` stereo frames of decoded sound into `out` (interleaved);
    // returns how many. 0 at the end of the sound (or without sound).
    int pull_audio(std::int16_t* out, int frames);
    bool audio_ended() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv::video
