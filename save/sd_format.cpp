/*
 * Reads, checks and builds save files and their blocks. On reading, open_file takes the header and
 * offset table, block_at and find_block locate a block by offset or by DNO, walk_blocks follows
 * the blocks end to end from the first block offset, and the inflate, entry and decode functions
 * turn a payload into variable or layer images; verify_file runs all of them over a whole file. On
 * writing, VariableWriter and put_layer_header build the uncompressed images, the build_*_block
 * functions compress them behind an entry header, and new_file or merge_file lay the blocks out
 * after a header and offset table that are written last.
 */
#include "save/sd_format.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "base/compression.h"
#include "base/file_io.h"
#include "base/writer.h"

namespace kv::save {

// Gives the message text for each fault; the text after the switch covers a value outside the
// enumerators.
std::string_view fault_text(Fault f) {
    switch (f) {
        case Fault::None: return "no fault";
        case Fault::Signature: return "the signature is not KVSD";
        case Fault::Version: return "the version is not 480";
        case Fault::Missing: return "the file holds no block of this DNO";
        case Fault::Truncated: return "the file is shorter than its header and offset table";
        case Fault::TableCount: return "the offset table does not have 1024 entries";
        case Fault::EntryPastEnd: return "a block offset reaches past the end of the file";
        case Fault::PayloadPastEnd: return "a payload size reaches past the end of the file";
        case Fault::BadDno: return "a block has a DNO outside 1..1024";
        case Fault::BlockCount: return "the block count does not match the blocks in the file";
        case Fault::TableMismatch: return "an offset table entry does not point at a block of its DNO";
        case Fault::Decompress: return "compressed data does not decompress";
        case Fault::SizeMismatch: return "decompressed data does not have its stored size";
        case Fault::EntryLayout: return "an entry reaches past the end of its block";
        case Fault::BadType: return "a variable type outside 1..3";
        case Fault::BadDimensions: return "a dimension count outside 0..8";
        case Fault::TooLarge: return "variable data larger than 40,000,000 bytes";
        case Fault::DataLayout: return "variable data that does not fit its stated sizes";
        case Fault::ElementOverflow: return "a dimension product larger than any variable";
        case Fault::LayerData: return "layer data that is not a layer image";
    }
    return "unknown fault";
}

// ---- reading -------------------------------------------------------------------------

Fault open_file(Bytes data, FileView& out) {
    // The view is reset and given the data before any check, so on a fault its table is all zero
    // and blockCount is 0.
    out = FileView{};
    out.data = data;
    // Signature and version need only the first 8 bytes. A short file with a wrong signature
    // therefore reports Signature, while a short file with the right signature and version reports
    // Truncated.
    if (data.size() < 8) return Fault::Truncated;
    if (std::memcmp(data.data(), kSignature, 4) != 0) return Fault::Signature;
    if (load_u32(data.data() + 4) != kVersion) return Fault::Version;
    if (data.size() < kFirstBlockOffset) return Fault::Truncated;
    Reader r(data);
    r.skip(8);
    // blockCount is taken as it stands here; walk_blocks and verify_file are what hold it against
    // the blocks that are really present.
    out.blockCount = r.u32();
    // The stored entry count is checked before the table is read, so a table of another size is
    // never read as if it had the fixed size.
    if (r.u32() != kTableEntries) return Fault::TableCount;
    for (std::uint32_t& e : out.table) e = r.u32();
    return r.ok() ? Fault::None : Fault::Truncated;
}

Fault block_at(Bytes data, std::size_t offset, BlockView& out) {
    out = BlockView{};
    // The order of these tests matters: offset > data.size() is tested before data.size() -
    // offset, so the subtraction cannot wrap. For example, with a 100-byte file and offset 200,
    // the test stops at the second term.
    if (offset < kFirstBlockOffset || offset > data.size() || data.size() - offset < kBlockHeaderSize) {
        return Fault::EntryPastEnd;
    }
    Reader r(data);
    r.seek(offset);
    out.offset = offset;
    out.dno = r.u32();
    out.kind = r.u8();
    out.flag = r.u8();
    out.id = r.u16();
    out.payloadSize = r.u32();
    out.uncompressedSize = r.u32();
    // The payload must fit in the bytes left after the block header; a size that reaches past the
    // end is reported before any view of it is taken.
    if (!r.has(out.payloadSize)) return Fault::PayloadPastEnd;
    out.payload = r.bytes(out.payloadSize);
    return r.ok() ? Fault::None : Fault::PayloadPastEnd;
}

// The table is indexed by DNO - 1 because DNOs start at kFirstDno, and an offset of 0 means the
// file has no block for that DNO. The DNO inside the block found is not compared with the one
// asked for; verify_file does that comparison.
Fault find_block(const FileView& file, std::uint32_t dno, BlockView& out) {
    if (dno < kFirstDno || dno > kLastDno) return Fault::BadDno;
    const std::uint32_t offset = file.table[dno - 1];
    if (offset == 0) return Fault::Missing;
    return block_at(file.data, offset, out);
}

// Blocks are laid out back to back, each starting where the previous one ends (offset plus
// size()). The walk stops at the first fault and does not look at bytes after the last counted
// block; verify_file checks those.
Fault walk_blocks(const FileView& file, std::vector<BlockView>& out) {
    out.clear();
    std::size_t at = kFirstBlockOffset;
    for (std::uint32_t i = 0; i < file.blockCount; ++i) {
        BlockView b;
        if (Fault f = block_at(file.data, at, b); f != Fault::None) return f;
        if (b.dno < kFirstDno || b.dno > kLastDno) return Fault::BadDno;
        out.push_back(b);
        at += b.size();
    }
    return Fault::None;
}

// The length stated in the compressed data is read and compared with the expected size before any
// output buffer is allocated.
Fault inflate_fast(Bytes in, std::uint32_t size, std::vector<std::uint8_t>& out) {
    out.clear();
    std::size_t stated = 0;
    if (compression::fast_uncompressed_length(in.data(), in.size(), stated) != 0) return Fault::Decompress;
    if (stated != size) return Fault::SizeMismatch;
    // The fast format expands at most 64 bytes from a 2-byte copy: a larger claim is damage,
    // found before anything is allocated for it.
    if (size / 32 > in.size()) return Fault::Decompress;
    // A failed allocation is reported as TooLarge, not as damage.
    if (!checked_resize(out, size)) return Fault::TooLarge;
    std::size_t got = size;
    // got goes in as the buffer capacity and comes back as the number of bytes written, so a short
    // result is caught on the next line.
    if (compression::fast_uncompress(in.data(), in.size(), out.data(), got) != 0) return Fault::Decompress;
    if (got != size) return Fault::SizeMismatch;
    return Fault::None;
}

// The inflater is given the expected size as a limit. Output that would grow past it comes back as
// kBufError, and output that stops short is caught by the size comparison below.
Fault inflate_zlib(Bytes in, std::uint32_t size, std::vector<std::uint8_t>& out) {
    int rc = compression::zlib_inflate_limited(in.data(), in.size(), size, out);
    if (rc == compression::kBufError) return Fault::SizeMismatch;  // more than stated
    if (rc == compression::kMemError) return Fault::TooLarge;
    if (rc != compression::kOk) return Fault::Decompress;
    if (out.size() != size) return Fault::SizeMismatch;
    return Fault::None;
}

Fault block_data(const BlockView& block, std::vector<std::uint8_t>& out) {
    // Layer blocks use the compressor chosen by kFastLayerData and every other kind uses
    // kFastVariableData; the build functions make the same choices when writing.
    const bool fast = block.kind == static_cast<std::uint8_t>(Kind::Layer) ? kFastLayerData : kFastVariableData;
    return fast ? inflate_fast(block.payload, block.uncompressedSize, out)
                : inflate_zlib(block.payload, block.uncompressedSize, out);
}

// A group payload is a run of entry headers, each followed by its compressed data, and the loop
// must use up the payload exactly. The uncompressed total adds each entry's header size to its
// data size, as build_group_block does. For example, two images of 100 and 50 bytes must give 2 ×
// kEntryHeaderSize + 150. An empty payload yields no entries and needs a stored size of 0.
Fault group_entries(const BlockView& block, std::vector<GroupEntry>& out) {
    out.clear();
    Reader r(block.payload);
    std::uint64_t total = 0;
    while (r.remaining() > 0) {
        if (!r.has(kEntryHeaderSize)) return Fault::EntryLayout;
        GroupEntry e;
        r.u8();  // kind byte of the entry, 0
        r.u8();  // 1
        e.id = r.u16();
        std::uint32_t compressed = r.u32();
        e.uncompressedSize = r.u32();
        if (!r.has(compressed)) return Fault::EntryLayout;
        e.compressed = r.bytes(compressed);
        // The sum is kept in 64 bits so that many entries near the 32-bit limit cannot wrap it
        // before the comparison.
        total += kEntryHeaderSize + std::uint64_t{e.uncompressedSize};
        out.push_back(e);
    }
    if (total != block.uncompressedSize) return Fault::SizeMismatch;
    return Fault::None;
}

// The value is read through memcpy because dataOffset + i*8 need not be aligned. i must be below
// elementCount; decode_variable has checked that elementCount × 8 bytes follow dataOffset.
std::int64_t VariableImage::integer(std::uint64_t i) const {
    std::int64_t v;
    std::memcpy(&v, raw.data() + dataOffset + i * 8, 8);
    return v;
}
double VariableImage::real(std::uint64_t i) const {
    double v;
    std::memcpy(&v, raw.data() + dataOffset + i * 8, 8);
    return v;
}
// The view points into raw, so it stays valid only while the image and its raw bytes are
// unchanged. i must be below texts.size().
std::string_view VariableImage::text(std::uint64_t i) const {
    const Text& t = texts[i];
    return {reinterpret_cast<const char*>(raw.data() + t.offset), t.length};
}

// The layout is type, dimension count, that many dimensions, data size, then the data. Each group
// of reads is followed by an ok() check, so a short image reports DataLayout instead of being
// judged on values never read.
Fault decode_variable(std::vector<std::uint8_t> raw, VariableImage& image) {
    image = VariableImage{};
    image.raw = std::move(raw);
    Reader r(image.raw);
    image.type = r.u32();
    if (!r.ok()) return Fault::DataLayout;
    if (image.type < 1 || image.type > 3) return Fault::BadType;
    image.dimensionCount = r.u32();
    if (!r.ok()) return Fault::DataLayout;
    if (image.dimensionCount > static_cast<std::uint32_t>(kMaxStoredDimensions)) return Fault::BadDimensions;
    std::uint64_t count = 1;
    bool overflow = false;
    for (std::uint32_t i = 0; i < image.dimensionCount; ++i) {
        image.dimensions[i] = r.u32();
        count *= image.dimensions[i];
        // After an overflow, the flag decides the result and count does not. A later zero
        // dimension can then set count to 0, but it cannot clear the fault.
        if (count > kMaxVariableDataSize) overflow = true, count = kMaxVariableDataSize + 1;  // no overflow past here
    }
    image.dataSize = r.u32();
    if (!r.ok()) return Fault::DataLayout;
    // An oversized data size is reported before an element overflow when both apply.
    if (image.dataSize > kMaxVariableDataSize) return Fault::TooLarge;
    if (overflow) return Fault::ElementOverflow;
    image.elementCount = count;
    image.dataOffset = r.pos();
    // The stated data size must cover exactly the bytes left, with no slack before or after.
    if (r.remaining() != image.dataSize) return Fault::DataLayout;
    if (image.type != 3) {
        // Integers and reals take 8 bytes each. For example, dimensions {3, 4} give 12 elements
        // and need a data size of 96. Because count is at most kMaxVariableDataSize, count × 8
        // cannot overflow.
        if (count * 8 != image.dataSize) return Fault::DataLayout;
        return Fault::None;
    }
    // Every text element takes at least its 4-byte length, so count is bounded by the data.
    if (count * 4 > image.dataSize) return Fault::DataLayout;
    image.texts.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t length = r.u32();
        if (!r.has(length)) return Fault::DataLayout;
        image.texts.push_back({r.pos(), length});
        // A text longer than kMaxTextLength is only flagged, not refused; acting on the flag is
        // left to the caller.
        if (length > kMaxTextLength) image.longText = true;
        r.skip(length);
    }
    // Each text must end exactly where the data ends, so trailing bytes after the last element are
    // damage.
    if (!r.ok() || r.remaining() != 0) return Fault::DataLayout;
    return Fault::None;
}

