/*
 * Reads the pack archive format. open checks the header found at a given offset in the file,
 * load_entries parses the entry area into Entry records, and read fetches one file's stored bytes
 * and checks them against the entry's murmur2 checksum. When the checksum differs, the bytes are
 * rebuilt from the repair record that follows them, and zlib entries are then inflated. Names stay
 * coded in the entry area and are decoded byte by byte with code_name_byte only when asked for.
 * verify_stored and table_fault check an archive without reading it for use, and
 * embedded_pack_base finds a pack appended to an ELF image.
 */
#include "archive/pack_format.h"

#include <algorithm>
#include <cstring>

#include "base/compression.h"
#include "base/elf.h"
#include "base/file_io.h"
#include "base/hash.h"
#include "base/sjis.h"

namespace kv::pack {

namespace {

// The table starts as the identity, and each byte k listed in kNameLengthSwaps swaps places with
// 255 - k.
std::array<std::uint8_t, 256> make_name_length_table() {
    std::array<std::uint8_t, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(i);
    for (std::uint8_t k : kNameLengthSwaps) std::swap(t[k], t[255 - k]);
    return t;
}

// ASCII only; every other byte comes back unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

const std::array<std::uint8_t, 256>& name_length_table() {
    static const std::array<std::uint8_t, 256> table = make_name_length_table();
    return table;
}

// A Shift-JIS lead byte in a is compared exactly together with the byte after it, so a trail byte
// in the A to Z range is never case-folded. A lead byte in the last position falls through to the
// single-byte comparison.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (sjis::is_lead(a[i]) && i + 1 < a.size()) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The list's order makes index plus one equal the FileType codes (".bmp" is 1, ".webp" is 10).
// Endings compare ignoring case, so "x.PNG" gives 2, and a name with no listed ending gives 0.
std::uint8_t file_type_for_name(std::string_view name) {
    static constexpr std::string_view kExt[] = {".bmp", ".png", ".jpg", ".gif", ".wav",
                                                ".ogg", ".psd", ".kcg", ".psb", ".webp"};
    for (std::size_t i = 0; i < std::size(kExt); ++i) {
        std::string_view ext = kExt[i];
        if (name.size() >= ext.size() && equal_ignoring_case(name.substr(name.size() - ext.size()), ext))
            return static_cast<std::uint8_t>(i + 1);
    }
    return 0;
}

// Exactly three of the four signature bytes matching counts as a damaged header; four matches, or
// fewer than three, return false, so open can tell a damaged pack from a foreign file.
bool damaged_magic(const std::uint8_t* head, std::size_t n) {
    if (n < 4) return false;
    int same = 0;
    for (std::size_t i = 0; i < 4; ++i) same += head[i] == kMagic[i] ? 1 : 0;
    return same == 3;
}

// ---- Archive -------------------------------------------------------------------

bool Archive::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    // An empty read succeeds without touching the stream.
    if (n == 0) return true;
    // The stream and its position are shared by all threads, so the seek and the read must happen
    // under one lock.
    std::lock_guard guard(lock_);
    // A previous short read leaves eof set, which would make this seekg fail.
    file_.clear();
    // Offsets are relative to the pack's start, which is past any executable image in front of it.
    file_.seekg(static_cast<std::streamoff>(base_ + offset));
    if (!file_) return false;
    file_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(file_.gcount()) == n;
}

OpenResult Archive::open(const std::string& native_path, std::uint64_t base) {
    if (file_.is_open()) file_.close();
    file_.clear();
    file_.open(native_path, std::ios::binary);
    if (!file_) return OpenResult::CannotOpen;
    file_.seekg(0, std::ios::end);
    auto end = file_.tellg();
    if (end < 0) return OpenResult::CannotOpen;
    std::uint64_t file_length = static_cast<std::uint64_t>(end);
    // A base beyond the file's end means the embedded pack offset is wrong.
    if (base > file_length) return OpenResult::Damaged;
    base_ = base;
    length_ = file_length - base;
    std::uint8_t header[kHeaderSize]{};
    // Files shorter than the header are read only as far as they go, so the checks below can
    // classify them.
    std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(length_, kHeaderSize));
    if (!read_at(0, header, have)) return OpenResult::CannotOpen;
    if (damaged_magic(header, have)) return OpenResult::Damaged;
    // This also covers files shorter than 4 bytes, such as an empty file.
    if (have < 4 || std::memcmp(header, kMagic, 4) != 0) return OpenResult::NotAnArchive;
    // A full signature with a cut-short header is damage, not a foreign file.
    if (have < kHeaderSize) return OpenResult::Damaged;
    // After the 4 signature bytes: the version, the declared entry count and the entry area's
    // size.
    Reader r(Bytes(header, kHeaderSize));
    r.skip(4);
    version_ = r.i32();
    declared_entries_ = r.u32();
    area_size_ = r.u32();
    if (version_ < kMinVersion) return OpenResult::OldVersion;
    return OpenResult::Ok;
}

