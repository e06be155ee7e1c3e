/*
 * Reads the engine's three configuration sources and writes their values into shared records:
 * user_settings() for the player's drawing and performance choices, file_sources() for save
 * folders and file-probing order, and title_config() for screen and window values. The two player
 * files, kvcfg.dat and kvsfs.dat, come from the title folder as fixed 128-byte images of 32
 * four-byte slots. The compiled configuration comes through the file service and is checked field
 * by field. Any failed check is reported and stops the start. The save folder is built from a
 * mode, the app-data or documents folder, and the maker and title names; the documents folder is
 * found by reading user-dirs.dirs rather than by starting a tool.
 */
#include "shell/config.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "archive/file_service.h"
#include "base/reader.h"
#include "base/text.h"
#include "base/sjis.h"
#include "core/process.h"
#include "core/title_config.h"
#include "script/script_set.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "shell/user_settings.h"

namespace kv {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSettingsSlots = 32;
// Only the first 128 bytes are read, so a longer settings file is accepted and its tail is
// ignored.
constexpr std::size_t kSettingsSize = kSettingsSlots * 4;
constexpr std::size_t kSaveFolderSlot = 21;
constexpr std::size_t kTitleLimit = 128;
// The 16-bit title length sits at offset 76, and the title bytes start right after it at 78.
constexpr std::size_t kConfigFixedSize = 78;  // up to the title bytes

// The first 128 bytes of a settings file in the title folder (name matched ignoring
// case); empty when the file is missing, unreadable or shorter than 32 slots.
std::vector<std::uint8_t> read_settings_file(const char* name) {
    std::string path = find_loose_file(process().exeFolder, name);
    if (path.empty()) return {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    std::vector<std::uint8_t> bytes(kSettingsSize);
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // A file under 128 bytes gives an empty result, so apply_user_settings writes only its fixed
    // values and save_folder_mode returns 0.
    if (got != kSettingsSize) return {};
    return bytes;
}

// Slot n is the four bytes at offset n*4; for example, slot 21 is bytes 84-87. Callers must first
// check that the image holds 128 bytes.
std::uint32_t slot(std::span<const std::uint8_t> file, std::size_t n) { return load_u32(file.data() + n * 4); }

// A folder name taken from a setting: no separators, not "." or "..", not empty.
std::string folder_name(std::string name, const std::string& fallback) {
    // The separators are replaced before the empty check, so "A/B" becomes "A_B", while "", "."
    // and ".." fall back.
    for (char& c : name) {
        if (c == '/' || c == '\0') c = '_';
    }
    if (name.empty() || name == "." || name == "..") return fallback;
    return name;
}

std::string with_slash(std::string s) {
    // An empty string becomes "/", so an empty base folder turns into the root.
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

// user-dirs.dirs is a few hundred bytes; a larger file is read no further than this.
constexpr std::size_t kUserDirsLimit = 64 * 1024;

// True when an executable file of that name is in a folder of $PATH.
bool program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest = path;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty PATH entry (for example "::") is skipped rather than read as the current
        // folder.
        if (folder.empty()) continue;
        std::error_code ec;
        const fs::path candidate = fs::path(folder) / name;
        const fs::file_status st = fs::status(candidate, ec);
        constexpr fs::perms kAnyExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        // fs::status follows symlinks; an entry that cannot be examined, or has no execute bit for
        // anyone, does not count.
        if (!ec && fs::is_regular_file(st) && (st.permissions() & kAnyExec) != fs::perms::none) return true;
    }
    return false;
}

// The value of one user-dirs.dirs line `NAME="$HOME/path"` or `NAME="/path"` (the only two
// forms the file has; a backslash keeps the character after it). Empty for other lines.
std::string user_dirs_value(std::string_view line, std::string_view name, const std::string& home) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // The name must be followed directly by '=': "XDG_DOCUMENTS_DIRX=" does not match.
    if (line.size() < name.size() + 1 || line.substr(0, name.size()) != name || line[name.size()] != '=') return {};
    line.remove_prefix(name.size() + 1);
    if (line.empty() || line.front() != '"') return {};
    line.remove_prefix(1);
    std::string value;
    constexpr std::string_view kHome = "$HOME";
    // $HOME is replaced only when '/', the closing quote or the end follows it. With home
    // "/home/u", `"$HOME/Docs"` gives "/home/u" + "/Docs" = "/home/u/Docs", while "$HOMEX" is left
    // in place and then rejected by the '$' check.
    if (line.substr(0, kHome.size()) == kHome &&
        (line.size() == kHome.size() || line[kHome.size()] == '/' || line[kHome.size()] == '"')) {
        value = home;
        line.remove_prefix(kHome.size());
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            // Only spaces or a comment may follow the closing quote.
            std::string_view after = line.substr(i + 1);
            while (!after.empty() && (after.front() == ' ' || after.front() == '\t' || after.front() == '\r'))
                after.remove_prefix(1);
            // Any other text after the closing quote rejects the whole line, even if the quoted
            // part is valid.
            if (!after.empty() && after.front() != '#') return {};
            return value;
        }
        // Anything the shell would expand or run is not a folder name of this file.
        if (c == '$' || c == '`') return {};
        if (c == '\\') {
            // A backslash as the last character has nothing to keep, so the line is rejected.
            if (++i == line.size()) return {};
            value += line[i];
            continue;
        }
        value += c;
    }
    return {};  // no closing quote
}