// A layer image is a magic word, a pixel byte count, a fixed-size header, then the pixels. The
// width is read at kLayerWidthAt within that header, and the height from the four bytes after it.
Fault decode_layer(Bytes data, LayerImage& image) {
    image = LayerImage{};
    Reader r(data);
    if (r.u32() != kLayerMagic || !r.ok()) return Fault::LayerData;
    std::uint32_t pixel_bytes = r.u32();
    // A separate reader over the header keeps width and height reads inside the header, while the
    // main reader skips the header as a whole.
    Reader header = r.sub(r.pos(), kLayerHeaderSize);
    if (!header.ok()) return Fault::LayerData;
    header.seek(kLayerWidthAt);
    image.width = header.i32();
    image.height = header.i32();
    r.skip(kLayerHeaderSize);
    if (!r.ok() || image.width <= 0 || image.height <= 0) return Fault::LayerData;
    // Width and height are positive at this point, so the unsigned casts keep their values, and
    // the product is taken in 64 bits. For example, 16 × 8 gives 512 bytes, which must match both
    // the stated count and the bytes left.
    const std::uint64_t want = std::uint64_t{static_cast<std::uint32_t>(image.width)} *
                               static_cast<std::uint32_t>(image.height) * 4;
    if (want != pixel_bytes || r.remaining() != want) return Fault::LayerData;
    image.pixels = r.bytes(pixel_bytes);
    return Fault::None;
}

