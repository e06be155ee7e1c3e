/*
 * Finds a named game file and reads it. locate_file records in a FileLocation which source holds
 * the name, and load_file then reads from that source alone, so the two are called in that order
 * on the same location; resolve_media_name and cache_preload build on that pair. Two process-wide
 * states sit behind their own mutexes: per-folder listings used to match loose names ignoring
 * case, and the four cache groups with the compiler's file list. Engine names are Shift-JIS, and
 * each component is converted to UTF-8 before it meets the disk.
 */
#include "archive/file_service.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <unordered_map>

#include "base/file_io.h"
#include "base/sjis.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "core/process.h"

namespace kv {

namespace {

namespace fs = std::filesystem;

// Loose files larger than this are refused as "no memory" (104030): every size the
// engine hands around is 32-bit, as in the file formats.
constexpr std::uintmax_t kMaxLooseFileSize = 0x7FFFFFFFu;

// ---- names ------------------------------------------------------------------------

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII lower-casing of a UTF-8 text (disk names): every byte of a multi-byte
// character is 0x80 or above, so no lead-byte rule is needed.
std::string lower_utf8(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// ext must already be lower case, because only the name's tail is folded; "A.PNG" matches ".png".
bool ends_with_ci(std::string_view name, std::string_view ext) {
    if (name.size() < ext.size()) return false;
    std::string_view tail = name.substr(name.size() - ext.size());
    for (std::size_t i = 0; i < ext.size(); ++i) {
        if (ascii_lower(tail[i]) != ext[i]) return false;
    }
    // The tail must not start inside a double-byte character.
    return !sjis::is_trail_at(name, name.size() - ext.size());
}

bool equal_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// Splits an engine or script name into components at '\' and '/' (never at the trail
// byte of a double-byte character) and resolves "." and "..": ".." removes the
// component before it and never climbs above the start. False for a name holding NUL.
bool split_components(std::string_view name, std::vector<std::string>& out) {
    out.clear();
    std::size_t start = 0;
    // Looping while start <= size yields a last, possibly empty component; empty ones and "." are
    // dropped, so "a\..\b/./c/" gives ["b", "c"] and a leading separator adds nothing.
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && name[end] != '\\' && name[end] != '/') {
            if (name[end] == '\0') return false;
            // A lead byte advances by two, so its trail byte, which may equal '\' (0x5C), is never
            // taken as a separator; a lead byte at the very end advances by one.
            end += sjis::is_lead(name[end]) && end + 1 < name.size() ? 2 : 1;
        }
        if (end > name.size()) end = name.size();
        std::string_view comp = name.substr(start, end - start);
        if (comp == "..") {
            if (!out.empty()) out.pop_back();
        } else if (!comp.empty() && comp != ".") {
            out.emplace_back(comp);
        }
        start = end + 1;
    }
    return true;
}

// ---- folder listings ---------------------------------------------------------------

struct Listing {
    // The folder's modification time when byLower was built; any different time rebuilds the
    // listing.
    fs::file_time_type stamp{};
    std::unordered_map<std::string, std::string> byLower;  // lower-cased name -> name on disk
};

struct LooseState {
    std::mutex lock;  // loads run on the frame and sound threads
    std::unordered_map<std::string, Listing> listings;
};
LooseState& loose() {
    static LooseState s;
    return s;
}

// The entry of `dir` named `want` (UTF-8): the exact name when it exists, else the one
// equal ignoring ASCII case (the smallest such name when there are several).
bool match_entry(const fs::path& dir, const std::string& want, std::string& actual) {
    std::error_code ec;
    // The exact name is probed first, so a listing is built only for names that need the
    // case-insensitive fallback.
    if (fs::exists(dir / want, ec)) {
        actual = want;
        return true;
    }
    fs::file_time_type stamp = fs::last_write_time(dir, ec);
    if (ec) return false;
    LooseState& s = loose();
    std::lock_guard guard(s.lock);
    // A new entry has no listing yet, so it is built whatever the stamp.
    auto [it, fresh] = s.listings.try_emplace(dir.string());
    Listing& l = it->second;
    if (fresh || l.stamp != stamp) {
        l.byLower.clear();
        l.stamp = stamp;
        for (fs::directory_iterator di(dir, ec), end; !ec && di != end; di.increment(ec)) {
            std::string n = di->path().filename().string();
            auto [slot, added] = l.byLower.try_emplace(lower_utf8(n), n);
            // When disk names differ only in case, the bytewise smaller one is kept: "A.png" beats
            // "a.png", whatever order the folder lists them in.
            if (!added && n < slot->second) slot->second = n;
        }
    }
    auto found = l.byLower.find(lower_utf8(want));
    if (found == l.byLower.end()) return false;
    actual = found->second;
    return true;
}

// Resolves components below `root`; missing components are appended as given when
// `keep_missing`, else the result is empty.
std::string resolve_components(const std::string& root, const std::vector<std::string>& comps, bool keep_missing) {
    // Once a component is missing, later ones are not looked up, since their folder does not
    // exist. With keep_missing, root "/t/" and ["Save", "new", "x.dat"], where only "save" exists,
    // give "/t/save/new/x.dat".
    fs::path cur(root);
    bool missing = false;
    for (const std::string& c : comps) {
        std::string disk = sjis::to_utf8(c);  // engine names are Shift-JIS, disk names UTF-8
        std::string actual;
        if (!missing && match_entry(cur, disk, actual)) {
            cur /= actual;
        } else if (keep_missing) {
            missing = true;
            cur /= disk;
        } else {
            return {};
        }
    }
    return cur.string();
}

bool inside_folder(const fs::path& canonical, const std::string& root) {
    // An empty root matches nothing, so an unset folder admits no path.
    if (root.empty()) return false;
    std::error_code ec;
    fs::path r = fs::weakly_canonical(fs::path(root), ec);
    if (ec) return false;
    std::string rs = r.string();
    std::string cs = canonical.string();
    if (cs == rs) return true;
    // A '/' is appended before the prefix test, so "/t/abc" is not taken as inside "/t/ab".
    if (!rs.empty() && rs.back() != '/') rs += '/';
    return cs.compare(0, rs.size(), rs) == 0;
}

// ---- the memory cache ------------------------------------------------------------

struct CacheState {
    std::mutex lock;  // changed by commands on the script thread, read by loads anywhere
    CacheGroup groups[kCacheGroups];
    std::vector<CompilerFile> compiler;
};
CacheState& cache() {
    static CacheState s;
    return s;
}

// Searches groups 0 to 3, each oldest first, and the first match wins. The slot is a plain index,
// so load_file checks it again against the group's size.
int locate_in_cache(std::string_view name, FileLocation& loc) {
    CacheState& c = cache();
    std::lock_guard guard(c.lock);
    for (int g = 0; g < kCacheGroups; ++g) {
        const auto& files = c.groups[g].files;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!equal_ci(files[i].name, name)) continue;
            loc.source = kSourceCache;
            loc.cacheGroup = g;
            loc.cacheSlot = static_cast<std::uint32_t>(i);
            loc.type = files[i].type;
            return kSourceCache;
        }
    }
    return kSourceNone;
}