// The documents folder as `xdg-user-dir DOCUMENTS` gives it, found without starting it (a
// process start costs more than the rest of the step): the folder named in user-dirs.dirs,
// else $XDG_DOCUMENTS_DIR, else the home folder when the tool is installed and ~/Documents
// when it is not.
std::string documents_folder() {
    const platform::Platform& p = os();
    // Without a known home folder, /tmp stands in for it in every fallback below.
    const std::string home = p.folders.home.empty() ? std::string("/tmp") : p.folders.home;
    std::string user_dirs;
    if (!p.folders.config.empty()) {
        std::ifstream in(p.folders.config + "/user-dirs.dirs", std::ios::binary);
        if (in) {
            char buffer[4096];
            // The file is read in 4096-byte chunks until at least 64 KiB are held, so the text may
            // end up to one chunk past the limit.
            while (user_dirs.size() < kUserDirsLimit && in.read(buffer, sizeof buffer).gcount() > 0)
                user_dirs.append(buffer, static_cast<std::size_t>(in.gcount()));
        }
    }
    const char* from_environment = std::getenv("XDG_DOCUMENTS_DIR");
    return documents_folder_from(user_dirs, home, from_environment != nullptr ? from_environment : "",
                                 program_on_path("xdg-user-dir"));
}

std::string last_component(const std::string& folder) {
    fs::path p(folder);
    // A trailing '/' would give an empty filename, so it is dropped first: "/games/title/" gives
    // "title".
    if (!p.empty() && folder.back() == '/') p = p.parent_path();
    return p.filename().string();
}

}  // namespace

std::string documents_folder_from(std::string_view user_dirs, const std::string& home,
                                  const std::string& from_environment, bool tool_installed) {
    std::string found;
    while (!user_dirs.empty()) {
        const std::size_t end = user_dirs.find('\n');
        const std::string_view line = user_dirs.substr(0, end);
        user_dirs = end == std::string_view::npos ? std::string_view() : user_dirs.substr(end + 1);
        std::string value = user_dirs_value(line, "XDG_DOCUMENTS_DIR", home);
        if (!value.empty()) found = std::move(value);  // the last line that names it wins
    }
    // A folder named in the file beats the environment value, and either of those is used only
    // when xdg-user-dir is on PATH.
    if (found.empty() && tool_installed) found = from_environment.empty() ? home : from_environment;
    // A relative answer such as "Docs", or one holding a NUL, falls back to home + "/Documents".
    if (!found.empty() && found[0] == '/' && found.find('\0') == std::string::npos) return found;
    return home + "/Documents";
}

