#pragma once
// Writing KPF pack archives (kvpack and the tests use it). Files are written
// one after another, so an archive never has to fit in memory.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/pack_format.h"
#include "base/reader.h"

namespace kv::pack {

struct SourceFile {
    std::string name;               // engine name: Shift-JIS, `\` separators, at most 255 bytes
    std::string disk_path;          // read from here when not empty ...
    std::vector<std::uint8_t> data; // ... else these bytes are stored
    int type = -1;                  // file type code; -1 = from the name's extension
};

struct WriteOptions {
    bool compress = true;  // zlib; a file that does not shrink is stored as it is
    int level = 9;
    bool repair = true;    // write parity and block checks after each file
    std::uint32_t version = kWriterVersion;
    // Called after each file with (files done, files in all, bytes read so far).
    std::function<void(std::size_t, std::size_t, std::uint64_t)> progress;
};

// Checks the names (length 1..255, no two equal ignoring ASCII case) and writes the
// archive to `out` at its current position, which becomes the archive's base.
// False with `problem` in plain words.
bool write_pack(std::ostream& out, const std::vector<SourceFile>& files, const WriteOptions& options,
                std::string& problem);
bool write_pack_file(const std::string& path, const std::vector<SourceFile>& files, const WriteOptions& options,
                     std::string& problem);

// The repair record for stored bytes: parity length, block count, the low 16 bits of
// each 1024-byte block's CRC-32, and the XOR of all blocks. Without repair data (or
// for empty data) only the 8-byte head with two zeros is written.
std::vector<std::uint8_t> repair_record(Bytes stored, bool with_parity);

// One coded entry (key, coded length and name, type, method, sizes, offset, checksum).
void append_entry(std::vector<std::uint8_t>& area, std::string_view name, std::uint8_t type, std::uint8_t method,
                  std::uint32_t size, std::uint32_t stored_size, std::uint64_t offset, std::uint32_t checksum);

// Where an entry is written when an archive is extracted: its name in UTF-8 with `/`
// separators, or empty (with `why`) when the name would leave the target folder
// (absolute paths, drive letters, "." or ".." components, empty components).
std::string extraction_path(std::string_view sjis_name, std::string& why);

// The 32-byte header.
std::vector<std::uint8_t> header_bytes(std::uint32_t version, std::uint32_t entries, std::uint32_t area_size);

}  // namespace kv::pack
