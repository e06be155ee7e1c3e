#pragma once
// The exchange between the engine and the script compiler it starts for a development
// run: two named shared-memory blocks, the same layout on both sides.
//
// The control block (kControlSize bytes, created and zeroed by the engine):
//   kReady        compiler: 1 = the compiled files are ready to be handed over
//   kDataCreated  engine:   1 = the data block exists
//   kResult       compiler: 1 = success, the engine runs; anything else = it does not
//   kFileCount    compiler: number of files in the data block
//   kDataSize     compiler: size of the data block in bytes (0 means kEmptyDataSize)
//   kVersion      engine:   kExchangeVersion
//   kFolder       both:     zero-terminated text: the engine writes the title folder,
//                           the compiler may leave it or write the work folder to use
// All words are 32-bit little-endian.
//
// The data block (created by the engine at the size the compiler asked for, filled by
// the compiler) holds the files back to back: a 32-bit name length N, N bytes of name
// including its terminating zero, a 32-bit data size S, S bytes of data.
//
// The block names carry the title folder (and the platform adds the user), so that
// two titles developed at once, or two users, never see each other's blocks. The
// compiler runs in the title folder and finds the names from its current folder.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/file_service.h"

namespace kv::exchange {

constexpr std::size_t kControlSize = 512;
constexpr std::size_t kReady = 0;
constexpr std::size_t kDataCreated = 4;
constexpr std::size_t kResult = 12;
constexpr std::size_t kFileCount = 16;
constexpr std::size_t kDataSize = 20;
constexpr std::size_t kVersion = 128;
constexpr std::size_t kFolder = 132;
constexpr std::size_t kFolderCapacity = kControlSize - kFolder;  // with the terminating zero

constexpr std::uint32_t kExchangeVersion = 555;
constexpr std::uint32_t kResultSuccess = 1;
constexpr std::uint32_t kEmptyDataSize = 16;
// The largest data block the engine creates; a compiler asking for more is refused.
constexpr std::uint32_t kMaxDataSize = 1u << 30;

// The block names for a title folder (a native path ending in '/').
std::string control_block_name(std::string_view title_folder);
std::string data_block_name(std::string_view title_folder);

// Words of a block shared with the other process: loads see the other side's stores
// in order (acquire), stores publish everything written before them (release).
std::uint32_t load_word(const std::uint8_t* block, std::size_t offset);
void store_word(std::uint8_t* block, std::size_t offset, std::uint32_t value);

// The data block's size as the control block gives it (0 means kEmptyDataSize).
std::uint32_t data_size_of(std::uint32_t word);

// The files in the data block's layout.
std::vector<std::uint8_t> pack_files(const std::vector<CompilerFile>& files);

// Reads `count` files from a copy of the data block. Everything in it came from
// another process: a count that cannot fit, a name or data running past the end, a
// name without its terminating zero (or with one inside), an empty name, or bytes
// left over after the last record are refused with a description in `problem`.
// Names are normalised as engine names ('/' becomes '\', lower case).
bool unpack_files(std::span<const std::uint8_t> block, std::uint32_t count, std::vector<CompilerFile>& out,
                  std::string& problem);

// The folder text of the control block. False when it has no terminating zero inside
// the block.
bool read_folder(const std::uint8_t* control, std::string& folder);
// Writes `folder` with its terminating zero; false (nothing written) when it does not fit.
bool write_folder(std::uint8_t* control, std::string_view folder);

}  // namespace kv::exchange