// The payload holds one record per memory save: an uncompressed length and a compressed size, then
// the compressed bytes only when the length is not 0. An empty slot therefore takes just its 8
// bytes. The lengths are summed the way build_pack_block sums them, so with a single 300-byte save
// the total is 8 per slot plus 300.
Fault pack_entries(const BlockView& block, std::vector<PackEntry>& out) {
    out.clear();
    Reader r(block.payload);
    std::uint64_t lengths = 0;
    for (int i = 0; i < kMemorySaves; ++i) {
        PackEntry e;
        e.length = r.u32();
        std::uint32_t compressed = r.u32();
        if (!r.ok()) return Fault::EntryLayout;
        if (e.length != 0) {
            if (!r.has(compressed)) return Fault::EntryLayout;
            e.compressed = r.bytes(compressed);
        }
        lengths += 8 + std::uint64_t{e.length};
        out.push_back(e);
    }
    if (r.remaining() != 0) return Fault::EntryLayout;
    if (lengths != block.uncompressedSize) return Fault::SizeMismatch;
    return Fault::None;
}

// dno reports which block was being checked when a fault arose. It is 0 when there is no fault, or
// when the fault comes before any block is identified.
Fault verify_file(Bytes data, std::uint32_t& dno) {
    dno = 0;
    FileView file;
    if (Fault f = open_file(data, file); f != Fault::None) return f;
    std::vector<BlockView> blocks;
    if (Fault f = walk_blocks(file, blocks); f != Fault::None) return f;
    // The last counted block must end exactly at the end of the file. A file with no blocks must
    // be exactly header plus table.
    if (blocks.empty() ? data.size() != kFirstBlockOffset
                       : blocks.back().offset + blocks.back().size() != data.size()) {
        return Fault::BlockCount;
    }
    std::uint32_t seen[kTableEntries + 1]{};
    for (const BlockView& b : blocks) {
        dno = b.dno;
        // Each block must be the one its DNO's table entry points at. With two blocks of one DNO,
        // at most one can match, so the other is reported.
        if (file.table[b.dno - 1] != b.offset) return Fault::TableMismatch;
        seen[b.dno] = 1;
        std::vector<std::uint8_t> raw;
        if (b.dno == kPackDno) {
            std::vector<PackEntry> entries;
            if (Fault f = pack_entries(b, entries); f != Fault::None) return f;
            for (const PackEntry& e : entries) {
                if (e.length == 0) continue;
                // The memory saves in the pack are only decompressed, not decoded. raw is reused
                // from one save to the next.
                Fault f = kFastMemoryPack ? inflate_fast(e.compressed, e.length, raw) : inflate_zlib(e.compressed, e.length, raw);
                if (f != Fault::None) return f;
            }
            continue;
        }
        if (b.kind == static_cast<std::uint8_t>(Kind::Group)) {
            std::vector<GroupEntry> entries;
            if (Fault f = group_entries(b, entries); f != Fault::None) return f;
            for (const GroupEntry& e : entries) {
                // Each entry is decompressed into raw and then moved into decode_variable.
                // inflate_fast clears raw first, so the moved-from vector can be reused safely.
                if (Fault f = inflate_fast(e.compressed, e.uncompressedSize, raw); f != Fault::None) return f;
                VariableImage v;
                if (Fault f = decode_variable(std::move(raw), v); f != Fault::None) return f;
            }
            continue;
        }
        // Any kind above Group is unknown to the reader.
        if (b.kind > static_cast<std::uint8_t>(Kind::Group)) return Fault::LayerData;
        if (Fault f = block_data(b, raw); f != Fault::None) return f;
        if (b.kind == static_cast<std::uint8_t>(Kind::Layer)) {
            LayerImage l;
            if (Fault f = decode_layer(raw, l); f != Fault::None) return f;
        } else {
            VariableImage v;
            if (Fault f = decode_variable(std::move(raw), v); f != Fault::None) return f;
        }
    }
    // A table entry that points where no block was walked is a fault as well, reported with that
    // entry's DNO.
    for (std::uint32_t d = kFirstDno; d <= kLastDno; ++d) {
        dno = d;
        if (file.table[d - 1] != 0 && seen[d] == 0) return Fault::TableMismatch;
    }
    dno = 0;
    return Fault::None;
}

