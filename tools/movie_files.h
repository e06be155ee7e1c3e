#pragma once
// Movie files made in memory through FFmpeg's encoders and muxers, for the tests of the
// window movie player: one solid colour per picture, and optionally a sine tone.
#include <cstdint>
#include <string>
#include <vector>

namespace kv::tools {

struct MovieSettings {
    std::string container = "mpeg";   // an FFmpeg muxer: "mpeg" (MPEG-1 system), "vob" (MPEG-2 program), "asf", "mp4"...
    std::string codec = "mpeg1video"; // an FFmpeg video encoder: mpeg1video, mpeg2video, mpeg4, wmv2, libtheora...
    int width = 32, height = 32;      // even sizes
    int fps = 30;
    int toneHz = 0;                   // above 0: an MP2 sound track of that tone (44.1 kHz stereo)
    int toneLevel = 16000;            // its peak
};

// One picture per colour (0xRRGGBB). Empty on failure.
std::vector<std::uint8_t> encode_movie_colours(const MovieSettings& settings, const std::vector<std::uint32_t>& colours);

}  // namespace kv::tools
