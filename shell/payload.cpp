/*
 * Finds data appended after the executable's own image and checks its 16-byte header. It returns
 * None when there is no such data, Damaged with a problem in plain words when the header cannot be
 * trusted, and Present with the pack offset and preview length otherwise.
 */
#include "shell/payload.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "base/elf.h"
#include "base/file_io.h"
#include "base/reader.h"

namespace kv {


PayloadResult detect_payload(const std::string& path) {
    PayloadResult res;
    std::uint64_t b = elf_image_length(path);
    // A length of 0 means no image length was found, and the result stays None.
    if (b == 0) return res;
    std::ifstream f(path, std::ios::binary);
    if (!f) return res;
    std::uint64_t size = file_size(f);
    // Only bytes past the image can hold a payload, so a file no longer than B has none.
    if (size <= b) return res;
    std::uint8_t magic[4];
    if (size - b < 4 || !read_at(f, b, magic, 4) || magic[0] != 'D' || magic[1] != 'I' || magic[2] != 'Z' ||
        magic[3] != 'E')
        return res;
    // This is set before the size checks, so a Damaged result still says where the appended data
    // begins.
    res.payload.build_length = b;
    std::uint8_t hdr[16];
    if (size - b < 16 || !read_at(f, b, hdr, 16)) {
        res.status = PayloadStatus::Damaged;
        res.problem = "the appended data header is truncated";
        return res;
    }
    Reader r(Bytes(hdr, 16));
    // The header holds the four magic bytes, then the pack offset, then the preview length; its
    // last four bytes are not read here.
    r.skip(4);
    res.payload.pack_offset = r.u32();
    res.payload.preview_length = r.u32();
    std::uint64_t rest = size - b;
    if (res.payload.pack_offset >= rest) {
        res.status = PayloadStatus::Damaged;
        res.problem = "the appended data points outside the file";
        return res;
    }
    // The preview follows the 16-byte header, so it may take at most rest - 16 bytes: with 100
    // bytes after B, a preview of 84 fits and one of 85 does not.
    if (res.payload.preview_length > rest - 16) {
        res.status = PayloadStatus::Damaged;
        res.problem = "the screensaver preview runs past the end of the file";
        return res;
    }
    res.payload.present = true;
    res.status = PayloadStatus::Present;
    return res;
}

}  // namespace kv