// ---- writing -------------------------------------------------------------------------

void VariableWriter::begin(std::uint32_t type, const std::uint32_t* dims, std::uint32_t dim_count) {
    // Writes the header with a data size of 0; finish patches that size once the elements are
    // known. Any earlier contents are dropped.
    bytes.clear();
    Writer w;
    w.u32(type);
    w.u32(dim_count);
    for (std::uint32_t i = 0; i < dim_count; ++i) w.u32(dims[i]);
    w.u32(0);
    bytes = w.take();
}
void VariableWriter::integer(std::int64_t v) {
    std::uint8_t b[8];
    // Bytes are stored least significant first, whatever the host's byte order.
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
    bytes.insert(bytes.end(), b, b + 8);
}
void VariableWriter::real(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    // The real's bit pattern goes through integer, so it gets the same byte order.
    integer(static_cast<std::int64_t>(bits));
}
void VariableWriter::text(std::string_view s) {
    std::uint8_t b[4];
    // The length is stored as a 32-bit word before the characters, the form decode_variable reads.
    store_u32(b, static_cast<std::uint32_t>(s.size()));
    bytes.insert(bytes.end(), b, b + 4);
    bytes.insert(bytes.end(), s.begin(), s.end());
}
bool VariableWriter::finish() {
    // The data size is the last word before the elements: type, count, dims, size.
    const std::uint32_t dim_count = load_u32(bytes.data() + 4);
    // at is the offset of the data-size word. For example, with 2 dimensions and 12 integers, at
    // is 16 and the image is 116 bytes, so size = 116 − 16 − 4 = 96. begin must have been called
    // first.
    const std::size_t at = 8 + 4 * std::size_t{dim_count};
    const std::size_t size = bytes.size() - at - 4;
    // On refusal the size word is left at 0.
    if (size > kMaxVariableDataSize) return false;
    store_u32(bytes.data() + at, static_cast<std::uint32_t>(size));
    return true;
}