OpenResult Archive::load_entries(std::string& problem) {
    // The entry area directly follows the header, and it must lie wholly inside the archive.
    if (!in_archive(kHeaderSize, area_size_)) {
        problem = "the entry area runs past the end of the archive";
        return OpenResult::Damaged;
    }
    // An allocation failure is reported as damage, with its size in the problem text.
    if (!checked_resize(area_, area_size_)) {
        problem = "no memory for an entry area of " + std::to_string(area_size_) + " bytes";
        return OpenResult::Damaged;
    }
    if (!read_at(kHeaderSize, area_.data(), area_.size())) {
        problem = "the entry area cannot be read";
        return OpenResult::CannotOpen;
    }
    entries_.clear();
    // Never trust the count for the allocation: each entry takes at least 27 bytes.
    entries_.reserve(std::min<std::size_t>(declared_entries_, area_.size() / kEntryFixedSize));
    Reader r{Bytes(area_)};
    for (std::uint32_t i = 0; i < declared_entries_; ++i) {
        Entry e;
        // Kept so the coded name can be read back from area_ later.
        e.at = static_cast<std::uint32_t>(r.pos());
        // 5 bytes are the 4-byte key and the 1-byte coded name length.
        if (!r.has(5)) {
            problem = "entry " + std::to_string(i) + " lies past the end of the entry area";
            return OpenResult::Damaged;
        }
        e.key = r.u32();
        std::size_t len = decode_name_length(r.u8());
        // The name plus the fixed fields after it: type, method, sizes, offset and checksum.
        if (!r.has(len + kEntryFixedSize - 5)) {
            problem = "the name of entry " + std::to_string(i) + " runs past the end of the entry area";
            return OpenResult::Damaged;
        }
        e.name_length = static_cast<std::uint8_t>(len);
        // The name stays coded in area_; name_into decodes it from e.at when needed.
        r.skip(len);
        e.type = r.u8();
        e.method = r.u8();
        e.size = r.u32();
        e.stored_size = r.u32();
        e.offset = r.u64();
        e.checksum = r.u32();
        entries_.push_back(e);
    }
    // The header's count and area size describe the same entries; bytes left over mean
    // one of them is damaged (a smaller count would hide the entries after it).
    if (r.remaining() != 0) {
        problem = "the entry area holds " + std::to_string(r.remaining()) + " bytes after its " +
                  std::to_string(declared_entries_) + " entries";
        return OpenResult::Damaged;
    }
    return OpenResult::Ok;
}

std::size_t Archive::name_into(const Entry& e, char* out) const {
    // The name starts 5 bytes into the entry, past the key and the length byte; out must have room
    // for name_length bytes.
    const std::uint8_t* p = area_.data() + e.at + 5;
    for (std::size_t i = 0; i < e.name_length; ++i) out[i] = static_cast<char>(code_name_byte(p[i]));
    return e.name_length;
}