void apply_user_settings(std::span<const std::uint8_t> file) {
    UserSettings& settings = user_settings();
    if (file.size() >= kSettingsSize) {
        // Only the values 0 and 1 change a setting; any other value leaves the default in place.
        auto bit = [&](std::size_t n, auto apply) {
            std::uint32_t v = slot(file, n);
            if (v <= 1) apply(v == 1);
        };
        bit(0, [&](bool on) { settings.videoMethod = on ? 1 : 0; });
        bit(2, [&](bool on) { settings.allowSse = on; });
        bit(3, [&](bool on) { settings.allowSse2 = on; });
        // A zero in slot 4 forces a single worker; any other value leaves maxWorkers unchanged.
        if (slot(file, 4) == 0) settings.maxWorkers = 1;
        // Slot 6 is inverted: 1 turns resolution changes off.
        bit(6, [&](bool on) { settings.changeResolution = !on; });
        switch (slot(file, 7)) {
            case 0: settings.scalingMode = 1; break;
            case 1: settings.scalingMode = 2; break;
            case 2: settings.scalingMode = 3; break;
            case 3: settings.scalingMode = 0; break;
            default: break;
        }
        // Slot 8 also sets filtering, and its values 2 and 3 turn off direct3dAllowed as well.
        switch (slot(file, 8)) {
            case 0: settings.drawMethod = 3; settings.filtering = 1; break;
            case 1: settings.drawMethod = 2; settings.filtering = 1; break;
            case 2: settings.drawMethod = 1; settings.filtering = 1; settings.direct3dAllowed = false; break;
            case 3: settings.drawMethod = 0; settings.filtering = 0; settings.direct3dAllowed = false; break;
            default: break;
        }
        bit(10, [&](bool on) { settings.userScriptSetting = on ? 1 : 0; });
        bit(13, [&](bool on) { settings.sixteenBitTextures = on; });
        bit(14, [&](bool on) { settings.ditherSixteenBit = on; });
        bit(22, [&](bool on) { settings.disableDesktopComposition = on; });
        bit(23, [&](bool on) { settings.gpuSprites = on; });
    }
    // These two lines run even for an empty or short file.
    settings.tileWidthLimit = 512;
    // Folds any non-zero filtering value to 1, so only 0 or 1 leaves this function.
    settings.filtering = settings.filtering != 0 ? 1 : 0;
}

std::uint8_t save_folder_mode(std::span<const std::uint8_t> file) {
    if (file.size() < kSettingsSize) return 0;
    std::uint32_t mode = slot(file, kSaveFolderSlot);
    // An out-of-range mode such as 7 becomes 0, the title folder.
    return mode <= 3 ? static_cast<std::uint8_t>(mode) : 0;
}

void read_user_settings() { apply_user_settings(read_settings_file("kvcfg.dat")); }

SaveFolders save_folders_for(int mode, const std::string& exe_folder, const std::string& app_data,
                             const std::string& documents, const std::string& maker, const std::string& title) {
    SaveFolders f;
    // Modes 0 and out-of-range use the title folder: exe folder "/g/t" gives "/g/t/save/".
    if (mode < 1 || mode > 3) {
        f.titleDataFolder = with_slash(exe_folder);
        f.saveFolder = f.titleDataFolder + "save/";
        return f;
    }
    std::string base = mode == 1 ? app_data : documents;
    base = with_slash(base);
    if (mode == 3) base += "My Games/";
    // For example, mode 3 with documents "/home/u/Documents", maker "Kavrin" and title "T" gives
    // "/home/u/Documents/My Games/Kavrin_SaveData/T/", and the save folder adds "save/".
    f.titleDataFolder = base + maker + "_SaveData/" + title + "/";
    f.saveFolder = f.titleDataFolder + "save/";
    return f;
}

void read_save_folder_settings() {
    FileSources& e = file_sources();
    e.saveFolderMode = save_folder_mode(read_settings_file("kvsfs.dat"));
    ProcessInfo& p = process();
    p.documentsFolder = documents_folder();
    // An app-data folder that is already set is kept, and only an empty one is filled from the
    // platform.
    if (p.appDataFolder.empty()) p.appDataFolder = os().folders.app_data;
    e.saveMakerName = folder_name(e.saveMakerName, "Kavrin");
    // The title name falls back to the title folder's own name, and to "Title" when that name is
    // unusable.
    std::string title_fallback = folder_name(last_component(p.exeFolder), "Title");
    e.saveTitleName = folder_name(e.saveTitleName, title_fallback);
    SaveFolders f = save_folders_for(e.saveFolderMode, p.exeFolder, p.appDataFolder, p.documentsFolder,
                                     e.saveMakerName, e.saveTitleName);
    e.saveFolder = f.saveFolder;
    e.titleDataFolder = f.titleDataFolder;
}

int texture_edge_for(int screen_edge) {
    // Returns the smallest of these edges that is at least the screen edge: 640 gives 1024 and 480
    // gives 512. Anything over 2048 gives 4096.
    for (int edge : {256, 512, 1024, 2048}) {
        if (edge >= screen_edge) return edge;
    }
    return 4096;
}