void put_layer_header(std::vector<std::uint8_t>& out, std::int32_t width, std::int32_t height) {
    // The buffer is zero-filled, so header fields not set below are written as 0. The layout
    // matches what decode_layer reads: magic, pixel count, then the header with width and height
    // at their offsets.
    std::uint8_t head[8 + kLayerHeaderSize]{};
    const std::uint64_t pixel_bytes = std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height) * 4;
    store_u32(head, kLayerMagic);
    store_u32(head + 4, static_cast<std::uint32_t>(pixel_bytes));
    store_u32(head + 8 + kLayerWidthAt, static_cast<std::uint32_t>(width));
    store_u32(head + 8 + kLayerHeightAt, static_cast<std::uint32_t>(height));
    out.insert(out.end(), head, head + sizeof head);
}

namespace {

void put_entry_header(std::uint8_t* p, Kind kind, std::uint16_t id, std::uint32_t compressed, std::uint32_t size) {
    p[0] = static_cast<std::uint8_t>(kind);
    // The second byte is always 1; group_entries skips it without checking.
    p[1] = 1;
    store_u16(p + 2, id);
    store_u32(p + 4, compressed);
    store_u32(p + 8, size);
}

// Compresses the pieces (one for the fast compressor) behind `at` bytes of `out`; the
// compressed size in `written`. The worst-case output goes to a scratch buffer that is
// not cleared first, and only the compressed bytes are copied into the block.
int compress_into(std::vector<std::uint8_t>& out, std::size_t at, const compression::Piece* pieces, std::size_t count,
                  bool fast, int level, std::size_t& written) {
    // Both the 32-bit size fields and the single-piece form of the fast compressor limit the
    // input; either breach returns -1.
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) total += pieces[i].size;
    if (total > 0xFFFFFFFFu || (fast && count != 1)) return -1;
    const std::size_t bound = fast ? compression::fast_compressed_length(total) : compression::zlib_bound(total);
    std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow) std::uint8_t[bound + 1]);
    if (!scratch) return -1;
    // written goes in as the scratch capacity and comes back as the compressed length.
    written = bound;
    int rc = fast ? compression::fast_compress(pieces[0].data, pieces[0].size, scratch.get(), written)
                  : compression::zlib_compress_pieces(scratch.get(), written, pieces, count, level);
    // A memory error keeps its own code so callers can tell it apart; every other failure becomes
    // -1.
    if (rc != 0) return rc == compression::kMemError ? compression::kMemError : -1;
    if (written > 0xFFFFFFFFu || !checked_resize(out, at + written)) return -1;
    if (written > 0) std::memcpy(out.data() + at, scratch.get(), written);
    return 0;
}