int locate_in_packs(std::string_view name, FileLocation& loc) {
    std::optional<PackEntry> e = pack_lookup(name);
    if (!e) return kSourceNone;
    loc.source = kSourcePack;
    loc.pack = *e;
    loc.type = e->type;
    return kSourcePack;
}

// A loose file's type comes from its extension, and only when asked for.
int locate_loose(std::string_view name, FileLocation& loc, bool want_type) {
    std::string path = find_loose_file(file_sources().workFolder, name);
    if (path.empty()) return kSourceNone;
    loc.source = kSourceLoose;
    loc.loosePath = std::move(path);
    if (want_type) loc.type = file_type_of(name);
    return kSourceLoose;
}

int load_loose(FileLocation& loc, std::string_view name) {
    std::FILE* f = std::fopen(loc.loosePath.c_str(), "rb");
    if (f == nullptr) {
        reportScriptErrorf(104010, 1, {name});
        return kLoadUnreadable;
    }
    // The stream is unbuffered because the whole file is read by a single fread of its size.
    std::setvbuf(f, nullptr, _IONBF, 0);
    std::error_code ec;
    std::uintmax_t size = fs::file_size(loc.loosePath, ec);
    if (ec) {
        std::fclose(f);
        reportScriptErrorf(104010, 1, {name});
        return kLoadUnreadable;
    }
    // Oversized files and failed resizes both report 104030; unreadable ones report 104010.
    if (size > kMaxLooseFileSize) {
        std::fclose(f);
        reportScriptErrorf(104030, 1, {name});
        return kLoadUnreadable;
    }
    if (!checked_resize(loc.data, static_cast<std::size_t>(size))) {
        std::fclose(f);
        reportScriptErrorf(104030, 1, {name});
        return kLoadUnreadable;
    }
    std::size_t got = size == 0 ? 0 : std::fread(loc.data.data(), 1, loc.data.size(), f);
    std::fclose(f);
    // A short read clears the data, so no partial file is returned.
    if (got != loc.data.size()) {
        loc.data.clear();
        reportScriptErrorf(104010, 1, {name});
        return kLoadUnreadable;
    }
    return kLoadOk;
}

