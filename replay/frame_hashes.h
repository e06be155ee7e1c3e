#pragma once
// Frame hash files (kavrin --frame-hashes FILE): one line per frame step with a 64-bit
// hash (XXH3) of window 0's picture, so that two runs can be compared frame by frame.
//   kavrin-frame-hashes 1
//   N WIDTHxHEIGHT HASH        HASH: 16 hexadecimal digits
// kavrin --compare-hashes A B names the first frame where two files differ.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::replay {

constexpr int kFrameHashVersion = 1;
constexpr std::string_view kFrameHashMagic = "kavrin-frame-hashes";

struct FrameHash {
    std::uint64_t frame = 0;
    int width = 0, height = 0;
    std::uint64_t hash = 0;
};

// The hash of a BGRA picture (rows of `width` pixels); alpha is not looked at, since the
// window shows the picture opaque.
std::uint64_t picture_hash(const std::uint32_t* bgra, int width, int height);
std::string frame_hash_header();
std::string frame_hash_line(const FrameHash& h);

// Reads a frame hash file's text; false with `error` naming the line.
bool parse_frame_hashes(std::string_view text, std::vector<FrameHash>& out, std::string& error);

// Compares two hash lists: 0 when they agree (`report` says how many frames), 1 when they
// differ (`report` names the first frame that differs, or where one list ends early).
int compare_frame_hashes(const std::vector<FrameHash>& a, const std::vector<FrameHash>& b, std::string& report);

}  // namespace kv::replay