int compress_into(std::vector<std::uint8_t>& out, std::size_t at, const std::vector<std::uint8_t>& data, bool fast,
                  int level, std::size_t& written) {
    const compression::Piece piece{data.data(), data.size()};
    return compress_into(out, at, &piece, 1, fast, level, written);
}

int build_single(Kind kind, std::uint16_t id, const compression::Piece* pieces, std::size_t count, bool fast, int level,
                 std::vector<std::uint8_t>& out) {
    // Room for the entry header is reserved first. The header is filled in last, once the
    // compressed size is known.
    out.assign(kEntryHeaderSize, 0);
    std::size_t written = 0;
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) total += pieces[i].size;
    if (total > 0xFFFFFFFFu) return -1;
    if (int rc = compress_into(out, kEntryHeaderSize, pieces, count, fast, level, written); rc != 0) return rc;
    // Only variable entries keep their id; a layer entry always has id 0.
    put_entry_header(out.data(), kind, kind == Kind::Variable ? id : 0, static_cast<std::uint32_t>(written),
                     static_cast<std::uint32_t>(total));
    return 0;
}

}  // namespace

// Makes one variable entry with the given id, using the compressor chosen by kFastVariableData,
// which is also what block_data uses to read it back.
int build_variable_block(std::uint16_t id, const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out) {
    const compression::Piece piece{data.data(), data.size()};
    return build_single(Kind::Variable, id, &piece, 1, kFastVariableData, kLayerZlibLevel, out);
}

int build_layer_block(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out) {
    const compression::Piece piece{data.data(), data.size()};
    return build_single(Kind::Layer, 0, &piece, 1, kFastLayerData, kLayerZlibLevel, out);
}

