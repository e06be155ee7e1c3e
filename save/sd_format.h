#pragma once
// The save-data format: ".sd" files and memory saves share one layout (a 16-byte
// header, a table of 1024 block offsets, then the blocks), described byte for byte
// in docs/formats.md. This is the one implementation of it: the engine's save
// commands and the kvsave tool both read and write through here.
//
// Everything read is untrusted: every offset and size is checked against the
// bytes at hand before it is used, and a fault names what is wrong instead of
// reading outside the data or allocating what a file claims.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/reader.h"

namespace kv::save {

constexpr char kSignature[4] = {'K', 'V', 'S', 'D'};
constexpr std::uint32_t kVersion = 480;
constexpr std::uint32_t kTableEntries = 1024;                       // DNO 1 .. 1024
constexpr std::size_t kFileHeaderSize = 16;
constexpr std::size_t kFirstBlockOffset = kFileHeaderSize + 4 * kTableEntries;  // 4112
constexpr std::size_t kEntryHeaderSize = 12;                         // kind, 1, id, two sizes
constexpr std::size_t kBlockHeaderSize = 4 + kEntryHeaderSize;       // DNO word + entry header
constexpr std::uint32_t kFirstDno = 1;
constexpr std::uint32_t kLastDno = 1024;
constexpr std::uint32_t kPackDno = 1024;            // the memory-save pack
constexpr std::uint32_t kLastMemorySaveDno = 1022;  // a memory save holds blocks 1 .. 1022
constexpr int kMemorySaves = 500;
constexpr std::uint32_t kLayerMagic = 1680;           // first word of layer data, and its header size
constexpr std::size_t kLayerHeaderSize = 1680;
constexpr std::size_t kLayerWidthAt = 136;            // inside the layer header
constexpr std::size_t kLayerHeightAt = 140;
constexpr std::uint32_t kMaxVariableDataSize = 40000000;  // data bytes of one variable
constexpr std::uint32_t kMaxTextLength = 4096;            // longer text elements are refused on loading
constexpr int kMaxStoredDimensions = 8;

// The compressor of each kind of data. These are fixed engine settings, not
// options: the fast compressor (raw Snappy) for variable data, zlib at level 9 for
// layer images and zlib at level 1 for the memory-save pack. Loading follows the
// same table, so a file written by this engine reads back with it.
constexpr bool kFastVariableData = true;
constexpr bool kFastLayerData = false;
constexpr bool kFastMemoryPack = false;
constexpr int kLayerZlibLevel = 9;
constexpr int kPackZlibLevel = 1;

enum class Kind : std::uint8_t { Variable = 0, Layer = 1, Group = 2 };

// What is wrong with a file or a block. Each maps to one error code of the
// save commands (save/save_data.h) and to one line of `kvsave verify`.
enum class Fault : std::uint8_t {
    None,
    Signature,         // not "KVSD" (108030)
    Version,           // not 480 (108040)
    Missing,           // the table entry of the DNO is 0 (102110)
    Truncated,         // shorter than the header and table
    TableCount,        // the header's table size is not 1024
    EntryPastEnd,      // a table entry or a block header reaches past the end
    PayloadPastEnd,    // a payload size reaches past the end
    BadDno,            // a block's DNO word is 0 or above 1024
    BlockCount,        // the header's block count does not match the blocks found
    TableMismatch,     // a table entry does not point at a block of its own DNO
    Decompress,        // compressed data that does not decompress
    SizeMismatch,      // decompressed size differs from the size stored with it
    EntryLayout,       // a group entry or pack entry reaching past its block
    BadType,           // a stored variable type outside 1..3 (900000)
    BadDimensions,     // a dimension count outside 0..8 (900000)
    TooLarge,          // variable data above 40,000,000 bytes (108070)
    DataLayout,        // element data that does not fit its stated sizes
    ElementOverflow,   // a dimension product that no variable can have
    LayerData,         // layer data that is not a layer image (108110)
};
std::string_view fault_text(Fault f);

// ---- reading -------------------------------------------------------------------------

struct FileView {
    Bytes data;
    std::uint32_t blockCount = 0;
    std::uint32_t table[kTableEntries]{};  // entry k - 1: offset of the block of DNO k
};

// Checks the signature, the version and that the header and table are there.
Fault open_file(Bytes data, FileView& out);

struct BlockView {
    std::uint32_t dno = 0;          // the DNO word stored in the block
    std::size_t offset = 0;         // of the DNO word
    std::uint8_t kind = 0;
    std::uint8_t flag = 0;          // always 1 when written by the engine
    std::uint16_t id = 0;           // kind 0: the saved variable's id
    std::uint32_t payloadSize = 0;
    std::uint32_t uncompressedSize = 0;
    Bytes payload;
    std::size_t size() const { return kBlockHeaderSize + payload.size(); }
};

// The block at a file offset (its DNO word first), with its payload inside the data.
Fault block_at(Bytes data, std::size_t offset, BlockView& out);
// The block the table names for a DNO (1..1024). Missing when the entry is 0.
Fault find_block(const FileView& file, std::uint32_t dno, BlockView& out);
// Every block in file order from offset 4112, as many as the header counts.
Fault walk_blocks(const FileView& file, std::vector<BlockView>& out);
// Every check `kvsave verify` makes: the walk, the block count, the table
// against the blocks, every block decompressed and decoded. `dno` names the
// block of the fault (0 for the file itself).
Fault verify_file(Bytes data, std::uint32_t& dno);

// Decompression of one stored piece. `limit` bounds what a stored size may make
// us allocate; the result must be exactly `size` bytes.
Fault inflate_fast(Bytes in, std::uint32_t size, std::vector<std::uint8_t>& out);
Fault inflate_zlib(Bytes in, std::uint32_t size, std::vector<std::uint8_t>& out);
// The data of a kind-0 or kind-1 block, decompressed as its kind is stored.
Fault block_data(const BlockView& block, std::vector<std::uint8_t>& out);

// One entry of a group block: a whole variable.
struct GroupEntry {
    std::uint16_t id = 0;
    std::uint32_t uncompressedSize = 0;
    Bytes compressed;
};
Fault group_entries(const BlockView& block, std::vector<GroupEntry>& out);

// Variable data, decoded but not yet applied. Element data stays in `raw`; texts
// are (offset, length) pairs into it.
struct VariableImage {
    std::uint32_t type = 0;  // 1 integer, 2 real, 3 text
    std::uint32_t dimensionCount = 0;
    std::uint32_t dimensions[kMaxStoredDimensions]{};
    std::uint32_t dataSize = 0;
    std::uint64_t elementCount = 0;
    std::size_t dataOffset = 0;  // of the element data in raw
    struct Text {
        std::size_t offset;
        std::uint32_t length;
    };
    std::vector<Text> texts;
    bool longText = false;  // some text element is longer than 4096 bytes
    std::vector<std::uint8_t> raw;
    std::int64_t integer(std::uint64_t i) const;
    double real(std::uint64_t i) const;
    std::string_view text(std::uint64_t i) const;
};
// Decodes uncompressed variable data (taken over into image.raw). The type is
// set first, whatever comes after it, so that callers can compare it before
// looking at the fault.
Fault decode_variable(std::vector<std::uint8_t> raw, VariableImage& image);

struct LayerImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Bytes pixels;  // width * height * 4 BGRA bytes inside the data it was decoded from
};
Fault decode_layer(Bytes data, LayerImage& image);

