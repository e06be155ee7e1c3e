#pragma once
// The KPF pack archive: its byte layout, the name coding shared by the engine
// and kvpack, and reading one archive (header, entry area, stored bytes and
// their repair record). docs/formats.md describes the layout for tool writers.
//
// Everything read from an archive is untrusted: offsets and sizes are checked
// against the archive's length before anything is read, and damage comes back
// as a result, never as a read outside the file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/reader.h"

namespace kv::pack {

constexpr std::uint8_t kMagic[4] = {'K', 'P', 'F', 0};
constexpr std::uint32_t kWriterVersion = 234;  // what kvpack writes
constexpr std::int32_t kMinVersion = 234;      // oldest version read (compared as a signed number)
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kEntryFixedSize = 27;  // an entry is its name length + 27 bytes
constexpr std::size_t kMaxNameLength = 255;
constexpr std::uint8_t kNameMask = 0xA5;
constexpr std::uint32_t kBlockSize = 1024;  // repair blocks and the parity length
constexpr std::uint8_t kMethodStored = 0;
constexpr std::uint8_t kMethodZlib = 1;
constexpr std::size_t kMaxArchives = 100;
constexpr std::uint32_t kMaxEntries = 200000;
// Deflate cannot expand data more than 1032 times; a larger declared size is damage.
constexpr std::uint64_t kMaxZlibRatio = 1032;
// The largest file the engine takes from an archive, as for loose files: every size the
// engine hands around is a signed 32-bit number.
constexpr std::uint32_t kMaxEntrySize = 0x7FFFFFFFu;

// The name-length permutation: the identity with the entries k and 255 - k
// swapped for each k below. It is its own inverse.
constexpr std::uint8_t kNameLengthSwaps[] = {3, 17, 29, 42, 58, 71, 88, 101, 115, 126};

// The 256-entry table, built once on first use (the engine builds it during start-up).
const std::array<std::uint8_t, 256>& name_length_table();

inline std::size_t decode_name_length(std::uint8_t stored) {
    return name_length_table()[static_cast<std::uint8_t>(255 - stored)];
}
inline std::uint8_t encode_name_length(std::size_t length) {
    return static_cast<std::uint8_t>(255 - name_length_table()[length & 0xFF]);
}
// A name byte c is stored as ~(c ^ nameMask); the coding is its own inverse.
inline std::uint8_t code_name_byte(std::uint8_t b) { return static_cast<std::uint8_t>(~(b ^ kNameMask)); }

// File type codes carried by entries, from the end of the name (case-insensitive).
std::uint8_t file_type_for_name(std::string_view name);

// True when a and b are equal ignoring the case of ASCII letters (never
// folding the trail byte of a Shift-JIS double-byte character).
bool equal_ignoring_case(std::string_view a, std::string_view b);

// One entry of the entry area.
struct Entry {
    std::uint32_t key = 0;
    std::uint32_t at = 0;  // position of the entry inside the entry area
    std::uint8_t name_length = 0;
    std::uint8_t type = 0;
    std::uint8_t method = 0;
    std::uint32_t size = 0;         // after decompression
    std::uint32_t stored_size = 0;  // bytes in the archive
    std::uint64_t offset = 0;       // of the stored bytes, from the archive's base
    std::uint32_t checksum = 0;     // MurmurHash2 of the stored bytes
};

enum class OpenResult {
    Ok,
    CannotOpen,    // the file cannot be opened or read
    NotAnArchive,  // no "KPF" magic: not ours, skipped without a message
    OldVersion,    // version below 234
    Damaged,       // the header or the entry area is inconsistent with the file
};

// True when the first four bytes of a file are the archive magic with one byte damaged:
// such a file is a damaged archive, not a stranger that carries the extension.
bool damaged_magic(const std::uint8_t* head, std::size_t n);

enum class ReadResult {
    Ok,
    Damaged,          // checksum wrong and not repairable, or data outside the archive
    BufferTooSmall,   // decompression needs more room than the declared size
    InflateFailed,    // decompression failed for another reason
    UnknownMethod,    // storage method other than 0 and 1
    IoError,          // the file could not be read although the range lies inside it
    TooLarge,         // the declared size is more than the engine takes (kMaxEntrySize)
    NoMemory,         // a buffer of the declared size could not be allocated
};

// What happened to damaged stored bytes.
struct RepairReport {
    bool attempted = false;
    bool repaired = false;
};

// One opened archive. The file stays open and the entry area stays in memory
// for as long as the object lives; reads may come from several threads.
class Archive {
public:
    Archive() = default;
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Opens the file and reads the header found at `base` (0 for a .kpf file,
    // the embedded pack's position in a packaged executable).
    OpenResult open(const std::string& native_path, std::uint64_t base);
    std::int32_t version() const { return version_; }
    std::uint32_t declared_entries() const { return declared_entries_; }
    std::uint64_t length() const { return length_; }  // bytes from the base to the end of the file

    // Reads the entry area and parses every entry. Damaged with `problem` in plain words.
    OpenResult load_entries(std::string& problem);
    const std::vector<Entry>& entries() const { return entries_; }

    // The decoded name of an entry (Shift-JIS, `\` separators).
    std::string name(const Entry& e) const;
    // The coded name bytes inside the entry area (valid while the archive lives).
    const std::uint8_t* coded_name(const Entry& e) const { return area_.data() + e.at + 5; }
    // The same without allocating: `out` must hold 255 bytes; returns the length.
    std::size_t name_into(const Entry& e, char* out) const;

    // Reads one entry's contents: stored bytes checked by checksum (repaired from
    // the repair record when damaged), or decompressed zlib data.
    ReadResult read(const Entry& e, std::vector<std::uint8_t>& out, RepairReport& repair);

    // For tools: the stored bytes as they are, their checksum verdict and whether a
    // damaged entry could be repaired. Does not decompress.
    // `repaired`, when given, receives the repaired stored bytes of a Repairable entry.
    enum class Verdict { Sound, Repairable, Unrepairable, OutsideArchive, NoMemory };
    Verdict verify_stored(const Entry& e, std::vector<std::uint8_t>* repaired = nullptr);

    // For tools: the first fault of the entry table in plain words, or empty. Checks
    // every entry's key against the hash of its name, its type against its name, its
    // method and sizes, that its stored bytes and repair record lie inside the file
    // after the entry area, and that the entries are in the order kvpack writes them:
    // stored bytes in entry order without overlap, no name twice (ignoring case).
    std::string table_fault();
    std::uint64_t base() const { return base_; }

private:
    bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n);
    bool in_archive(std::uint64_t offset, std::uint64_t n) const { return offset <= length_ && n <= length_ - offset; }
    // 0 sound, 1 repaired, -1 damaged beyond repair.
    int check_and_repair(const Entry& e, std::vector<std::uint8_t>& stored, RepairReport& repair);

    std::ifstream file_;
    std::mutex lock_;
    std::uint64_t base_ = 0;
    std::uint64_t length_ = 0;
    std::int32_t version_ = 0;
    std::uint32_t declared_entries_ = 0;
    std::uint32_t area_size_ = 0;
    std::vector<std::uint8_t> area_;
    std::vector<Entry> entries_;
};

// Rebuilds damaged 1024-byte blocks of `data` from the parity and block checks of a
// repair record. Returns the number of blocks rewritten; the caller checks the result
// against the entry's checksum. `checks` has one value per block.
std::size_t repair_blocks(std::vector<std::uint8_t>& data, const std::vector<std::uint16_t>& checks,
                          const std::uint8_t* parity);

// Where the embedded pack of a packaged executable starts, or 0 when the file
// carries no "DIZE" payload.
std::uint64_t embedded_pack_base(const std::string& native_path);

}  // namespace kv::pack