// The extension a byte of the image or sound order names, or empty.
std::string_view image_extension(std::uint8_t b) {
    // Codes 1 to 6 name an extension; any other code gives empty, and resolve_media_name skips
    // that slot. The default order {1,2,3,4,5,6,0,0} probes .png, .bmp, .jpg, .gif, .psb and
    // .webp.
    switch (b) {
        case 1: return ".png";
        case 2: return ".bmp";
        case 3: return ".jpg";
        case 4: return ".gif";
        case 5: return ".psb";
        case 6: return ".webp";
        default: return {};
    }
}
std::string_view sound_extension(std::uint8_t b) {
    // With the default order {1,2,0,0}, .ogg is probed before .wav.
    switch (b) {
        case 1: return ".ogg";
        case 2: return ".wav";
        default: return {};
    }
}

bool has_kind_extension(std::string_view name, int kind) {
    // Any kind other than kMediaAny and kMediaImage is checked as sound.
    if (kind == kMediaAny) return true;
    if (kind == kMediaImage) {
        for (std::string_view e : {".bmp", ".png", ".jpg", ".gif", ".psb", ".webp", ".kcg"}) {
            if (ends_with_ci(name, e)) return true;
        }
        return false;
    }
    return ends_with_ci(name, ".wav") || ends_with_ci(name, ".ogg");
}

}  // namespace

FileSources& file_sources() {
    static EngineRecord<FileSources> record;
    return *record;
}

std::uint8_t file_type_of(std::string_view name) {
    static constexpr std::pair<std::string_view, FileType> kTypes[] = {
        {".bmp", kFileBmp}, {".png", kFilePng}, {".jpg", kFileJpg}, {".gif", kFileGif}, {".wav", kFileWav},
        {".ogg", kFileOgg}, {".psd", kFilePsd}, {".kcg", kFileKcg}, {".psb", kFilePsb}, {".webp", kFileWebp},
    };
    // The first listed extension the name ends with wins: "bg\a.PNG" gives kFilePng, and an
    // unknown ending gives kFileOther.
    for (const auto& [ext, type] : kTypes) {
        if (ends_with_ci(name, ext)) return type;
    }
    return kFileOther;
}

// ":/BG/../Img\A.PNG" loses ":/", splits to ["Img", "A.PNG"] and becomes "img\a.png". A name
// holding NUL gives empty, which callers treat as unresolvable.
std::string normalize_name(std::string_view name) {
    // A leading ':' (or ":/", ":\") is skipped.
    if (!name.empty() && name[0] == ':') {
        name.remove_prefix(1);
        if (!name.empty() && (name[0] == '/' || name[0] == '\\')) name.remove_prefix(1);
    }
    std::vector<std::string> comps;
    if (!split_components(name, comps)) return {};
    std::string out;
    for (const std::string& c : comps) {
        if (!out.empty()) out += '\\';
        out += c;
    }
    sjis::to_lower_ascii(out);
    return out;
}

bool loose_before_packs() {
    // A packaged start always tries packs first, whatever the configuration says.
    if (process().packaged) return false;
    return file_sources().scriptsFromPacks ? file_sources().looseFirstPacked : file_sources().looseFirst;
}