std::string Archive::name(const Entry& e) const {
    char buf[kMaxNameLength];
    return std::string(buf, name_into(e, buf));
}

// The parity holds the XOR of all the original blocks at each byte position, and x starts as the
// XOR of the current blocks. For a bad block, parity ^ x ^ data is parity ^ (XOR of the other
// blocks), which is the original byte. Example: P = A ^ B with B damaged to B', so x = A ^ B' and
// P ^ x ^ B' = B. Setting x to the parity afterwards means only one bad block per byte position is
// rebuilt.
std::size_t repair_blocks(std::vector<std::uint8_t>& data, const std::vector<std::uint16_t>& checks,
                          const std::uint8_t* parity) {
    std::size_t blocks = std::min<std::size_t>(checks.size(), (data.size() + kBlockSize - 1) / kBlockSize);
    std::array<std::uint8_t, kBlockSize> x{};
    for (std::size_t b = 0; b < blocks; ++b) {
        std::size_t start = b * kBlockSize;
        // The last block can be short; its missing tail counts as zero in x.
        std::size_t n = std::min<std::size_t>(kBlockSize, data.size() - start);
        for (std::size_t k = 0; k < n; ++k) x[k] ^= data[start + k];
    }
    std::size_t rewritten = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        std::size_t start = b * kBlockSize;
        std::size_t n = std::min<std::size_t>(kBlockSize, data.size() - start);
        // A block is bad when the low 16 bits of its crc32 differ from its stored check.
        if (static_cast<std::uint16_t>(crc32(data.data() + start, n)) == checks[b]) continue;
        ++rewritten;
        // Every differing parity byte is rebuilt from the parity and the other blocks;
        // positions past a short last block stay unwritten.
        for (std::size_t k = 0; k < n; ++k) {
            if (parity[k] == x[k]) continue;
            std::uint8_t rebuilt = static_cast<std::uint8_t>(parity[k] ^ x[k] ^ data[start + k]);
            x[k] = parity[k];
            data[start + k] = rebuilt;
        }
    }
    // The count is not used by check_and_repair, which checks the whole checksum again instead.
    return rewritten;
}

// Returns 0 when the bytes already match the checksum, 1 after a repair that makes them match, and
// -1 when there is no usable record or the repair did not restore the checksum.
int Archive::check_and_repair(const Entry& e, std::vector<std::uint8_t>& stored, RepairReport& repair) {
    if (murmur2(stored.data(), stored.size()) == e.checksum) return 0;
    repair.attempted = true;
    // The repair record follows the stored bytes directly.
    std::uint64_t at = e.offset + e.stored_size;
    std::uint8_t head[8];
    if (!in_archive(at, 8) || !read_at(at, head, 8)) return -1;
    // The record's head is the parity length, then the block count.
    std::uint32_t parity_length = load_u32(head);
    std::uint32_t block_count = load_u32(head + 4);
    std::uint64_t expected_blocks = (std::uint64_t{e.stored_size} + kBlockSize - 1) / kBlockSize;
    // The record must cover exactly these stored bytes: a stored size of 2.5 blocks needs 3 checks
    // and one block of parity.
    if (parity_length != kBlockSize || block_count != expected_blocks) return -1;
    // A 2-byte check per block, then one block of parity bytes.
    std::uint64_t rest = std::uint64_t{block_count} * 2 + kBlockSize;
    if (!in_archive(at + 8, rest)) return -1;
    std::vector<std::uint8_t> record;
    if (!checked_resize(record, static_cast<std::size_t>(rest))) return -1;
    if (!read_at(at + 8, record.data(), record.size())) return -1;
    std::vector<std::uint16_t> checks(block_count);
    for (std::size_t i = 0; i < block_count; ++i) checks[i] = load_u16(record.data() + 2 * i);
    repair_blocks(stored, checks, record.data() + 2 * std::size_t{block_count});
    // The repair is accepted only if the whole entry's checksum now matches.
    if (murmur2(stored.data(), stored.size()) != e.checksum) return -1;
    repair.repaired = true;
    return 1;
}

