#pragma once
// The file type codes of the file service, shared with the image decoders, which
// know nothing else of it.
#include <cstdint>

namespace kv {

// File type codes, from the end of a loose file's name; pack entries and cache
// slots carry their own.
enum FileType : std::uint8_t {
    kFileOther = 0,
    kFileBmp = 1,
    kFilePng = 2,
    kFileJpg = 3,
    kFileGif = 4,
    kFileWav = 5,
    kFileOgg = 6,
    kFilePsd = 7,
    kFileKcg = 8,
    kFilePsb = 9,
    kFileWebp = 10,
};

}  // namespace kv