int locate_file(std::string_view name, FileLocation& loc, bool want_type) {
    // The location is reset first, so no field from an earlier lookup survives into this one.
    loc = FileLocation{};
    if (name.empty()) return kSourceNone;
    if (locate_in_cache(name, loc) != kSourceNone) return kSourceCache;
    {
        // The compiler's list comes second, so a delivered file shadows the same name in packs and
        // loose files but not a cached copy.
        const std::vector<CompilerFile>& list = compiler_files();
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!equal_ci(list[i].name, name)) continue;
            loc.source = kSourceCompiler;
            loc.listIndex = static_cast<std::uint32_t>(i);
            if (want_type) loc.type = file_type_of(name);
            return kSourceCompiler;
        }
    }
    // When loose files come first and none matches, the pack result is returned as it is,
    // kSourceNone included.
    if (loose_before_packs()) {
        if (locate_loose(name, loc, want_type) != kSourceNone) return kSourceLoose;
        return locate_in_packs(name, loc);
    }
    if (locate_in_packs(name, loc) != kSourceNone) return kSourcePack;
    return locate_loose(name, loc, want_type);
}

int load_file(FileLocation& loc, std::string_view name) {
    // Cleared first, so a failure never leaves an earlier file's bytes.
    loc.data.clear();
    switch (loc.source) {
        case kSourceCache: {
            CacheState& c = cache();
            std::lock_guard guard(c.lock);
            // The & 3 keeps the group index within 0 to 3.
            const auto& files = c.groups[loc.cacheGroup & 3].files;
            if (loc.cacheSlot >= files.size()) {
                reportScriptErrorf(104010, 1, {name});
                return kLoadUnreadable;
            }
            // The bytes are copied, so the cached entry keeps its own data.
            loc.data = files[loc.cacheSlot].data;
            return kLoadOk;
        }
        case kSourceCompiler: {
            const std::vector<CompilerFile>& list = compiler_files();
            if (loc.listIndex >= list.size()) {
                reportScriptErrorf(104010, 1, {name});
                return kLoadUnreadable;
            }
            loc.data = list[loc.listIndex].data;
            return kLoadOk;
        }
        case kSourcePack: {
            int r = pack_read(loc.pack, loc.data);
            if (r == kPackReadOk) return kLoadOk;
            // kPackReadDamaged becomes kLoadDamaged; every other pack failure becomes
            // kLoadUnreadable.
            return r == kPackReadDamaged ? kLoadDamaged : kLoadUnreadable;
        }
        case kSourceLoose: return load_loose(loc, name);
        // A location that no lookup filled reports 104060.
        default: reportScriptErrorf(104060, 1, {name}); return kLoadUnreadable;
    }
}

// With the default image order, "BG\Title" tries "bg\title.png", then .bmp, .jpg, .gif, .psb and
// .webp, skips the empty seventh slot and tries .kcg last. A negative lookup result stops the
// probing at once with -1.
int resolve_media_name(FileLocation& loc, std::string_view name, int kind, std::string& found) {
    std::string base = normalize_name(name);
    found.clear();
    if (base.empty()) return 1;
    if (has_kind_extension(base, kind)) {
        int r = locate_file(base, loc, true);
        if (r < 0) return -1;
        if (r == kSourceNone) return 1;
        found = base;
        return 0;
    }
    // Images: the configured order, then the engine's own container, which the order
    // has no code for.
    std::size_t count = kind == kMediaImage ? 8 : 2;
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view ext = kind == kMediaImage ? (i < 7 ? image_extension(file_sources().imageOrder[i]) : ".kcg")
                                                   : sound_extension(file_sources().soundOrder[i]);
        if (ext.empty()) continue;
        std::string candidate = base + std::string(ext);
        int r = locate_file(candidate, loc, true);
        if (r < 0) return -1;
        if (r != kSourceNone) {
            found = std::move(candidate);
            return 0;
        }
    }
    return 1;
}

void report_locate_failure(int result, std::string_view name) {
    switch (result) {
        case kSourceNone: reportScriptErrorf(104060, 1, {name}); break;
        case kLocateArchiveError: reportScriptErrorf(901040, 1, {name}); break;
        // Any other result, -1 included, reports 104010.
        default: reportScriptErrorf(104010, 1, {name}); break;
    }
}

bool load_game_file_reporting(std::string_view name, std::vector<std::uint8_t>& out) {
    FileLocation loc;
    int r = locate_file(name, loc, false);
    // r <= 0 covers both a missing name and a lookup error.
    if (r <= 0) {
        report_locate_failure(r, name);
        return false;
    }
    if (load_file(loc, name) != kLoadOk) return false;
    out = std::move(loc.data);
    return true;
}

