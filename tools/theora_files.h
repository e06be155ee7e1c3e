#pragma once
// Writes Ogg Theora files in memory through libtheoraenc, for the demo, the tests,
// the fuzz seeds and the benchmarks: solid colours or a caller-drawn picture per frame.
#include <cstdint>
#include <functional>
#include <vector>

namespace kv::tools {

struct ClipSettings {
    int width = 16;            // the visible picture
    int height = 16;
    int picX = 0, picY = 0;    // its offset in the coded frame (the frame is padded to 16)
    int chroma = 420;          // 420, 422 or 444
    int fpsNumerator = 30, fpsDenominator = 1;
    int keyframeEvery = 8;     // a keyframe at least this often
    int quality = 63;          // 0..63
    std::uint32_t padding = 0xff00ff;  // RGB of the frame outside the picture
    // An Ogg Vorbis file whose pages are muxed in as the clip's sound track (optional).
    std::vector<std::uint8_t> vorbis;
};

// Draws frame `index` as RGB (0xRRGGBB) pixel by pixel, `width` x `height`.
using FramePainter = std::function<std::uint32_t(int index, int x, int y)>;

// `frames` pictures painted by `paint`. Empty on failure.
std::vector<std::uint8_t> encode_theora(const ClipSettings& settings, int frames, const FramePainter& paint);

// One solid colour per frame.
std::vector<std::uint8_t> encode_theora_colours(const ClipSettings& settings, const std::vector<std::uint32_t>& colours);

}  // namespace kv::tools
