/*
 * Hashes window pictures with streaming XXH3, and reads, writes and compares frame hash files.
 * picture_hash feeds in the size first and then the pixels with alpha forced on. The header and
 * line writers produce exactly what parse_frame_hashes accepts. The parser insists on a matching
 * header and on strictly increasing frames. That ordering lets compare_frame_hashes walk two lists
 * index by index.
 */
#include "replay/frame_hashes.h"

// The state on the stack: xxhash declares its layout only for static linking.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace kv::replay {

std::uint64_t picture_hash(const std::uint32_t* bgra, int width, int height) {
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    // Hashing the size first makes pictures of the same pixels but different shape differ, for
    // example 2x1 against 1x2.
    const std::uint32_t size[2] = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    XXH3_64bits_update(&state, size, sizeof size);
    // A null or empty picture hashes to its size alone.
    if (bgra != nullptr && width > 0 && height > 0) {
        // Row by row with alpha set, in pieces of a small buffer.
        std::uint32_t piece[256];
        for (int y = 0; y < height; ++y) {
            // The offset is computed in size_t so that width * height cannot overflow int on large
            // pictures.
            const std::uint32_t* row = bgra + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            for (int x = 0; x < width;) {
                const int n = std::min(width - x, 256);
                // Forcing alpha to 0xFF makes 0x00112233 and 0x80112233 hash alike.
                for (int i = 0; i < n; ++i) piece[i] = row[x + i] | 0xFF000000u;
                XXH3_64bits_update(&state, piece, static_cast<std::size_t>(n) * 4);
                x += n;
            }
        }
    }
    return XXH3_64bits_digest(&state);
}

std::string frame_hash_header() { return std::string(kFrameHashMagic) + " " + std::to_string(kFrameHashVersion); }

std::string frame_hash_line(const FrameHash& h) {
    char buf[96];
    // The hash is zero-padded to 16 hex digits, which the parser requires, as in "120 640x480
    // 00000000deadbeef".
    std::snprintf(buf, sizeof buf, "%llu %dx%d %016llx", static_cast<unsigned long long>(h.frame), h.width, h.height,
                  static_cast<unsigned long long>(h.hash));
    return buf;
}

namespace {

template <class T>
bool number(std::string_view w, T& out, int base = 10) {
    if (w.empty()) return false;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), out, base);
    return ec == std::errc{} && end == w.data() + w.size();
}

// Splits on spaces and tabs; runs of blanks never produce empty words.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> w;
    std::size_t pos = line.find_first_not_of(" \t");
    while (pos != std::string_view::npos) {
        std::size_t end = line.find_first_of(" \t", pos);
        if (end == std::string_view::npos) end = line.size();
        w.push_back(line.substr(pos, end - pos));
        pos = line.find_first_not_of(" \t", end);
    }
    return w;
}

}  // namespace

bool parse_frame_hashes(std::string_view text, std::vector<FrameHash>& out, std::string& error) {
    out.clear();
    int line_no = 0;
    bool header_seen = false;
    while (!text.empty()) {
        ++line_no;
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline is still read, and the loop ends once the text is used up.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // Drops the CR of CRLF line ends, so files edited on Windows read the same.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(line_no) + ": " + why;
            return false;
        };
        const std::vector<std::string_view> w = words_of(line);
        if (!header_seen) {
            int version = 0;
            // The header must be exactly the magic word and a version. A blank line before it
            // fails, because blank lines are skipped only after the header.
            if (w.size() != 2 || w[0] != kFrameHashMagic || !number(w[1], version))
                return fail("not a frame hash file (the first line must be '" + frame_hash_header() + "')");
            if (version != kFrameHashVersion)
                return fail("frame hashes of version " + std::to_string(version) +
                            ", which this engine does not read (it reads version " + std::to_string(kFrameHashVersion) + ")");
            header_seen = true;
            continue;
        }
        // Blank lines and lines whose first word starts with '#' are skipped.
        if (w.empty() || w[0].front() == '#') continue;
        FrameHash h;
        // The split point is looked for only when there are exactly three words; "640x480" splits
        // at its first 'x'.
        const std::size_t x = w.size() == 3 ? w[1].find('x') : std::string_view::npos;
        if (x == std::string_view::npos || !number(w[0], h.frame) || !number(w[1].substr(0, x), h.width) ||
            !number(w[1].substr(x + 1), h.height) || w[2].size() != 16 || !number(w[2], h.hash, 16) || h.width < 0 ||
            h.height < 0)
            return fail("expected FRAME WIDTHxHEIGHT HASH");
        // Frames must strictly increase, so a repeated frame fails too; compare_frame_hashes
        // relies on this order.
        if (!out.empty() && h.frame <= out.back().frame) return fail("the frames must go up");
        out.push_back(h);
    }
    if (!header_seen) {
        error = "an empty file, not a frame hash file";
        return false;
    }
    return true;
}

// Both lists are strictly increasing and agree up to index i. So when the frames first differ, the
// smaller one cannot appear later in the other list, and it is reported as missing there. With a =
// 1,2,3 and b = 1,3, index 1 reports frame 2.
int compare_frame_hashes(const std::vector<FrameHash>& a, const std::vector<FrameHash>& b, std::string& report) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const FrameHash& x = a[i];
        const FrameHash& y = b[i];
        if (x.frame != y.frame) {
            report = "frame " + std::to_string(std::min(x.frame, y.frame)) + " is in only one of the files";
            return 1;
        }
        if (x.width != y.width || x.height != y.height || x.hash != y.hash) {
            report = "frame " + std::to_string(x.frame) + " differs: " + frame_hash_line(x) + " against " + frame_hash_line(y);
            return 1;
        }
    }
    if (a.size() != b.size()) {
        const bool first_longer = a.size() > b.size();
        // Index n is the first frame past the end of the shorter list.
        const FrameHash& extra = first_longer ? a[n] : b[n];
        report = "frame " + std::to_string(extra.frame) + " is only in the " + (first_longer ? "first" : "second") +
                 " file (the other ends after " + std::to_string(n) + " frames)";
        return 1;
    }
    report = "the " + std::to_string(n) + " frames agree";
    return 0;
}

}  // namespace kv::replay