int apply_compiled_configuration(std::span<const std::uint8_t> file) {
    TitleConfig& c = title_config();
    FileSources& files = file_sources();
    const std::string_view name = kCompiledConfigurationName;
    if (file.size() < kConfigFixedSize) {
        reportErrorf(kErrorDamagedScriptFile, 1, {name});
        return 1;
    }
    auto u32 = [&](std::size_t at) { return load_u32(file.data() + at); };
    auto low = [&](std::size_t at) { return file[at]; };  // the low byte of a 32-bit field

    std::uint32_t width = u32(16);
    std::uint32_t height = u32(20);
    // A size of 0 x 0 means the desktop size, which skips the range check; otherwise the width
    // must be 128-8192 and the height 16-8192.
    if (width == 0 && height == 0) {
        width = static_cast<std::uint32_t>(process().desktopWidth);
        height = static_cast<std::uint32_t>(process().desktopHeight);
    } else if (width < 128 || width > 8192 || height < 16 || height > 8192) {
        reportErrorf(901020, 1, {name, strprintf("screen size %u x %u", width, height)});
        return 1;
    }
    c.screenWidth = static_cast<std::int32_t>(width);
    c.screenHeight = static_cast<std::int32_t>(height);
    c.showAfterFirstFrame = low(24) != 0;
    // Takes as many bytes as each order array holds, starting at offsets 28 and 36.
    for (std::size_t i = 0; i < files.imageOrder.size(); ++i) files.imageOrder[i] = file[28 + i];
    for (std::size_t i = 0; i < files.soundOrder.size(); ++i) files.soundOrder[i] = file[36 + i];

    std::size_t title_length = load_u16(file.data() + 76);
    if (title_length > kTitleLimit) {
        reportErrorf(901000, 1, {name, static_cast<int>(title_length)});
        return 1;
    }
    // The title must fit within the file as well as under the 128-byte cap, or the file counts as
    // damaged.
    if (kConfigFixedSize + title_length > file.size()) {
        reportErrorf(kErrorDamagedScriptFile, 1, {name});
        return 1;
    }
    std::string title(reinterpret_cast<const char*>(file.data() + kConfigFixedSize), title_length);
    // The title ends at its first NUL, and an empty title becomes a single space.
    if (std::size_t nul = title.find('\0'); nul != std::string::npos) title.resize(nul);
    c.windowTitle = title.empty() ? std::string(" ") : title;

    std::uint32_t threaded = u32(40);
    if (threaded > 1) {
        reportErrorf(901020, 1, {name, strprintf("threadedFrames %u", threaded)});
        return 1;
    }
    c.threadedFrames = threaded == 1;
    // Only a byte of exactly 1 turns debug mode on, while the switches below accept any non-zero
    // byte.
    c.debugMode = low(44) == 1;
    c.soundSetting = low(48);
    c.resizable = low(52) != 0;
    c.framed = low(56) != 0;
    files.looseFirst = low(64) != 0;
    files.looseFirstPacked = low(68) != 0;
    // A texture size that is already non-zero is kept, and only a zero one is derived from the
    // screen size.
    if (c.textureWidth == 0) c.textureWidth = texture_edge_for(c.screenWidth);
    if (c.textureHeight == 0) c.textureHeight = texture_edge_for(c.screenHeight);
    return 0;
}

namespace {

// True when the folder (or a folder below it, a few levels deep) holds script sources.
bool holds_script_sources(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Folders that cannot be read are skipped, and any other iteration error ends the search with
    // false.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    // At most 10000 entries are visited. Entries deeper than depth 3 are skipped and not entered.
    for (int seen = 0; !ec && it != end && seen < 10000; it.increment(ec), ++seen) {
        if (it.depth() > 3) {
            it.disable_recursion_pending();
            continue;
        }
        // The extension is lowered first, so ".KVS" matches as well.
        std::string ext = sjis::lower_ascii(it->path().extension().string());
        if (ext == ".kvs" && it->is_regular_file(ec)) return true;
    }
    return false;
}

// The error message names a file of the set; a player or author starting a folder
// that was never compiled also needs to know which folder and what to do.
void explain_missing_script_set() {
    const std::string& folder = process().exeFolder;
    std::string line = "kavrin: " + folder + " holds no compiled scripts (kvbin/kvcfg.kbn)";
    if (holds_script_sources(folder)) line += "; it holds .kvs sources: compile them first with dazoz SRC_DIR OUT_DIR";
    platform::write_stderr_line(line);
}

}  // namespace

int read_compiled_configuration() {
    FileLocation loc;
    int r = locate_file(kCompiledConfigurationName, loc, false);
    // Every result at or below zero is reported and returns -1, but only a zero result adds the
    // explanation of the missing compiled set.
    if (r <= 0) {
        report_locate_failure(r, kCompiledConfigurationName);
        if (r == 0) explain_missing_script_set();
        return -1;
    }
    if (load_file(loc, kCompiledConfigurationName) != kLoadOk) return -1;
    return apply_compiled_configuration(loc.data);
}

}  // namespace kv
