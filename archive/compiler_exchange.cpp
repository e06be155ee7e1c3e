/*
 * Names the two shared blocks after the title folder, reads and writes the control block's 32-bit
 * words with acquire and release ordering, and turns compiler files into the data block's records
 * and back. pack_files writes the layout that unpack_files reads. unpack_files treats the block as
 * another process's bytes: it checks each length against the bytes left before using it, and it
 * empties its output on any refusal. The folder text at kFolder is read and written only within
 * kFolderCapacity bytes, so neither side reaches past the 512-byte control block.
 */
#include "archive/compiler_exchange.h"

#include <atomic>
#include <bit>
#include <cstring>

#include "base/text.h"

namespace kv::exchange {

// read_u32 and the atomic words use the native byte order directly, so a big-endian build stops
// here instead of misreading every length.
static_assert(std::endian::native == std::endian::little, "the exchange words are little-endian");

namespace {

// Appends ':' and then the folder with each '/' made ':', so the name holds no '/': base "X" with
// folder "/g/t/" gives "X::g:t:".
std::string with_folder(std::string_view base, std::string_view folder) {
    std::string name(base);
    name += ':';
    for (char c : folder) name += c == '/' ? ':' : c;
    return name;
}

// Copies the bytes instead of dereferencing, since a record's offset depends on the lengths before
// it and need not be a multiple of 4; callers first check that four bytes remain.
std::uint32_t read_u32(std::span<const std::uint8_t> block, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, block.data() + at, 4);
    return v;
}

}  // namespace

std::string control_block_name(std::string_view title_folder) {
    return with_folder("KAVRINCompilerFileMapObject", title_folder);
}
std::string data_block_name(std::string_view title_folder) {
    return with_folder("KAVRINCompilerFileMapObject2", title_folder);
}

std::uint32_t load_word(const std::uint8_t* block, std::size_t offset) {
    // The blocks are page-aligned and every word offset is a multiple of 4.
    auto* word = reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(block) + offset);
    // The acquire load pairs with store_word's release store on the other side, so once a flag
    // such as kReady reads as 1, the words written before it are seen too.
    return std::atomic_ref<std::uint32_t>(*word).load(std::memory_order_acquire);
}

void store_word(std::uint8_t* block, std::size_t offset, std::uint32_t value) {
    auto* word = reinterpret_cast<std::uint32_t*>(block + offset);
    std::atomic_ref<std::uint32_t>(*word).store(value, std::memory_order_release);
}

// Returns kEmptyDataSize (16) for 0 and the word itself otherwise, so the result is never 0.
std::uint32_t data_size_of(std::uint32_t word) { return word == 0 ? kEmptyDataSize : word; }

std::vector<std::uint8_t> pack_files(const std::vector<CompilerFile>& files) {
    std::vector<std::uint8_t> out;
    auto put32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    for (const CompilerFile& f : files) {
        // The +1 counts the zero pushed after the name, which unpack_records demands as the name's
        // last byte. A file "a" with 3 data bytes packs to 13 bytes: 02 00 00 00, 'a', 00, 03 00
        // 00 00, then the data.
        put32(static_cast<std::uint32_t>(f.name.size() + 1));
        out.insert(out.end(), f.name.begin(), f.name.end());
        out.push_back(0);
        put32(static_cast<std::uint32_t>(f.data.size()));
        out.insert(out.end(), f.data.begin(), f.data.end());
    }
    return out;
}

namespace {
bool unpack_records(std::span<const std::uint8_t> block, std::uint32_t count, std::vector<CompilerFile>& out,
                    std::string& problem) {
    // The smallest record: a length, a one-byte name (its zero), a size, no data.
    constexpr std::size_t kSmallestRecord = 4 + 1 + 4;
    // Each record takes at least 9 bytes, so a 16-byte block admits at most 1 file; this ties the
    // reserve below to the block's real size.
    if (count > block.size() / kSmallestRecord) {
        problem = strprintf("%u files cannot fit in a block of %zu bytes", count, block.size());
        return false;
    }
    out.reserve(count);
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (block.size() - at < 4) {
            problem = strprintf("file %u: its name length runs past the block", i + 1);
            return false;
        }
        std::uint32_t name_length = read_u32(block, at);
        at += 4;
        // Lengths are compared with the bytes left, not at + length, so a huge value cannot wrap;
        // a zero length is refused because even an empty name carries its zero.
        if (name_length == 0 || name_length > block.size() - at) {
            problem = strprintf("file %u: a name of %u bytes does not fit in the block", i + 1, name_length);
            return false;
        }
        const char* name = reinterpret_cast<const char*>(block.data() + at);
        // A zero inside the first name_length - 1 bytes would make the text shorter than its
        // recorded length.
        if (name[name_length - 1] != '\0' || std::memchr(name, 0, name_length - 1) != nullptr) {
            problem = strprintf("file %u: its name does not end with its zero byte", i + 1);
            return false;
        }
        std::string engine_name = normalize_name(std::string_view(name, name_length - 1));
        if (engine_name.empty()) {
            problem = strprintf("file %u: an empty name", i + 1);
            return false;
        }
        at += name_length;
        if (block.size() - at < 4) {
            problem = strprintf("file %u: its data size runs past the block", i + 1);
            return false;
        }
        std::uint32_t data_size = read_u32(block, at);
        at += 4;
        if (data_size > block.size() - at) {
            problem = strprintf("file %u (%s): %u bytes of data run past the block", i + 1, engine_name.c_str(),
                                data_size);
            return false;
        }
        CompilerFile f;
        f.name = std::move(engine_name);
        f.data.assign(block.begin() + static_cast<std::ptrdiff_t>(at),
                      block.begin() + static_cast<std::ptrdiff_t>(at + data_size));
        at += data_size;
        out.push_back(std::move(f));
    }
    // The records must fill the block exactly; a single surplus byte is refused.
    if (at != block.size()) {
        problem = strprintf("the block has %zu bytes but its %u files fill %zu", block.size(), count, at);
        return false;
    }
    return true;
}
}  // namespace

bool unpack_files(std::span<const std::uint8_t> block, std::uint32_t count, std::vector<CompilerFile>& out,
                  std::string& problem) {
    // Cleared before and after, so a refusal never leaves a partly filled list.
    out.clear();
    if (unpack_records(block, count, out, problem)) return true;
    out.clear();
    return false;
}

bool read_folder(const std::uint8_t* control, std::string& folder) {
    // The zero is sought only within kFolderCapacity bytes; the text's length is its distance from
    // kFolder.
    const void* end = std::memchr(control + kFolder, 0, kFolderCapacity);
    if (end == nullptr) return false;
    folder.assign(reinterpret_cast<const char*>(control + kFolder),
                  static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - (control + kFolder)));
    return true;
}

bool write_folder(std::uint8_t* control, std::string_view folder) {
    // The text needs room for its zero as well: kFolderCapacity is 380, so up to 379 bytes fit.
    if (folder.size() + 1 > kFolderCapacity) return false;
    std::memcpy(control + kFolder, folder.data(), folder.size());
    control[kFolder + folder.size()] = 0;
    return true;
}

}  // namespace kv::exchange