ReadResult Archive::read(const Entry& e, std::vector<std::uint8_t>& out, RepairReport& repair) {
    out.clear();
    if (e.method != kMethodStored && e.method != kMethodZlib) return ReadResult::UnknownMethod;
    if (!in_archive(e.offset, e.stored_size)) return ReadResult::Damaged;
    // Stored bytes are checked and repaired in place in out, with no decompression step.
    if (e.method == kMethodStored) {
        if (e.size != e.stored_size) return ReadResult::Damaged;
        if (e.size > kMaxEntrySize) return ReadResult::TooLarge;
        if (!checked_resize(out, e.stored_size)) return ReadResult::NoMemory;
        if (!read_at(e.offset, out.data(), out.size())) return ReadResult::IoError;
        if (check_and_repair(e, out, repair) < 0) return ReadResult::Damaged;
        return ReadResult::Ok;
    }
    // A declared size that deflate could never produce from the stored bytes is damage,
    // not a reason to allocate gigabytes.
    if (e.size > std::uint64_t{e.stored_size} * kMaxZlibRatio + 64) return ReadResult::Damaged;
    if (e.size > kMaxEntrySize) return ReadResult::TooLarge;
    std::vector<std::uint8_t> stored;
    if (!checked_resize(stored, e.stored_size)) return ReadResult::NoMemory;
    if (!read_at(e.offset, stored.data(), stored.size())) return ReadResult::IoError;
    bool repair_tried = false;
    // Inflation runs at most twice: a data error triggers one repair of the compressed bytes, and
    // a second data error is damage.
    for (;;) {
        // Inflated as a stream: the buffer grows with the output, never past the declared size.
        int rc = compression::zlib_inflate_limited(stored.data(), stored.size(), e.size, out);
        if (rc == compression::kOk) {
            // Fewer bytes than the entry declares: the entry and its data disagree.
            return out.size() == e.size ? ReadResult::Ok : ReadResult::Damaged;
        }
        if (rc == compression::kDataError) {
            if (repair_tried) return ReadResult::Damaged;
            repair_tried = true;
            // When the checksum already matches, nothing is rewritten, and the retry then fails
            // the same way.
            if (check_and_repair(e, stored, repair) < 0) return ReadResult::Damaged;
            continue;
        }
        // Partial output is discarded before the failure is mapped to a result.
        out.clear();
        if (rc == compression::kMemError) return ReadResult::NoMemory;
        return rc == compression::kBufError ? ReadResult::BufferTooSmall : ReadResult::InflateFailed;
    }
}

// Checks one entry's stored bytes without inflating them. repaired receives the rebuilt bytes only
// when a repair succeeded, and a read failure is reported as OutsideArchive.
Archive::Verdict Archive::verify_stored(const Entry& e, std::vector<std::uint8_t>* repaired) {
    if (!in_archive(e.offset, e.stored_size)) return Verdict::OutsideArchive;
    std::vector<std::uint8_t> stored;
    if (!checked_resize(stored, e.stored_size)) return Verdict::NoMemory;
    if (!read_at(e.offset, stored.data(), stored.size())) return Verdict::OutsideArchive;
    RepairReport repair;
    int r = check_and_repair(e, stored, repair);
    if (r > 0 && repaired != nullptr) *repaired = std::move(stored);
    return r == 0 ? Verdict::Sound : (r > 0 ? Verdict::Repairable : Verdict::Unrepairable);
}