// The memory-save pack: for each of the 500 memory saves, its length and compressed bytes.
struct PackEntry {
    std::uint32_t length = 0;
    Bytes compressed;
};
Fault pack_entries(const BlockView& block, std::vector<PackEntry>& out);

// ---- writing -------------------------------------------------------------------------

// Uncompressed variable data from its parts.
struct VariableWriter {
    std::vector<std::uint8_t> bytes;
    // Starts the data: type, dimensions, and room for the data size.
    void begin(std::uint32_t type, const std::uint32_t* dims, std::uint32_t dim_count);
    void integer(std::int64_t v);
    void real(double v);
    void text(std::string_view s);
    // Fills in the data size. False when it is above the 40,000,000-byte limit.
    bool finish();
};
void put_layer_header(std::vector<std::uint8_t>& out, std::int32_t width, std::int32_t height);

// A pending block's bytes: the 12-byte entry header and the payload (the DNO
// word is added when the block is written into a file). 0 on success, -4 when
// the compressor ran out of memory, -1 when the buffer could not be had.
int build_variable_block(std::uint16_t id, const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out);
int build_layer_block(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out);
// The same from a picture's pixels (width * height * 4 BGRA bytes), without copying them first.
int build_layer_block(std::int32_t width, std::int32_t height, const std::uint8_t* pixels, std::vector<std::uint8_t>& out);
// A group block from (id, uncompressed data) pairs in id order.
int build_group_block(const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& entries,
                      std::vector<std::uint8_t>& out);
// The memory-save pack from the 500 images.
int build_pack_block(const std::vector<std::uint8_t>* saves, std::vector<std::uint8_t>& out);

// One block waiting to be written.
struct PendingRef {
    std::uint32_t dno;
    Bytes bytes;  // entry header and payload
};

// A new file holding `blocks` (DNO ascending) from offset 4112.
bool new_file(const std::vector<PendingRef>& blocks, std::vector<std::uint8_t>& out);
// The bytes of `old` with `blocks` flushed into it: appended when none of their
// DNOs is in the file; otherwise the file rewritten with the old blocks in their
// order, a pending DNO replacing its old block, the rest appended. `bad_dno` is
// set with Fault::BadDno. Nothing is produced unless the result is None.
Fault merge_file(Bytes old, const std::vector<PendingRef>& blocks, std::vector<std::uint8_t>& out,
                 std::uint32_t& bad_dno);

}  // namespace kv::save
