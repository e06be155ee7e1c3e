#pragma once
// Finding and reading a named game file. Names are engine paths: Shift-JIS,
// backslash-separated, lower case, relative to the title folder ("kvbin\kvt.kbn").
//
// Four sources are tried in order: the memory cache (files preloaded by scripts),
// the files the script compiler delivered, then pack archives and loose files,
// packs first or loose files first depending on the start (see loose_before_packs).
// The first source that has the name wins, even if reading it then fails.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/file_type.h"
#include "archive/pack.h"

namespace kv {

// Sources, as locate_file returns them.
constexpr int kSourceNone = 0;
constexpr int kSourceLoose = 1;
constexpr int kSourcePack = 2;
constexpr int kSourceCompiler = 3;
constexpr int kSourceCache = 4;
// locate_file: a pack archive holding a candidate cannot be opened (reported as 901040).
constexpr int kLocateArchiveError = -2;
// load_file results.
constexpr int kLoadOk = 0;
constexpr int kLoadDamaged = -2;     // damaged or undecodable pack data (reported)
constexpr int kLoadUnreadable = -3;  // unopenable file or archive, no memory (reported)

// Where the file service looks. The start-up fills it from the paths, the compiled
// configuration and the pack index; FILE_OPERATION moves the work folder.
struct FileSources {
    std::string workFolder;           // game root for file access; starts as the title folder
    std::string titleDataFolder;      // native, ends in '/': the save folder's parent, or the title folder
    std::array<std::uint8_t, 8> imageOrder{1, 2, 3, 4, 5, 6, 0, 0};  // extension probing (first 7 used)
    std::array<std::uint8_t, 4> soundOrder{1, 2, 0, 0};              // (first 2 used)
    bool looseFirst = false;          // loose files before packs when the scripts come from the compiler
    bool looseFirstPacked = false;    // the same when the scripts come from packs
    bool scriptsFromPacks = false;    // a pack holds the compiled configuration
    // Where save files go (chosen at start from kvsfs.dat; the save library writes there).
    std::uint8_t saveFolderMode = 0;  // 0 title folder, 1 app data, 2 documents, 3 documents/My Games
    std::string saveMakerName = "Kavrin";  // UTF-8 folder names; the title name defaults to the title folder's name
    std::string saveTitleName;
    std::string saveFolder;           // native, ends in '/'
};
FileSources& file_sources();

std::uint8_t file_type_of(std::string_view name);

struct FileLocation {
    int source = kSourceNone;
    std::uint8_t type = kFileOther;  // for loose files only when asked for
    PackEntry pack{};                // source 2
    std::uint32_t listIndex = 0;     // source 3
    int cacheGroup = 0;              // source 4 (0-3)
    std::uint32_t cacheSlot = 0;
    std::string loosePath;           // source 1: the native path
    std::vector<std::uint8_t> data;  // after load_file
};

// Tries the sources in order. Returns the source (1-4) and fills `loc`, 0 when no
// source has the name, kLocateArchiveError. Reports nothing.
int locate_file(std::string_view name, FileLocation& loc, bool want_type);

// Reads the located file into loc.data. Reports its own failures (104010, 104030,
// the pack errors) with quit requested.
int load_file(FileLocation& loc, std::string_view name);

// Media kinds for resolve_media_name.
constexpr int kMediaImage = 0;
constexpr int kMediaSound = 1;
constexpr int kMediaAny = 9;

// Normalises a script-given name, probes the extensions of `kind` in the configured
// order unless the name already ends in one, and locates it. 0 found (`found` holds
// the normalised name that was found), 1 not found, -1 a lookup reported an error.
int resolve_media_name(FileLocation& loc, std::string_view name, int kind, std::string& found);

// Script names to engine names: separators to '/', "." and ".." components resolved
// (".." never climbs above the start), a leading '/' and a trailing '/' dropped, a
// leading ':' or ":/" skipped, ASCII letters lower-cased (not the trail bytes of
// double-byte characters), then '/' back to '\'.
std::string normalize_name(std::string_view name);

// True when loose files are tried before packs at this moment: never in a packaged
// start; otherwise by looseFirst (scripts from the compiler) or looseFirstPacked
// (scripts from packs) of the compiled configuration.
bool loose_before_packs();

// Reports a locate_file result that is not a source: 0 -> 104060, -1 -> 104010,
// -2 -> 901040, each with the name and quit requested.
void report_locate_failure(int result, std::string_view name);

// Locates and loads `name` as it is (no probing), reporting every failure; true when loaded.
bool load_game_file_reporting(std::string_view name, std::vector<std::uint8_t>& out);

// ---- the memory cache -----------------------------------------------------------
constexpr int kCacheGroups = 4;
constexpr std::size_t kCacheGroupLimit = 512;

struct CachedFile {
    std::string name;  // normalised
    std::vector<std::uint8_t> data;
    std::uint8_t type = kFileOther;
};
struct CacheGroup {
    std::vector<CachedFile> files;  // oldest first
    std::uint64_t totalSize = 0;
};
const CacheGroup& cache_group(int group);  // 0-3

// Preloads the file `name` (probed as `kind`) into cache group 0-3. A file already in
// the group moves to its end; otherwise it is loaded and appended, dropping the oldest
// slot of a full group. 0 also when the name does not resolve (nothing happens); -1
// after a reported load failure.
int cache_preload(int group, std::string_view name, int kind);

// ---- files the script compiler delivers ------------------------------------------
struct CompilerFile {
    std::string name;
    std::vector<std::uint8_t> data;
};
// Filled once by the compiler link at start; empty otherwise.
std::vector<CompilerFile>& compiler_files();

// ---- loose files ---------------------------------------------------------------------

// The native path of the regular file `name` (engine name) below `root`, or empty.
// Each component matches exactly or, failing that, ignoring ASCII case; "." and ".."
// never lead above `root`; a folder is not a file.
std::string find_loose_file(const std::string& root, std::string_view name);

// A disk path from a script (Shift-JIS, '\' or '/'): a relative one below the work
// folder, one starting with a separator as an absolute path. Existing components are
// matched ignoring case, missing ones kept as given. Empty when the result lies
// outside the title folder, the work folder and the title's data folder
// (FileSources::titleDataFolder), also through symbolic links.
std::string resolve_disk_path(std::string_view script_path);

// Forgets the cached folder listings; call after the engine creates, copies or deletes
// files. Listings also refresh by themselves when a folder's modification time changes.
void forget_loose_listings();

// Empties the memory cache, the compiler list and the listings (tests, a new run).
void reset_file_service();

}  // namespace kv
