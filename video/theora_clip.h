#pragma once
// One Ogg Theora file held in memory, decoded picture by picture. The file image
// stays with the caller; every byte of it is treated as untrusted. Pictures go to a
// sink: the clip announces their size through `resize` and writes them row by row,
// top row first, as BGRA (alpha 255) into the rows the sink hands out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv::video {

// Where the pictures go. `resize` is called before the first picture of a size;
// false (no memory) makes the picture fail. `row` returns row `index` of a buffer
// of the last announced size (width x 4 bytes).
struct PictureSink {
    virtual ~PictureSink() = default;
    virtual bool resize(int width, int height) = 0;
    virtual std::uint8_t* row(int index) = 0;
};

// Pictures larger than this on either side are refused before anything is allocated.
inline constexpr int kMaxPictureSide = 4096;

// NoDecoder: libtheora cannot be loaded (`what()` says why).
enum class ClipStatus : std::uint8_t { Ok, NotTheora, Damaged, TooLarge, NoDecoder };

class TheoraClip {
public:
    TheoraClip();
    ~TheoraClip();
    TheoraClip(const TheoraClip&) = delete;
    TheoraClip& operator=(const TheoraClip&) = delete;

    // Reads the headers and indexes the picture packets of `data` (kept by the
    // caller for as long as the clip lives). On failure `what()` says why.
    ClipStatus open(const std::uint8_t* data, std::size_t size);
    const std::string& what() const;
    // Releases the decoder and the index (the clip is then empty).
    void close();

    // Number of pictures (every data packet is one picture, repeated ones included).
    std::int64_t picture_count() const;
    int width() const;   // the visible picture
    int height() const;
    // Frames per second as the stream states them (numerator, denominator).
    std::uint32_t fps_numerator() const;
    std::uint32_t fps_denominator() const;

    // Decodes picture n into the sink: forward from the current picture by decoding,
    // backward (or far ahead) from the last keyframe at or before n. False when n is
    // outside the clip, a packet does not decode, or the sink refuses the size.
    bool decode(std::int64_t n, PictureSink& sink);
    // The picture decoded last (-1 before the first).
    std::int64_t current() const;

    // The Vorbis track, when the file has one: its sample rate and its length in samples.
    bool has_audio() const;
    std::uint32_t audio_rate() const;
    std::int64_t audio_samples() const;
    // The Vorbis track's pages, in file order: an Ogg Vorbis file of its own.
    const std::vector<std::uint8_t>& audio_stream() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Y'CbCr planes to BGRA rows (studio range, Rec. 601 weights). Chroma planes are
// subsampled by `xdec` / `ydec` (0 or 1) relative to luma; (x0, y0) is the picture's
// offset in the planes. Writes `height` rows of `width` pixels through the sink.
struct Plane {
    const std::uint8_t* data = nullptr;
    std::ptrdiff_t stride = 0;
};
// libtheora's version, opening it when it is not open yet, or "none" with the reason it
// cannot be loaded (kavrin --doctor).
std::string theora_version();

void ycbcr_to_bgra(const Plane& y, const Plane& cb, const Plane& cr, int xdec, int ydec, int x0, int y0, int width,
                   int height, PictureSink& sink);

}  // namespace kv::video
