// Cell-strip files: a header of little-endian words, then for each cell a colour
// JPEG and, with the alpha flag, an alpha JPEG, both scrambled with a 16-byte pattern.
#include <string>

#include "base/reader.h"
#include "base/sjis.h"
#include "base/writer.h"
#include "graphics/image/image.h"

namespace kv::image {

namespace {

// The XOR pattern. Byte i of an image is XORed with entry i mod 16, counted from that image's own
// start and not from the file's start.
constexpr std::uint8_t kPattern[16] = {0x4B, 0xA7, 0x1D, 0xE3, 0x68, 0x92, 0x05, 0xFC,
                                       0x37, 0xB1, 0x5E, 0x80, 0xD4, 0x2A, 0x79, 0xC6};

}  // namespace

void scramble_cell_image(std::span<std::uint8_t> bytes) {
    // i & 15 equals i mod 16, so byte 17 uses entry 1. XOR with the same entry twice restores the
    // byte, so load() and encode_cell_strip() share this one function.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= kPattern[i & 15];
}

// Header layout: 8 skipped bytes, then the count, the alpha flag, three values and 4 skipped
// bytes, 32 bytes in all. Three arrays of n words follow: offsets, colour lengths and alpha
// lengths. file_ and cells_ are cleared before any check, so a refused file leaves no cells.
// name_, values_ and alpha_ keep their old values then.
Status CellStrip::load(std::vector<std::uint8_t> file, std::string_view name) {
    const Status bad = Status::damaged(kErrCellStrip, "File Check Error.");
    file_.clear();
    cells_.clear();
    Reader r(file);
    r.skip(8);
    const std::uint32_t n = r.u32();
    const std::uint32_t alpha = r.u32();
    std::uint32_t values[3] = {r.u32(), r.u32(), r.u32()};
    r.skip(4);
    // Each cell takes 12 bytes of table, so n must be at most remaining / 12. Dividing avoids
    // overflowing n * 12. For example, with 100 bytes left, n may be 8 at most.
    if (!r.ok() || n == 0 || n > r.remaining() / 12) return bad;
    std::vector<Cell> cells(n);
    for (Cell& c : cells) c.offset = r.u32();
    for (Cell& c : cells) c.colourLength = r.u32();
    for (Cell& c : cells) {
        const std::uint32_t length = r.u32();
        // The alpha array is read even without the flag, which keeps the table at 12 bytes per
        // cell. Its lengths count as 0 then.
        c.alphaLength = alpha == 1 ? length : 0;
    }
    if (!r.ok()) return bad;
    for (const Cell& c : cells) {
        // The checks subtract instead of add, so offset + length cannot wrap. Example: with offset
        // 90 and colour 8 in a 100-byte file, at most 2 alpha bytes are allowed.
        if (c.offset > file.size() || c.colourLength > file.size() - c.offset ||
            c.alphaLength > file.size() - c.offset - c.colourLength) {
            return bad;
        }
    }
    // Unscrambling happens in place, and only after every cell has passed the bounds check, so
    // each span lies inside the buffer.
    for (const Cell& c : cells) {
        scramble_cell_image(std::span(file.data() + c.offset, c.colourLength));
        scramble_cell_image(std::span(file.data() + c.offset + c.colourLength, c.alphaLength));
    }
    file_ = std::move(file);
    name_ = name;
    cells_ = std::move(cells);
    for (int i = 0; i < 3; ++i) values_[i] = values[i];
    // Only the flag value 1 turns alpha on. Any other value means no alpha, as in the length loop.
    alpha_ = alpha == 1;
    return {};
}

Status CellStrip::show(int index, Picture& out) const {
    if (cells_.empty()) return Status::damaged(kErrCellStrip, "no cells are loaded");
    // Out-of-range indices clamp. Index -3 shows cell 0, and with 5 cells index 9 shows cell 4.
    if (index < 0) index = 0;
    if (index >= count()) index = count() - 1;
    const Cell& c = cells_[static_cast<std::size_t>(index)];
    // A cell that does not decode is damage of the strip file, named with the file and the cell.
    const std::string where = (name_.empty() ? std::string() : sjis::to_utf8(name_) + ": ") + "cell " + std::to_string(index);
    Status s = decode_jpeg(Bytes(file_.data() + c.offset, c.colourLength), out);
    // Buffer errors pass through unchanged. Any other failure becomes strip damage named with the
    // file and the cell.
    if (s.code == kErrBuffer) return s;
    if (!s.ok()) return Status::damaged(kErrCellStrip, where + ": the colour image is damaged");
    if (alpha_) {
        Picture mask;
        s = decode_jpeg(Bytes(file_.data() + c.offset + c.colourLength, c.alphaLength), mask);
        if (s.code == kErrBuffer) return s;
        if (!s.ok()) return Status::damaged(kErrCellStrip, where + ": the alpha image is damaged");
        if (mask.width() != out.width() || mask.height() != out.height())
            return Status::damaged(kErrCellStrip, where + ": the alpha image does not have the colour image's size");
        for (int y = 0; y < out.height(); ++y) {
            std::uint8_t* d = out.row(y);
            const std::uint8_t* m = mask.row(y);
            // The mask's B byte becomes the picture's alpha. Both pictures have the same width, so
            // the same offset x * 4 is valid in each.
            for (int x = 0; x < out.width(); ++x) d[x * 4 + 3] = m[x * 4];
        }
        out.set_has_alpha(true);
    }
    // Pixels with alpha 0 take the transparent colour, as decode() gives them for other files.
    apply_transparent_colour(out);
    return {};
}

bool encode_cell_strip(std::span<const Picture> cells, bool with_alpha, const std::uint32_t (&values)[3], int quality,
                       std::vector<std::uint8_t>& out) {
    out.clear();
    if (cells.empty()) return false;
    // Each cell's colour JPEG and, with alpha, a grey JPEG of its alpha bytes.
    std::vector<std::vector<std::uint8_t>> colour(cells.size()), alpha(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i].empty() || !encode(cells[i], SaveFormat::Jpeg, quality, colour[i]).ok()) return false;
        if (!with_alpha) continue;
        Picture mask;
        if (!mask.allocate(cells[i].width(), cells[i].height()).ok()) return false;
        for (int y = 0; y < mask.height(); ++y) {
            const std::uint8_t* from = cells[i].row(y);
            std::uint8_t* to = mask.row(y);
            for (int x = 0; x < mask.width(); ++x) {
                const std::uint8_t a = from[x * 4 + 3];
                // The alpha byte goes into B, G and R, so the grey JPEG carries it in every
                // channel. show() reads it back from B.
                to[x * 4] = to[x * 4 + 1] = to[x * 4 + 2] = a;
                to[x * 4 + 3] = 0xFF;
            }
        }
        if (!encode(mask, SaveFormat::Jpeg, quality, alpha[i]).ok()) return false;
    }
    const auto n = static_cast<std::uint32_t>(cells.size());
    Writer w;
    // The header words follow the order that load() reads them: two zero words, count, alpha flag
    // 1 or 0, the three values and a zero word.
    for (std::uint32_t word : {0u, 0u, n, with_alpha ? 1u : 0u, values[0], values[1], values[2], 0u}) w.u32(word);
    // Data starts after the 32-byte header and 12 table bytes per cell. With 2 cells, the first
    // offset is 56 and the second is 56 plus cell 0's colour and alpha sizes.
    std::uint64_t offset = 32 + std::uint64_t{12} * n;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Offsets are summed in 64 bits and checked against the 32-bit range before each one is
        // written.
        if (offset > 0xFFFFFFFFu) return false;
        w.u32(static_cast<std::uint32_t>(offset));
        offset += colour[i].size() + alpha[i].size();
    }
    for (const auto& c : colour) w.u32(static_cast<std::uint32_t>(c.size()));
    // Without alpha, each alpha vector is empty, so its length word is 0 and no bytes follow.
    for (const auto& a : alpha) w.u32(static_cast<std::uint32_t>(a.size()));
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Sizes were written before scrambling. XOR does not change a size.
        scramble_cell_image(colour[i]);
        scramble_cell_image(alpha[i]);
        w.bytes(colour[i]);
        w.bytes(alpha[i]);
    }
    out = w.take();
    return true;
}

}  // namespace kv::image