// Returns text for the first inconsistency found, or an empty string when the whole entry table is
// consistent.
std::string Archive::table_fault() {
    std::vector<std::pair<std::string, std::size_t>> lowered;
    lowered.reserve(entries_.size());
    // Each entry's stored bytes must start after the previous entry's repair record, which keeps
    // the entries in file order and free of overlap.
    std::uint64_t next = kHeaderSize + std::uint64_t{area_size_};  // stored bytes start after the entry area
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        const std::string n = name(e);
        const std::string shown = "entry " + std::to_string(i) + " (" + sjis::to_utf8(n) + ")";
        if (n.empty()) return "entry " + std::to_string(i) + " has an empty name";
        // The key must be the murmur2 hash of the exact decoded name, the same hash pack_lookup
        // uses.
        if (murmur2(n) != e.key) return shown + ": its key is not the hash of its name (the key or the name is damaged)";
        if (e.type != file_type_for_name(n))
            return shown + ": file type " + std::to_string(e.type) + ", but its name gives type " +
                   std::to_string(file_type_for_name(n));
        if (e.method != kMethodStored && e.method != kMethodZlib)
            return shown + ": unknown storage method " + std::to_string(e.method);
        if (e.method == kMethodStored && e.size != e.stored_size)
            return shown + ": stored as it is, but its size " + std::to_string(e.size) + " differs from its stored size " +
                   std::to_string(e.stored_size);
        if (e.method == kMethodZlib && e.size > std::uint64_t{e.stored_size} * kMaxZlibRatio + 64)
            return shown + ": declares " + std::to_string(e.size) + " bytes, more than zlib can make of " +
                   std::to_string(e.stored_size);
        if (e.size > kMaxEntrySize)
            return shown + ": declares " + std::to_string(e.size) + " bytes, more than the engine takes";
        if (e.offset < next)
            return shown + ": its stored bytes at " + std::to_string(e.offset) +
                   (i == 0 ? " lie inside the header or the entry area" : " overlap those of the entry before it");
        if (!in_archive(e.offset, e.stored_size))
            return shown + ": its stored bytes run past the end of the file";
        // The repair record: 8 bytes, then the block checks and the parity when it has any.
        const std::uint64_t at = e.offset + e.stored_size;
        std::uint8_t head[8];
        if (!in_archive(at, 8) || !read_at(at, head, 8)) return shown + ": its repair record runs past the end of the file";
        const std::uint32_t parity_length = load_u32(head);
        const std::uint32_t blocks = load_u32(head + 4);
        std::uint64_t record = 8;
        // A record whose two fields are both zero is an 8-byte empty record; check_and_repair
        // cannot repair from one.
        if (parity_length != 0 || blocks != 0) {
            const std::uint64_t expected = (std::uint64_t{e.stored_size} + kBlockSize - 1) / kBlockSize;
            if (parity_length != kBlockSize || blocks != expected)
                return shown + ": its repair record does not describe its stored bytes";
            record += std::uint64_t{blocks} * 2 + kBlockSize;
        }
        if (!in_archive(at, record)) return shown + ": its repair record runs past the end of the file";
        next = at + record;
        lowered.emplace_back(sjis::lower_ascii(n), i);
    }
    // After sorting, names that differ only in ASCII case sit next to each other.
    std::sort(lowered.begin(), lowered.end());
    for (std::size_t i = 1; i < lowered.size(); ++i) {
        if (lowered[i].first == lowered[i - 1].first)
            return "entries " + std::to_string(lowered[i - 1].second) + " and " + std::to_string(lowered[i].second) +
                   " have the same name (" + sjis::to_utf8(lowered[i].first) + ")";
    }
    return {};
}

// Returns the offset of a pack appended after an ELF image, or 0 when there is none.
std::uint64_t embedded_pack_base(const std::string& native_path) {
    std::uint64_t b = elf_image_length(native_path);
    if (b == 0) return 0;
    std::ifstream f(native_path, std::ios::binary);
    if (!f) return 0;
    f.seekg(static_cast<std::streamoff>(b));
    std::uint8_t head[8];
    f.read(reinterpret_cast<char*>(head), sizeof head);
    // The 8 bytes after the image must be the "DIZE" tag and a 32-bit value, which is added to the
    // image length.
    if (f.gcount() != sizeof head || std::memcmp(head, "DIZE", 4) != 0) return 0;
    return b + load_u32(head + 4);
}

}  // namespace kv::pack
