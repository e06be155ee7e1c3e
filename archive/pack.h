#pragma once
// The pack index: every registered .kpf archive of the title (or the pack
// embedded in a packaged executable) merged into one key-sorted directory.
// Built once during start-up; afterwards read-only, so lookups and reads may
// come from any thread. Archives stay open and their entry areas stay in memory
// until the index is rebuilt or reset.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"


namespace kv {

// One file found in the packs.
struct PackEntry {
    std::uint32_t archive = 0;  // registration number (0-based)
    std::uint32_t entry = 0;    // position in that archive's entry area
    std::uint8_t type = 0;      // file type code carried by the entry
};

// Results of pack_read.
constexpr int kPackReadOk = 0;
constexpr int kPackReadDamaged = -2;     // damaged beyond repair or not decompressible (reported)
constexpr int kPackReadUnreadable = -3;  // archive unreadable or unknown storage method (reported)

// At start-up (step_name_permutation): builds the name-length table of the pack format.
void pack_build_name_table();

// At start-up (step_pack_index): finds and registers the archives and builds the index. In
// packaged mode only the pack embedded in the executable (process().programPath at
// payload.build_length + payload.pack_offset) is used; otherwise the .kpf files of
// process().exeFolder and of its "pac" subfolders. Sets file_sources().scriptsFromPacks when
// a pack holds "kvbin\kvcfg.kbn". Returns 0, or -1 after reporting the error (quit).
int build_pack_index();

// Looks up an engine name (Shift-JIS, `\` separators, normally lower case). The key
// is computed over the exact bytes, so "KVBIN\KVCFG.KBN" does not find "kvbin\kvcfg.kbn";
// the stored name is then compared ignoring ASCII case.
std::optional<PackEntry> pack_lookup(std::string_view name);

// Reads a found file into `out` (resized to its size). Damage is repaired from the
// repair record when possible. Every failure is reported (quit) before returning.
int pack_read(const PackEntry& entry, std::vector<std::uint8_t>& out);

// For messages: the entry's stored name and the archive's path as the engine shows
// it (lower case, `\` separators, relative to the title folder: ".\pac\data.kpf").
std::string pack_entry_name(const PackEntry& entry);
std::string pack_archive_path(std::uint32_t archive);

std::size_t pack_archive_count();
std::size_t pack_entry_count();  // visible entries in the index

// Closes every archive and empties the index.
void pack_reset();

// The files named .kpf that build_pack_index skipped because they are no pack archive (an
// empty file, or one without the signature), as the engine shows their paths.
const std::vector<std::string>& packs_not_archives();

// An archive found on disk, in registration order.
struct PackLocation {
    std::string native_path;  // for opening
    std::string shown_path;   // for messages (Shift-JIS, lower case)
    bool update = false;      // update1 .. update9
};

// Finds the archives of a title folder: its .kpf files, then those of its "pac"
// subfolders (names compared ignoring case), then the update packs in the order 1 to 9.
// Returns 0 or the error code to report (104110, 104111).
int find_pack_archives(const std::string& folder, std::vector<PackLocation>& out);

}  // namespace kv
