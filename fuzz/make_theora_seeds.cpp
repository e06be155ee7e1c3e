// Writes the seed clips of the Theora fuzz target: make_theora_seeds DIR.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/theora_files.h"

int main(int argc, char** argv) {
    // Expects exactly one argument, the output directory; otherwise exits with 2.
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    // Writes the bytes to DIR/name in binary mode, replacing any file of that name.
    auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    kv::tools::ClipSettings settings;
    write("solid420.ogv", kv::tools::encode_theora_colours(settings, {0xff0000, 0x00ff00, 0x0000ff}));
    settings.width = 17;
    settings.height = 9;
    settings.picX = 3;
    settings.picY = 2;
    settings.chroma = 422;
    settings.keyframeEvery = 2;
    write("crop422.ogv", kv::tools::encode_theora(settings, 5, [](int f, int x, int y) {
              // x = 1, y = 0, f = 0 gives 31 * 0x010203 = 0x1F3E5D.
              return static_cast<std::uint32_t>((x * 31 + y * 17 + f * 5) & 255) * 0x010203u;
          }));
    // Back to defaults, so the crop, size and chroma 422 values do not carry into the third clip.
    settings = {};
    settings.chroma = 444;
    settings.quality = 20;
    write("pattern444.ogv", kv::tools::encode_theora(settings, 4, [](int f, int x, int y) {
              // White where (x ^ y) + f is a multiple of 3, e.g. x = 1, y = 2 in frame 0;
              // elsewhere 0x102030.
              return ((x ^ y) + f) % 3 == 0 ? 0xffffffu : 0x102030u;
          }));
    return 0;
}
