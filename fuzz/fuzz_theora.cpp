// libFuzzer target of the Theora module: open the clip, decode every picture forward,
// then some backward, into a sink that checks every row it hands out is in bounds.
// Seeds: small clips written by make_theora_seeds (scripts/test runs it first).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "video/theora_clip.h"

namespace {

struct CheckedSink : kv::video::PictureSink {
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0;
    bool resize(int w, int h) override {
        if (w <= 0 || h <= 0 || w > kv::video::kMaxPictureSide || h > kv::video::kMaxPictureSide) __builtin_trap();
        width = w;
        height = h;
        pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
        return true;
    }
    std::uint8_t* row(int index) override {
        if (index < 0 || index >= height) __builtin_trap();
        return pixels.data() + static_cast<std::size_t>(index) * static_cast<std::size_t>(width) * 4;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::video::TheoraClip clip;
    if (clip.open(data, size) != kv::video::ClipStatus::Ok) return 0;
    CheckedSink sink;
    const std::int64_t count = clip.picture_count();
    for (std::int64_t n = 0; n < count && n < 64; ++n) (void)clip.decode(n, sink);
    for (std::int64_t n = count - 1; n >= 0 && n >= count - 8; n -= 3) (void)clip.decode(n, sink);
    return 0;
}
