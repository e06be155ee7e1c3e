// One libFuzzer target per decoder; KV_FUZZ_DECODER picks which (see CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/image/image.h"
#include "graphics/pixel/workers.h"

namespace {

enum Decoder { Bmp, Gif, Png, Jpeg, Webp, Kcg, CellStrip };

// Each input goes through the one decoder the build selects, and every result is thrown away,
// because the target only reports crashes and sanitizer findings.
void run(const std::uint8_t* data, std::size_t size) {
    // The enumerators' order sets the values that KV_FUZZ_DECODER is compared against, so
    // reordering them changes which decoder a given build runs.
    kv::image::Bytes bytes(data, size);
    kv::image::Picture picture;
    switch (KV_FUZZ_DECODER) {
        case Bmp: (void)kv::image::decode(bytes, 1, picture); break;
        case Png: (void)kv::image::decode(bytes, 2, picture); break;
        case Jpeg: (void)kv::image::decode(bytes, 3, picture); break;
        case Gif: {
            std::vector<kv::image::GifFrame> frames;
            (void)kv::image::decode(bytes, 4, picture, &frames);
            break;
        }
        case Kcg: {
            // Both paths: one after the other, and on two workers.
            static kv::pixel::WorkerPool pool;
            if (!pool.running()) pool.start(2);
            kv::pixel::WorkerPool single;
            (void)kv::image::decode_kcg(bytes, picture, single);
            (void)kv::image::decode_kcg(bytes, picture, pool);
            break;
        }
        case Webp: (void)kv::image::decode(bytes, 10, picture); break;
        case CellStrip: {
            kv::image::CellStrip strip;
            if (strip.load(std::vector<std::uint8_t>(data, data + size)).ok()) {
                // The loop runs i from -1 up to count() but never past 3, so an index below the
                // range is always tried. For example, with 2 cells it tries -1, 0, 1 and 2, and
                // the last of these is one past the end.
                for (int i = -1; i <= strip.count() && i < 4; ++i) (void)strip.show(i, picture);
            }
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    run(data, size);
    return 0;
}
