/*
 * Builds one merged index over every registered pack archive and serves lookups and reads from it.
 * build_pack_index resets the shared PackState and registers either the pack embedded in a
 * packaged executable or the .kpf files that find_pack_archives returns. It then loads each
 * archive's entry area, and merge_entries folds all entries into key-sorted slots plus a bucket
 * table. pack_lookup hashes a name, scans that key's bucket and compares the decoded stored name;
 * pack_read and the name and path accessors go back to the archive by its registration number.
 * Everything shares the single function-local PackState, so the index must be built before any
 * lookup, and a reset discards every archive.
 */
#include "archive/pack.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>

#include "archive/file_service.h"
#include "archive/pack_format.h"
#include "base/hash.h"
#include "base/sjis.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "core/process.h"

namespace kv {

namespace {

namespace fs = std::filesystem;

// Depth is 1 at the title folder; a "pac" folder is queued only from a folder whose depth is at
// most this, so a "pac" inside "pac" is not searched.
constexpr int kSearchDepth = 1;     // the title folder and its "pac" subfolder
// Going past either limit makes find_pack_archives return 104110 or 104111 instead of a listing.
constexpr std::size_t kMaxFolders = 1000;
constexpr int kMaxLevels = 32;
// Compared with every entry's decoded name, ignoring case; a match sets
// file_sources().scriptsFromPacks.
constexpr std::string_view kConfigName = "kvbin\\kvcfg.kbn";

// One entry during the merge: the registration number of its archive and its position in that
// archive's entries().
struct Ref {
    std::uint32_t archive;
    std::uint32_t entry;
};

// One visible index entry. The archive number is narrowed to 16 bits, and coded_name points at the
// still-coded name bytes, which pack_lookup decodes with code_name_byte, so a slot is usable only
// while its archive stays in PackState::archives.
struct Slot {
    std::uint32_t key;
    std::uint32_t entry;
    std::uint16_t archive;
    std::uint8_t name_length;
    std::uint8_t type;
    const std::uint8_t* coded_name;  // inside the archive's entry area
};

// archives, shown and update are parallel vectors indexed by registration number;
// PackEntry::archive indexes all three.
struct PackState {
    std::vector<std::unique_ptr<pack::Archive>> archives;
    std::vector<std::string> shown;
    std::vector<bool> update;
    // The index, sorted by key. Each slot carries what a lookup needs, so a lookup
    // touches its slot and the stored name and nothing else.
    std::vector<Slot> slots;
    // Where the keys with each value of their top bits begin, so a lookup scans a handful of
    // slots: one bucket per slot or so, 256 to 65536 of them (a small pack's table stays a
    // few pages instead of 256 KB).
    std::vector<std::uint32_t> first;
    int shift = 16;  // a key's bucket is key >> shift
    std::vector<std::string> notArchives;  // shown paths of .kpf files without the signature
};

// The single shared instance; pack_reset replaces it by assignment, which destroys and closes
// every archive it held.
PackState& state() {
    static PackState s;
    return s;
}

// Registers one archive; false after reporting the error.
bool register_archive(const PackLocation& loc, std::uint64_t base, std::uint64_t& total) {
    PackState& s = state();
    auto a = std::make_unique<pack::Archive>();
    // open reads only the header; entry areas are loaded later by build_pack_index, once every
    // archive has passed the limits below.
    switch (a->open(loc.native_path, base)) {
        case pack::OpenResult::Ok: break;
        case pack::OpenResult::NotAnArchive:  // carries the extension but is not ours
            s.notArchives.push_back(loc.shown_path);
            // A skipped file is not an error: its path is kept for packs_not_archives and
            // registration goes on with the next location.
            return true;
        case pack::OpenResult::CannotOpen: reportErrorf(901040, 1, {loc.shown_path}); return false;
        case pack::OpenResult::OldVersion: reportErrorf(104120, 1, {loc.shown_path}); return false;
        case pack::OpenResult::Damaged:
            reportErrorf(104100, 1, {loc.shown_path, "the archive header is damaged or cut short"});
            return false;
    }
    // The header's declared counts are summed before any entry area is read, so a pack set that is
    // too large is refused without allocating its entries.
    total += a->declared_entries();
    if (total > pack::kMaxEntries) {
        reportErrorf(104140, 1, {static_cast<int>(pack::kMaxEntries)});
        return false;
    }
    if (s.archives.size() >= pack::kMaxArchives) {
        reportErrorf(104130, 1, {static_cast<int>(pack::kMaxArchives)});
        return false;
    }
    s.archives.push_back(std::move(a));
    s.shown.push_back(loc.shown_path);
    s.update.push_back(loc.update);
    return true;
}

// buf must hold pack::kMaxNameLength bytes, and the returned view points into buf, so it is valid
// only while buf lives.
std::string_view decoded_name(const pack::Archive& a, const pack::Entry& e, char* buf) {
    return std::string_view(buf, a.name_into(e, buf));
}

// Merges the entry areas: equal keys are found by sorting (key, registration
// order), so only real candidates have their names compared. An update pack hides
// earlier copies of a name; the same name twice among ordinary archives is refused.
bool merge_entries() {
    PackState& s = state();
    std::vector<Ref> all;
    // Because positions grow with archive and then entry index, one sort orders the entries by key
    // and, among equal keys, by registration order.
    std::vector<std::uint64_t> order;  // key << 32 | position in `all`
    for (std::uint32_t ai = 0; ai < s.archives.size(); ++ai) {
        const pack::Archive& a = *s.archives[ai];
        for (std::uint32_t ei = 0; ei < a.entries().size(); ++ei) {
            const pack::Entry& e = a.entries()[ei];
            order.push_back(std::uint64_t{e.key} << 32 | all.size());
            all.push_back({ai, ei});
            // The length is compared first, so only names as long as the config name are decoded.
            if (e.name_length == kConfigName.size()) {
                char buf[pack::kMaxNameLength];
                if (pack::equal_ignoring_case(decoded_name(a, e, buf), kConfigName)) file_sources().scriptsFromPacks = true;
            }
        }
    }
    std::sort(order.begin(), order.end());

    // A value of all.size() means no ordinary duplicate was found.
    std::size_t duplicate = all.size();  // the first ordinary duplicate in registration order
    std::vector<bool> hidden;
    s.slots.clear();
    s.slots.reserve(order.size());
    // Each pass handles the run [i, end) of entries that share one key; different names can share
    // a key, so names decide.
    for (std::size_t i = 0; i < order.size();) {
        std::size_t end = i + 1;
        while (end < order.size() && (order[end] >> 32) == (order[i] >> 32)) ++end;
        hidden.assign(end - i, false);
        // Each later entry j is compared with every earlier entry of the run that is still
        // visible. If j comes from an update pack, the earlier copy is hidden; otherwise the
        // position of j is kept as a duplicate. Example: "a.png" in archive 0 and in update1 at
        // archive 2 leaves only the update's copy in the index.
        for (std::size_t j = i + 1; j < end; ++j) {
            const Ref& rj = all[order[j] & 0xFFFFFFFFu];
            const pack::Archive& aj = *s.archives[rj.archive];
            char bj[pack::kMaxNameLength];
            std::string_view nj = decoded_name(aj, aj.entries()[rj.entry], bj);
            for (std::size_t k = i; k < j; ++k) {
                if (hidden[k - i]) continue;
                const Ref& rk = all[order[k] & 0xFFFFFFFFu];
                const pack::Archive& ak = *s.archives[rk.archive];
                char bk[pack::kMaxNameLength];
                if (!pack::equal_ignoring_case(nj, decoded_name(ak, ak.entries()[rk.entry], bk))) continue;
                if (s.update[rj.archive]) {
                    hidden[k - i] = true;
                } else {
                    duplicate = std::min<std::size_t>(duplicate, order[j] & 0xFFFFFFFFu);
                }
            }
        }
        // Visible entries are appended run by run, so slots stay sorted by key.
        for (std::size_t j = i; j < end; ++j) {
            if (hidden[j - i]) continue;
            const Ref& r = all[order[j] & 0xFFFFFFFFu];
            const pack::Archive& a = *s.archives[r.archive];
            const pack::Entry& e = a.entries()[r.entry];
            s.slots.push_back({e.key, r.entry, static_cast<std::uint16_t>(r.archive), e.name_length, e.type,
                               a.coded_name(e)});
        }
        i = end;
    }
    // bits is the smallest value from 8 to 16 with 2^bits at least the slot count. Example: 300
    // slots give bits 9, shift 23 and 513 counters; no slots give bits 8.
    int bits = 8;
    while (bits < 16 && (std::size_t{1} << bits) < s.slots.size()) ++bits;
    s.shift = 32 - bits;
    // The extra element lets first[b + 1] mark the end of bucket b.
    s.first.assign((std::size_t{1} << bits) + 1, 0);
    // A count per bucket, then a running sum: afterwards first[b] is the number of slots whose
    // bucket is below b. This works because sorting by key keeps each bucket's slots contiguous.
    for (const Slot& slot : s.slots) ++s.first[(slot.key >> s.shift) + 1];
    for (std::size_t i = 1; i < s.first.size(); ++i) s.first[i] += s.first[i - 1];
    // The error is reported only after the index is filled, so the state is left built even when
    // false is returned.
    if (duplicate < all.size()) {
        const Ref& r = all[duplicate];
        const pack::Archive& a = *s.archives[r.archive];
        reportErrorf(104150, 1, {a.name(a.entries()[r.entry])});
        return false;
    }
    return true;
}

std::string lower_sjis_path(const std::string& utf8) { return sjis::lower_ascii(sjis::from_utf8(utf8)); }

}  // namespace

// Called only to construct the table's function-local static at a chosen start-up step rather than
// on first use.
void pack_build_name_table() { (void)pack::name_length_table(); }

void pack_reset() { state() = PackState{}; }

const std::vector<std::string>& packs_not_archives() { return state().notArchives; }

int find_pack_archives(const std::string& folder, std::vector<PackLocation>& out) {
    struct Folder {
        fs::path native;
        std::string shown;  // UTF-8 until the archive path is converted
        int depth;
    };
    // Breadth-first: folders are appended while the queue is walked, starting from the title
    // folder at depth 1, shown as ".".
    std::vector<Folder> queue{{fs::path(folder), ".", 1}};
    // Indexed by the digit of "updateN.kpf"; element 0 is never set.
    std::array<std::optional<PackLocation>, 10> updates;
    for (std::size_t q = 0; q < queue.size(); ++q) {
        // Taken by value, because pushing into queue can reallocate it and invalidate a reference.
        Folder cur = queue[q];
        std::error_code ec;
        std::vector<fs::directory_entry> listing;
        // Errors land in ec and are not reported; an unreadable folder just yields an empty
        // listing.
        for (const auto& de : fs::directory_iterator(cur.native, ec)) listing.push_back(de);
        // A stable order, so archive numbers do not depend on the file system.
        std::sort(listing.begin(), listing.end(),
                  [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
        for (const auto& de : listing) {
            std::string name = de.path().filename().string();
            std::string lname = sjis::lower_ascii(name);
            std::error_code ec2;
            if (de.is_directory(ec2)) {
                if (lname != "pac" || cur.depth > kSearchDepth) continue;
                if (queue.size() >= kMaxFolders) return 104110;
                if (cur.depth >= kMaxLevels) return 104111;
                queue.push_back({de.path(), cur.shown + "\\" + name, cur.depth + 1});
                continue;
            }
            if (!de.is_regular_file(ec2) || lname.size() < 4 || !lname.ends_with(".kpf")) continue;
            // The shown path is built from the title folder, for example ".\pac\data.kpf", then
            // converted to Shift-JIS and lowered.
            PackLocation loc{de.path().string(), lower_sjis_path(cur.shown + "\\" + name), false};
            // "update" plus one digit plus ".kpf" is exactly 11 characters: "update3.kpf" goes to
            // element 3, while "update10.kpf" has 12 and counts as an ordinary archive. The title
            // folder is listed before "pac", so an update pack in "pac" replaces one with the same
            // number in the title folder.
            if (lname.size() == 11 && lname.starts_with("update") && lname[6] >= '1' && lname[6] <= '9') {
                loc.update = true;
                updates[static_cast<std::size_t>(lname[6] - '0')] = loc;  // a later find replaces an earlier one
            } else {
                out.push_back(loc);
            }
        }
    }
    // Update packs come after every ordinary archive and in digit order, so during the merge they
    // are the later copies that hide earlier ones.
    for (auto& u : updates) {
        if (u) out.push_back(*u);
    }
    return 0;
}

int build_pack_index() {
    pack_reset();
    pack_build_name_table();
    std::uint64_t total = 0;
    const ProcessInfo& p = process();
    if (p.packaged) {
        PackLocation self{p.programPath, lower_sjis_path(fs::path(p.exePath).filename().string()), false};
        // The embedded pack starts at this offset inside the executable, and every archive offset
        // is read relative to it.
        if (!register_archive(self, p.payload.build_length + p.payload.pack_offset, total)) return -1;
    } else {
        std::vector<PackLocation> found;
        int code = find_pack_archives(p.exeFolder, found);
        if (code != 0) {
            reportError(code, 1);
            return -1;
        }
        // Registration stops at the first archive that fails, after its error has been reported.
        for (const PackLocation& loc : found) {
            if (!register_archive(loc, 0, total)) return -1;
        }
    }
    PackState& s = state();
    // Entry areas are loaded only after every archive is registered and the limits are checked.
    for (std::size_t i = 0; i < s.archives.size(); ++i) {
        std::string problem;
        pack::OpenResult r = s.archives[i]->load_entries(problem);
        if (r == pack::OpenResult::CannotOpen) {
            reportErrorf(901040, 1, {s.shown[i]});
            return -1;
        }
        if (r != pack::OpenResult::Ok) {
            reportErrorf(104100, 1, {s.shown[i], problem});
            return -1;
        }
    }
    if (!merge_entries()) return -1;
    return 0;
}

std::optional<PackEntry> pack_lookup(std::string_view name) {
    const PackState& s = state();
    // A longer name cannot match any stored name and would overflow the decode buffer below.
    if (name.size() > pack::kMaxNameLength) return std::nullopt;
    // first is empty before the index is built and after pack_reset, so nothing is found.
    if (s.first.empty()) return std::nullopt;
    std::uint32_t key = murmur2(name);
    // The bucket's slots are [first[b], first[b + 1]); equal keys are contiguous inside it.
    std::uint32_t end = s.first[(key >> s.shift) + 1];
    for (std::uint32_t i = s.first[key >> s.shift]; i < end; ++i) {
        const Slot& slot = s.slots[i];
        // The key and length are compared before any bytes are decoded.
        if (slot.key != key || slot.name_length != name.size()) continue;
        char buf[pack::kMaxNameLength];
        for (std::size_t k = 0; k < name.size(); ++k) buf[k] = static_cast<char>(pack::code_name_byte(slot.coded_name[k]));
        if (!pack::equal_ignoring_case(std::string_view(buf, name.size()), name)) continue;
        return PackEntry{slot.archive, slot.entry, slot.type};
    }
    return std::nullopt;
}

int pack_read(const PackEntry& entry, std::vector<std::uint8_t>& out) {
    PackState& s = state();
    out.clear();
    // A handle from before a rebuild or reset can be out of range; this is reported with an empty
    // path.
    if (entry.archive >= s.archives.size() || entry.entry >= s.archives[entry.archive]->entries().size()) {
        reportErrorf(901040, 1, {""});
        return kPackReadUnreadable;
    }
    pack::Archive& a = *s.archives[entry.archive];
    const pack::Entry& e = a.entries()[entry.entry];
    const std::string& path = s.shown[entry.archive];
    std::string name = a.name(e);
    pack::RepairReport repair;
    pack::ReadResult r = a.read(e, out, repair);
    // The repair is traced even when the read fails afterwards.
    if (repair.attempted) {
        std::string shown = sjis::to_utf8(name);
        trace("pack", "[%s] ファイルに破損が見つかりました。修復を試みます。", shown.c_str());
        if (repair.repaired) trace("pack", "[%s] ファイルの修復に成功しました。", shown.c_str());
    }
    switch (r) {
        case pack::ReadResult::Ok: return kPackReadOk;
        case pack::ReadResult::Damaged: reportErrorf(104100, 1, {path, name}); return kPackReadDamaged;
        case pack::ReadResult::BufferTooSmall: reportErrorf(900040, 1, {name}); return kPackReadDamaged;
        case pack::ReadResult::InflateFailed: reportErrorf(106010, 1, {name}); return kPackReadDamaged;
        case pack::ReadResult::TooLarge:
        case pack::ReadResult::NoMemory: reportErrorf(104030, 1, {name}); return kPackReadUnreadable;
        case pack::ReadResult::UnknownMethod:
        case pack::ReadResult::IoError: reportErrorf(901040, 1, {path}); return kPackReadUnreadable;
    }
    // Reached only for a result value outside the cases above.
    return kPackReadUnreadable;
}

std::string pack_entry_name(const PackEntry& entry) {
    const PackState& s = state();
    if (entry.archive >= s.archives.size()) return {};
    const pack::Archive& a = *s.archives[entry.archive];
    if (entry.entry >= a.entries().size()) return {};
    return a.name(a.entries()[entry.entry]);
}

std::string pack_archive_path(std::uint32_t archive) {
    const PackState& s = state();
    return archive < s.shown.size() ? s.shown[archive] : std::string();
}

std::size_t pack_archive_count() { return state().archives.size(); }
// Counts only visible slots; entries hidden by update packs are excluded.
std::size_t pack_entry_count() { return state().slots.size(); }

}  // namespace kv