// The & 3 maps any int onto the four groups.
const CacheGroup& cache_group(int group) { return cache().groups[group & 3]; }

int cache_preload(int group, std::string_view name, int kind) {
    // A group outside 0 to 3 is ignored and still returns 0.
    if (group < 0 || group >= kCacheGroups) return 0;
    FileLocation loc;
    std::string found;
    int r = resolve_media_name(loc, name, kind, found);
    if (r != 0) return 0;  // an unresolvable name does nothing
    CacheState& c = cache();
    {
        std::lock_guard guard(c.lock);
        auto& files = c.groups[group].files;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!equal_ci(files[i].name, found)) continue;
            // A file already in the group rotates to the end, the newest place, without being
            // loaded again.
            std::rotate(files.begin() + static_cast<std::ptrdiff_t>(i), files.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        files.end());
            return 0;
        }
    }
    if (load_file(loc, found) != kLoadOk) return -1;
    std::lock_guard guard(c.lock);
    CacheGroup& g = c.groups[group];
    // A full group of 512 drops its oldest file, the front one, and subtracts that file's size
    // from totalSize before the new one is counted.
    if (g.files.size() >= kCacheGroupLimit) {
        g.totalSize -= g.files.front().data.size();
        g.files.erase(g.files.begin());
    }
    g.totalSize += loc.data.size();
    g.files.push_back(CachedFile{found, std::move(loc.data), loc.type});
    return 0;
}

// The list is kept in CacheState, so reset_file_service clears it along with the cache.
std::vector<CompilerFile>& compiler_files() { return cache().compiler; }

std::string find_loose_file(const std::string& root, std::string_view name) {
    std::vector<std::string> comps;
    // No component may be missing here. An empty root, a NUL, or a name with no component left,
    // such as "..", gives empty.
    if (root.empty() || !split_components(name, comps) || comps.empty()) return {};
    std::string path = resolve_components(root, comps, false);
    if (path.empty()) return {};
    std::error_code ec;
    // Folders and missing entries give empty.
    if (!fs::is_regular_file(path, ec)) return {};
    return path;
}

std::string resolve_disk_path(std::string_view script_path) {
    // A leading separator starts from "/" instead of the work folder.
    bool absolute = !script_path.empty() && (script_path[0] == '\\' || script_path[0] == '/');
    std::vector<std::string> comps;
    if (!split_components(script_path, comps)) return {};
    std::string base = absolute ? std::string("/") : file_sources().workFolder;
    if (base.empty()) return {};
    std::string path = resolve_components(base, comps, true);
    std::error_code ec;
    // A dangling symbolic link is not followed by the check below, but a create or a
    // copy through it would land wherever it points.
    fs::path walk;
    // Walks the path prefix by prefix and stops at the first prefix that does not exist; a link
    // that exists but points nowhere refuses the whole path.
    for (const fs::path& part : fs::path(path)) {
        walk /= part;
        fs::file_status st = fs::symlink_status(walk, ec);
        if (st.type() == fs::file_type::not_found) break;
        if (fs::is_symlink(st) && !fs::exists(walk, ec)) return {};
    }
    // weakly_canonical resolves links and ".." in the existing part, so the check sees where the
    // path really lands; the path as resolved, not its canonical form, is returned.
    fs::path canonical = fs::weakly_canonical(fs::path(path), ec);
    if (ec) return {};
    // The allowed roots are the work folder, the executable's folder and titleDataFolder.
    const std::string* roots[] = {&file_sources().workFolder, &process().exeFolder, &file_sources().titleDataFolder};
    for (const std::string* root : roots) {
        if (inside_folder(canonical, *root)) return path;
    }
    return {};
}

void forget_loose_listings() {
    LooseState& s = loose();
    std::lock_guard guard(s.lock);
    s.listings.clear();
}

void reset_file_service() {
    // The listing lock is released before the cache lock is taken, so the two are never held
    // together here.
    forget_loose_listings();
    CacheState& c = cache();
    std::lock_guard guard(c.lock);
    for (CacheGroup& g : c.groups) g = CacheGroup{};
    c.compiler.clear();
}

}  // namespace kv
