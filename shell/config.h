#pragma once
// The engine's three configuration files:
//  - kvbin\kvcfg.kbn, the compiled configuration that comes with the title (screen
//    size, window title, developer and file-access switches), read at start-up by
//    step_compiled_configuration;
//  - kvcfg.dat in the title folder, the player's settings (drawing, full screen,
//    performance), read by step_user_settings;
//  - kvsfs.dat in the title folder, which chooses the save folder, read by step_save_folder.
// Byte layouts: docs/formats.md. Every byte is untrusted: a missing, short or damaged
// settings file keeps the defaults; a damaged compiled configuration stops the start.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kv {

constexpr const char* kCompiledConfigurationName = "kvbin\\kvcfg.kbn";

// Applies the 32 slots of kvcfg.dat (missing slots read as 0) to the user settings (shell/user_settings.h), then
// the values that are fixed whatever the file holds.
void apply_user_settings(std::span<const std::uint8_t> file);
// The save-folder mode slot of kvsfs.dat (slot 21): 0-3, anything else 0.
std::uint8_t save_folder_mode(std::span<const std::uint8_t> file);

// step_user_settings: reads kvcfg.dat from the title folder (missing: defaults).
void read_user_settings();
// step_save_folder: reads kvsfs.dat and sets saveFolder and titleDataFolder. The
// documents folder is the one `xdg-user-dir DOCUMENTS` names (documents_folder_from), else
// ~/Documents. Nothing is created.
void read_save_folder_settings();

// The documents folder as `xdg-user-dir DOCUMENTS` gives it, without starting the tool: the
// last XDG_DOCUMENTS_DIR line of `user_dirs` (the text of user-dirs.dirs) in one of its two
// forms, "$HOME/path" or "/path"; without one, $XDG_DOCUMENTS_DIR (`from_environment`) or else
// the home folder, as the tool answers when it is installed. ~/Documents when the tool is not
// installed and the file names no folder, or when the answer is not an absolute path. A
// line the shell would expand in other ways is not a folder name and is passed over.
std::string documents_folder_from(std::string_view user_dirs, const std::string& home,
                                  const std::string& from_environment, bool tool_installed);

// The save folder for a mode, from the base folders and the maker and title names
// (native paths, ending in '/').
struct SaveFolders {
    std::string saveFolder;
    std::string titleDataFolder;
};
SaveFolders save_folders_for(int mode, const std::string& exe_folder, const std::string& app_data,
                             const std::string& documents, const std::string& maker, const std::string& title);

// Applies a compiled configuration image. 0; 1 after a reported validation error
// (901020 screen size or threadedFrames, 901000 title too long, 105010 file too short).
int apply_compiled_configuration(std::span<const std::uint8_t> file);
// step_compiled_configuration: locates and loads kvbin\kvcfg.kbn through the file service and
// applies it. 0, 1 after a validation error, -1 when the file is missing or unreadable
// (all reported with quit requested).
int read_compiled_configuration();

// The GPU texture edge for a screen edge: the smallest of 256 ... 4096 that holds it.
int texture_edge_for(int screen_edge);

}  // namespace kv
