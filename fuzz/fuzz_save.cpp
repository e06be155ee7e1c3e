// libFuzzer target of the save-file reader: the checks of `kvsave verify`, every block
// read as the load command reads it, and a flush of one pending block into the file.
// The seeds are the files the save tests write (build/fuzz-seeds/save).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "save/sd_format.h"

namespace {

void run(const std::uint8_t* data, std::size_t size) {
    using namespace kv::save;
    kv::Bytes bytes(data, size);
    // verify_file fills dno, and nothing reads it afterwards.
    std::uint32_t dno = 0;
    (void)verify_file(bytes, dno);
    FileView file;
    // verify_file has already seen every input; only inputs that the opener accepts go on to the
    // block reads below.
    if (open_file(bytes, file) != Fault::None) return;
    // Every block number in the range is tried, and a number find_block cannot locate is skipped.
    for (std::uint32_t d = kFirstDno; d <= kLastDno; ++d) {
        BlockView b;
        if (find_block(file, d, b) != Fault::None) continue;
        std::vector<std::uint8_t> raw;
        // Pack entries are inflated only when their length is between 1 and 2^24 - 1. After that
        // the pack block still falls through to the group and layer checks below.
        if (d == kPackDno) {
            std::vector<PackEntry> entries;
            if (pack_entries(b, entries) == Fault::None) {
                for (const PackEntry& e : entries) {
                    if (e.length != 0 && e.length < (1u << 24)) (void)inflate_zlib(e.compressed, e.length, raw);
                }
            }
        }
        // For group blocks, each entry is inflated and decoded as a variable, and continue keeps
        // the block out of the layer decode.
        if (b.kind == static_cast<std::uint8_t>(Kind::Group)) {
            std::vector<GroupEntry> entries;
            if (group_entries(b, entries) != Fault::None) continue;
            for (const GroupEntry& e : entries) {
                if (inflate_fast(e.compressed, e.uncompressedSize, raw) != Fault::None) continue;
                VariableImage v;
                (void)decode_variable(std::move(raw), v);
            }
            continue;
        }
        // Blocks declaring more than 2^26 uncompressed bytes are skipped before block_data is
        // asked for their bytes.
        if (b.uncompressedSize > (1u << 26) || block_data(b, raw) != Fault::None) continue;
        // The same bytes are decoded as a layer first and only then moved into the variable
        // decoder, so these two steps must keep this order.
        LayerImage l;
        (void)decode_layer(raw, l);
        VariableImage v;
        if (decode_variable(std::move(raw), v) == Fault::None) {
            // At most 64 elements are read: as text when type is 3, otherwise as integers.
            for (std::uint64_t i = 0; i < v.elementCount && i < 64; ++i) {
                if (v.type == 3) (void)v.text(i);
                else (void)v.integer(i);
            }
        }
    }
    // A fixed 12-byte block is paired with 3 in the pending list and merged into the input file;
    // out and bad are not read afterwards.
    const std::uint8_t block[12] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<PendingRef> pending = {{3, kv::Bytes(block, sizeof block)}};
    std::vector<std::uint8_t> out;
    std::uint32_t bad = 0;
    (void)merge_file(bytes, pending, out, bad);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    run(data, size);
    return 0;
}