// width and height must be positive, and pixels must hold width × height × 4 bytes. On the zlib
// path the header and pixels are compressed as two pieces without being copied together.
int build_layer_block(std::int32_t width, std::int32_t height, const std::uint8_t* pixels, std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> head;
    put_layer_header(head, width, height);
    const compression::Piece pieces[2] = {
        {head.data(), head.size()},
        {pixels, std::size_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height) * 4}};
    if (kFastLayerData) {  // the fast compressor takes one piece
        std::vector<std::uint8_t> data = head;
        data.insert(data.end(), pixels, pixels + pieces[1].size);
        return build_layer_block(data, out);
    }
    return build_single(Kind::Layer, 0, pieces, 2, kFastLayerData, kLayerZlibLevel, out);
}

int build_group_block(const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& entries,
                      std::vector<std::uint8_t>& out) {
    out.assign(kEntryHeaderSize, 0);
    std::uint64_t total = 0;
    // Each entry is an entry header followed by its compressed image. compress_into refuses data
    // above 32 bits, so the size casts below keep their values.
    for (const auto& [id, data] : entries) {
        const std::size_t at = out.size();
        std::size_t written = 0;
        if (!checked_resize(out, at + kEntryHeaderSize)) return -1;
        if (int rc = compress_into(out, at + kEntryHeaderSize, data, kFastVariableData, kLayerZlibLevel, written); rc != 0) {
            return rc;
        }
        put_entry_header(out.data() + at, Kind::Variable, id, static_cast<std::uint32_t>(written),
                         static_cast<std::uint32_t>(data.size()));
        // The uncompressed total follows the same rule group_entries checks: entry header size
        // plus image size, summed over all entries.
        total += kEntryHeaderSize + data.size();
    }
    if (out.size() - kEntryHeaderSize > 0xFFFFFFFFu || total > 0xFFFFFFFFu) return -1;
    // The outer header records the compressed bytes after it and the uncompressed total. With no
    // entries, both are 0.
    put_entry_header(out.data(), Kind::Group, 0, static_cast<std::uint32_t>(out.size() - kEntryHeaderSize),
                     static_cast<std::uint32_t>(total));
    return 0;
}

// saves must point at kMemorySaves vectors. Each becomes an 8-byte record (length, compressed
// size) followed by its compressed bytes. An empty save keeps its record with a compressed size of
// 0 and no data, as pack_entries expects.
int build_pack_block(const std::vector<std::uint8_t>* saves, std::vector<std::uint8_t>& out) {
    out.assign(kEntryHeaderSize, 0);
    std::uint64_t lengths = 0;
    for (int i = 0; i < kMemorySaves; ++i) {
        const std::vector<std::uint8_t>& s = saves[i];
        const std::size_t at = out.size();
        if (!checked_resize(out, at + 8)) return -1;
        std::size_t written = 0;
        if (!s.empty()) {
            if (int rc = compress_into(out, at + 8, s, kFastMemoryPack, kPackZlibLevel, written); rc != 0) return rc;
        }
        store_u32(out.data() + at, static_cast<std::uint32_t>(s.size()));
        store_u32(out.data() + at + 4, static_cast<std::uint32_t>(written));
        lengths += 8 + s.size();
    }
    if (out.size() - kEntryHeaderSize > 0xFFFFFFFFu || lengths > 0xFFFFFFFFu) return -1;
    // Kind byte 0 and id 0: the pack is read by its DNO, not by its kind.
    put_entry_header(out.data(), Kind::Variable, 0, static_cast<std::uint32_t>(out.size() - kEntryHeaderSize),
                     static_cast<std::uint32_t>(lengths));
    return 0;
}

namespace {

bool put_block(std::vector<std::uint8_t>& out, std::uint32_t dno, Bytes bytes, std::uint32_t* table) {
    const std::size_t at = out.size();
    // Offsets go into 32-bit table entries, so a block may not start past that range. dno must lie
    // in 1..kTableEntries, because it indexes the table without a check.
    if (at > 0xFFFFFFFFu || !checked_resize(out, at + 4 + bytes.size())) return false;
    store_u32(out.data() + at, dno);
    if (!bytes.empty()) std::memcpy(out.data() + at + 4, bytes.data(), bytes.size());
    // A second block of the same DNO overwrites the table entry, which then points at the later
    // block.
    table[dno - 1] = static_cast<std::uint32_t>(at);
    return true;
}

// Fills the space reserved at the start of out, so out must already hold at least
// kFirstBlockOffset bytes. It is called last because the count and offsets are known only after
// the blocks are placed.
void put_header(std::vector<std::uint8_t>& out, std::uint32_t count, const std::uint32_t* table) {
    std::memcpy(out.data(), kSignature, 4);
    store_u32(out.data() + 4, kVersion);
    store_u32(out.data() + 8, count);
    store_u32(out.data() + 12, kTableEntries);
    for (std::uint32_t k = 0; k < kTableEntries; ++k) store_u32(out.data() + kFileHeaderSize + 4 * k, table[k]);
}

}  // namespace

