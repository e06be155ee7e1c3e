#pragma once
// Save data: the commands SAVE_WRITE (slot 86), SAVE_LOAD (slot 54) and
// SAVE_DISCARD (slot 87), the 1024 pending blocks and the 500 memory saves.
//
// A save command with a DNO turns a variable, a group of variables or a layer
// image into a compressed block kept in memory; a save command with a file name or
// a memory-save number writes every kept block there and forgets them. A load
// command reads one block back. The layout of files and memory saves is
// save/sd_format.h (docs/formats.md).
//
// Files are never rewritten in place: the new contents go to a temporary file
// beside the old one, are flushed to disk and renamed over it, so a save that dies
// half-way leaves the previous file whole. Appends take the same road.
//
// State lives here and is touched only on the frame thread.
#include <cstdint>
#include <string>
#include <vector>

#include "core/errors.h"
#include "save/sd_format.h"

namespace kv::save {

// Codes of our own (docs/errors.md).
constexpr ErrorCode kErrDamaged = 108130;        // (file or memory save, what is wrong)
constexpr ErrorCode kErrMemoryNumber = 108140;   // (the number)
constexpr ErrorCode kErrNoSource = 108150;       // SAVE_LOAD names neither a file nor a memory save

// Codes the commands share with the rest of the engine.
constexpr ErrorCode kErrLayerMissing = 101250;
constexpr ErrorCode kErrSystemValue = 101150;     // loading into a system value
constexpr ErrorCode kErrOpenFailed = 102100;
constexpr ErrorCode kErrNoBlock = 102110;
constexpr ErrorCode kErrTypeMismatch = 102120;
constexpr ErrorCode kErrCreateFailed = 102140;
constexpr ErrorCode kErrNameBackslash = 102150;
constexpr ErrorCode kErrNameTooLong = 102160;
constexpr ErrorCode kErrAlreadyPending = 102170;
constexpr ErrorCode kErrSignature = 108030;
constexpr ErrorCode kErrVersion = 108040;
constexpr ErrorCode kErrNotVariableData = 108050;
constexpr ErrorCode kErrTooLarge = 108070;
constexpr ErrorCode kErrDimensionCount = 108080;
constexpr ErrorCode kErrDimensionSize = 108090;
constexpr ErrorCode kErrNotLayerData = 108100;
constexpr ErrorCode kErrLayerDamaged = 108110;
constexpr ErrorCode kErrBadData = 900000;

constexpr std::int64_t kPackMemoryNumber = 99999;  // SAVE_WRITE memory = 99999 builds the pack
constexpr std::size_t kMaxNameLength = 32;

struct SaveState {
    std::vector<std::uint8_t> pending[kLastDno + 1];  // index = DNO; pending while not empty
    std::vector<std::uint8_t> memory[kMemorySaves];   // images in the file layout; empty = nothing saved
};
SaveState& save_state();
// Discards every pending block and empties every memory save.
void reset_save_state();

// Binds the three commands into the command table.
void add_save_commands();

int cmd_save_write();
int cmd_save_load();
int cmd_save_discard();

// A script's save-file name made into the file's name: "/" becomes "\", ASCII
// upper case becomes lower case, ".sd" is appended unless the name ends in it.
// Reports 102160 (longer than 32 bytes) or 102150 (a "\") and returns false.
bool complete_save_name(std::string_view name, std::string& out);

// Writes the pending blocks (DNO ascending) into the file at `path` (native), as
// SAVE_WRITE does, reporting its failures; `name` is the script's name for messages.
bool flush_to_file(const std::string& path, const std::string& name);

}  // namespace kv::save
