// The engine's own image container: a 56-byte header and the BGRA buffer in two
// parts that decode independently, on two workers at once.
#include <webp/decode.h>

#include <cstring>

#include "base/compression.h"
#include "base/reader.h"
#include "graphics/image/codecs.h"
#include "graphics/pixel/workers.h"

namespace kv::image {

namespace {

constexpr std::size_t kHeader = 56;

struct KcgPart {
    const std::uint8_t* stored = nullptr;
    std::size_t storedSize = 0;
    std::uint8_t* target = nullptr;
    std::size_t size = 0;  // decoded
    bool ok = false;
};

// Decodes one part of the container into its target. For every method the decoded length must come
// out at exactly size bytes, so a short or long stream fails rather than leaving rows unwritten.
bool decode_part(std::uint32_t method, KcgPart& part) {
    // An empty part, such as the second half of a one-row image, is valid only when nothing is
    // stored for it.
    if (part.size == 0) return part.storedSize == 0;
    switch (method) {
        case 0:
            // Method 0 stores raw rows, so the stored and decoded sizes must match.
            if (part.storedSize != part.size) return false;
            std::memcpy(part.target, part.stored, part.size);
            return true;
        case 1: {
            // len goes in as the room in target and comes back as the bytes written.
            std::size_t len = part.size;
            return compression::zlib_uncompress(part.target, len, part.stored, part.storedSize) == compression::kOk &&
                   len == part.size;
        }
        case 2: {
            std::size_t len = 0;
            // The length the stream declares is checked against size before anything is written.
            if (compression::fast_uncompressed_length(part.stored, part.storedSize, len) != 0 || len != part.size)
                return false;
            return compression::fast_uncompress(part.stored, part.storedSize, part.target, len) == 0 &&
                   len == part.size;
        }
        case 3: {
            int w = 0, h = 0;
            if (!WebPGetInfo(part.stored, part.storedSize, &w, &h)) return false;
            // The WebP image must hold exactly this part's bytes: 640 wide by 240 rows is
            // 640*240*4 = 614400. It is decoded with rows of w*4 bytes.
            if (static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4 != part.size) return false;
            return WebPDecodeBGRAInto(part.stored, part.storedSize, part.target, part.size, w * 4) != nullptr;
        }
        default: return false;
    }
}

}  // namespace

Status decode_kcg(Bytes data, Picture& out) { return decode_kcg(data, out, pixel::workers()); }

Status decode_kcg(Bytes data, Picture& out, pixel::WorkerPool& pool) {
    const Status check = Status::damaged(kErrKcg, "File Check Error.");
    Reader r(data);
    Bytes magic = r.bytes(4);
    // The header fields read below end exactly at byte 56 (4+4+4+4+4+12+4+4+8+4+4), at the offsets
    // encode_kcg writes.
    if (!r.ok() || std::memcmp(magic.data(), "KCG\0", 4) != 0) return check;
    const std::uint32_t width = r.u32();
    const std::uint32_t height = r.u32();
    r.skip(4);
    const std::uint32_t method = r.u32();
    r.skip(12);
    const std::uint32_t size1 = r.u32();
    const std::uint32_t stored1 = r.u32();
    r.skip(8);
    const std::uint32_t size2 = r.u32();
    const std::uint32_t stored2 = r.u32();
    if (!r.ok()) return check;
    if (width > kMaxSide || height > kMaxSide) return Status::error(kErrTooLarge);
    if (width == 0 || height == 0 || method > 3) return check;
    const std::size_t total = std::size_t{width} * height * 4;
    // The two parts together must make the whole BGRA image; for example, 800x600 gives 1920000
    // bytes.
    if (std::size_t{size1} + size2 != total) return check;
    // Both stored parts must fit in the bytes after the header, and any bytes past them are
    // ignored.
    if (std::size_t{stored1} + stored2 > data.size() - kHeader) return check;

    Status s = out.allocate(static_cast<int>(width), static_cast<int>(height), false);
    if (!s.ok()) return s;
    // A KCG picture is always treated as having alpha.
    out.set_has_alpha(true);
    KcgPart parts[2];
    parts[0] = {data.data() + kHeader, stored1, out.pixels(), size1, false};
    // The second part's stored bytes start right after the first's, and it decodes into the pixels
    // that follow the first size1 bytes.
    parts[1] = {data.data() + kHeader + stored1, stored2, out.pixels() + size1, size2, false};

    if (pool.size() > 1) {
        // One row per worker: workers 0 and 1 take the parts, the others have nothing to do.
        auto job = [&](int, int, int worker) {
            if (worker < 2) parts[worker].ok = decode_part(method, parts[worker]);
        };
        pool.run_bands(pool.size(), job);
    } else {
        parts[0].ok = decode_part(method, parts[0]);
        // On a single worker, the second part is decoded only if the first succeeded, so a failure
        // in part 1 is the one reported below.
        parts[1].ok = parts[0].ok && decode_part(method, parts[1]);
    }
    if (!parts[0].ok) return Status::damaged(kErrKcg, "Uncompress Status Error 1.");
    if (!parts[1].ok) return Status::damaged(kErrKcg, "Uncompress Status Error 2.");
    return {};
}

bool encode_kcg(const Picture& p, KcgMethod method, std::vector<std::uint8_t>& out) {
    // The first part takes the extra row of an odd height: 5 rows split as 3 and 2, and 1 row
    // splits as 1 and 0.
    const int firstRows = (p.height() + 1) / 2;
    const std::size_t stride = p.stride();
    const std::size_t size1 = stride * static_cast<std::size_t>(firstRows);
    const std::size_t size2 = stride * static_cast<std::size_t>(p.height() - firstRows);
    std::vector<std::uint8_t> stored[2];
    const std::uint8_t* src[2] = {p.pixels(), p.pixels() + size1};
    const std::size_t sizes[2] = {size1, size2};
    const int rows[2] = {firstRows, p.height() - firstRows};
    for (int i = 0; i < 2; ++i) {
        std::vector<std::uint8_t>& o = stored[i];
        // An empty part stays an empty stored block, with 0 recorded for both of its sizes.
        if (sizes[i] == 0) continue;
        switch (method) {
            case KcgMethod::Stored: o.assign(src[i], src[i] + sizes[i]); break;
            case KcgMethod::Zlib: {
                std::size_t len = compression::zlib_bound(sizes[i]);
                o.resize(len);
                // Level 9 is the strongest zlib compression. len comes back as the compressed
                // size, which then trims the bound-sized buffer.
                if (compression::zlib_compress(o.data(), len, src[i], sizes[i], 9) != 0) return false;
                o.resize(len);
                break;
            }
            case KcgMethod::Fast: {
                std::size_t len = compression::fast_compressed_length(sizes[i]);
                o.resize(len);
                if (compression::fast_compress(src[i], sizes[i], o.data(), len) != 0) return false;
                o.resize(len);
                break;
            }
            case KcgMethod::Webp:
                if (!encode_webp_lossless_rows(src[i], p.width(), rows[i], o)) return false;
                break;
        }
    }
    // The header starts zeroed, so the fields encode_kcg does not set (bytes 12..15, 20..31 and
    // 40..47) are written as 0.
    out.assign(kHeader, 0);
    std::memcpy(out.data(), "KCG\0", 4);
    store_u32(out.data() + 4, static_cast<std::uint32_t>(p.width()));
    store_u32(out.data() + 8, static_cast<std::uint32_t>(p.height()));
    store_u32(out.data() + 16, static_cast<std::uint32_t>(method));
    store_u32(out.data() + 32, static_cast<std::uint32_t>(size1));
    store_u32(out.data() + 36, static_cast<std::uint32_t>(stored[0].size()));
    store_u32(out.data() + 48, static_cast<std::uint32_t>(size2));
    store_u32(out.data() + 52, static_cast<std::uint32_t>(stored[1].size()));
    // Part 1's stored bytes come first, then part 2's, matching where decode_kcg looks for them.
    for (const auto& s : stored) out.insert(out.end(), s.begin(), s.end());
    return true;
}

}  // namespace kv::image