// Blocks are written in the order given. An empty list yields just the header and an all-zero
// table, which verify_file accepts.
bool new_file(const std::vector<PendingRef>& blocks, std::vector<std::uint8_t>& out) {
    out.clear();
    if (!checked_resize(out, kFirstBlockOffset)) return false;
    std::uint32_t table[kTableEntries]{};
    for (const PendingRef& b : blocks) {
        if (!put_block(out, b.dno, b.bytes, table)) return false;
    }
    put_header(out, static_cast<std::uint32_t>(blocks.size()), table);
    return true;
}

Fault merge_file(Bytes old, const std::vector<PendingRef>& blocks, std::vector<std::uint8_t>& out,
                 std::uint32_t& bad_dno) {
    out.clear();
    bad_dno = 0;
    FileView file;
    if (Fault f = open_file(old, file); f != Fault::None) return f;
    bool any_present = false;
    // Every pending DNO must be in range, since it indexes the old table.
    for (const PendingRef& b : blocks) any_present |= file.table[b.dno - 1] != 0;
    std::uint32_t table[kTableEntries];
    std::uint32_t appended = 0;
    // When none of the pending DNOs is already in the file, the old bytes are kept and only
    // appended to. For example, with old DNOs 3 and 7 and pending 5, block 5 goes at the old end
    // and the count becomes 3.
    if (!any_present) {
        // Append: the old bytes stay as they are, the new blocks follow.
        std::copy(std::begin(file.table), std::end(file.table), table);
        if (!checked_resize(out, old.size())) return Fault::TooLarge;
        std::memcpy(out.data(), old.data(), old.size());
        for (const PendingRef& b : blocks) {
            if (!put_block(out, b.dno, b.bytes, table)) return Fault::TooLarge;
            ++appended;
        }
    } else {
        // Rewrite: the old blocks in their order, a pending DNO taking its old block's place.
        std::fill(std::begin(table), std::end(table), 0u);
        if (!checked_resize(out, kFirstBlockOffset)) return Fault::TooLarge;
        std::vector<bool> used(blocks.size(), false);
        std::size_t at = kFirstBlockOffset;
        for (std::uint32_t i = 0; i < file.blockCount; ++i) {
            BlockView b;
            if (Fault f = block_at(old, at, b); f != Fault::None) return f;
            if (b.dno < kFirstDno || b.dno > kLastDno) {
                bad_dno = b.dno;
                return Fault::BadDno;
            }
            at += b.size();
            // Without a pending replacement, the old block is copied as it is: its bytes after the
            // DNO word up to its end.
            Bytes bytes = old.subspan(b.offset + 4, b.size() - 4);
            // The loop does not stop at the first match. Every unused pending block of this DNO is
            // marked used, and the last of them replaces the old block.
            for (std::size_t k = 0; k < blocks.size(); ++k) {
                if (blocks[k].dno == b.dno && !used[k]) {
                    bytes = blocks[k].bytes;
                    used[k] = true;
                }
            }
            if (!put_block(out, b.dno, bytes, table)) return Fault::TooLarge;
        }
        // Pending blocks whose DNO was not in the old file follow the rewritten ones in their
        // given order. For example, with old DNOs 3 and 7 and pending 7 and 9, block 7 is replaced
        // in place, 9 is appended, and the count is 3.
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            if (used[k]) continue;
            if (!put_block(out, blocks[k].dno, blocks[k].bytes, table)) return Fault::TooLarge;
            ++appended;
        }
    }
    put_header(out, file.blockCount + appended, table);
    return Fault::None;
}

}  // namespace kv::save
