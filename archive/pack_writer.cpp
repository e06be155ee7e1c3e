/*
 * Writes a KPF archive to a stream in one pass. Names are checked first, then the header is
 * written and the entry area is reserved as zeros. Each file is then loaded from disk or taken
 * from memory, zlib-compressed when that makes it smaller, and written with its repair record
 * while its entry is appended to an in-memory area. After the last file the writer seeks back to
 * just after the header and overwrites the placeholder with the finished area, so the stream must
 * be seekable. Offsets count from the stream position where writing began. extraction_path maps an
 * entry name to a relative UTF-8 path inside the target folder.
 */
#include "archive/pack_writer.h"

#include <algorithm>
#include <fstream>
#include <limits>

#include "base/compression.h"
#include "archive/pack_format.h"
#include "base/file_io.h"
#include "base/hash.h"
#include "base/sjis.h"
#include "base/text.h"
#include "base/writer.h"

namespace kv::pack {

namespace {

// Reads a whole file into `out`, taking its size by seeking to the end. write_pack passes the same
// vector for every file, so its storage is reused. Sizes above 32 bits are refused because an
// entry's size fields are 32-bit.
bool load_file(const std::string& path, std::vector<std::uint8_t>& out, std::string& problem) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        problem = "cannot open " + path;
        return false;
    }
    f.seekg(0, std::ios::end);
    auto size = f.tellg();
    // tellg gives a negative value when the stream cannot report a position, so no size is known.
    if (size < 0) {
        problem = "cannot read " + path;
        return false;
    }
    if (static_cast<std::uint64_t>(size) > std::numeric_limits<std::uint32_t>::max()) {
        problem = path + " is larger than 4 GiB, which an archive entry cannot describe";
        return false;
    }
    f.seekg(0);
    if (!checked_resize(out, static_cast<std::size_t>(size))) {
        problem = "no memory to read " + path;
        return false;
    }
    f.read(reinterpret_cast<char*>(out.data()), size);
    // Comparing gcount with the expected size catches short reads, for example a file that shrank
    // between the size query and the read.
    if (f.gcount() != size) {
        problem = "cannot read " + path;
        return false;
    }
    return true;
}

// Lowered copies are paired with their original index and sorted, so names equal ignoring case end
// up next to each other. The index lets the message quote both original spellings, for example
// `Data\A.png` and `data\a.PNG`. Length faults are reported before duplicates, and duplicates
// before the entry count.
bool check_names(const std::vector<SourceFile>& files, std::string& problem) {
    std::vector<std::pair<std::string, std::size_t>> lowered;
    lowered.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& n = files[i].name;
        if (n.empty() || n.size() > kMaxNameLength) {
            problem = "the name '" + sjis::to_utf8(n) + "' is " + std::to_string(n.size()) +
                      " bytes long in Shift-JIS; names take 1 to 255 bytes";
            return false;
        }
        lowered.emplace_back(sjis::lower_ascii(n), i);
    }
    std::sort(lowered.begin(), lowered.end());
    for (std::size_t i = 1; i < lowered.size(); ++i) {
        if (lowered[i].first == lowered[i - 1].first) {
            problem = "the names '" + sjis::to_utf8(files[lowered[i - 1].second].name) + "' and '" +
                      sjis::to_utf8(files[lowered[i].second].name) +
                      "' differ only in the case of their letters; the engine cannot tell them apart";
            return false;
        }
    }
    if (files.size() > kMaxEntries) {
        problem = std::to_string(files.size()) + " files: an engine reads at most " + std::to_string(kMaxEntries) +
                  " entries from all its archives";
        return false;
    }
    return true;
}

}  // namespace

// Magic plus three 32-bit fields fill the first 16 bytes; the rest of the 32-byte header is zeros.
std::vector<std::uint8_t> header_bytes(std::uint32_t version, std::uint32_t entries, std::uint32_t area_size) {
    Writer w;
    w.bytes(Bytes(kMagic));
    w.u32(version);
    w.u32(entries);
    w.u32(area_size);
    w.zeros(kHeaderSize - 16);
    return w.take();
}

// Field order is key (4), coded length (1), coded name, type (1), method (1), size (4), stored
// size (4), offset (8), checksum (4). That is 27 bytes plus the name, matching kEntryFixedSize,
// and the name starts 5 bytes in, as Archive::coded_name expects.
void append_entry(std::vector<std::uint8_t>& area, std::string_view name, std::uint8_t type, std::uint8_t method,
                  std::uint32_t size, std::uint32_t stored_size, std::uint64_t offset, std::uint32_t checksum) {
    Writer w;
    w.u32(murmur2(name));
    w.u8(encode_name_length(name.size()));
    for (char c : name) w.u8(code_name_byte(static_cast<std::uint8_t>(c)));
    w.u8(type);
    w.u8(method);
    w.u32(size);
    w.u32(stored_size);
    w.u64(offset);
    w.u32(checksum);
    area.insert(area.end(), w.data().begin(), w.data().end());
}

std::vector<std::uint8_t> repair_record(Bytes stored, bool with_parity) {
    Writer w;
    // With repair off or no stored bytes, the record is just 8 bytes: a zero parity length and a
    // zero block count.
    if (!with_parity || stored.empty()) {
        w.u32(0);
        w.u32(0);
        return w.take();
    }
    // Example: 2500 stored bytes give 3 blocks (1024, 1024, 452), so the record is 8 + 3×2 + 1024
    // = 1038 bytes. Bytes past the end of the short last block count as zero in the parity.
    std::size_t blocks = (stored.size() + kBlockSize - 1) / kBlockSize;
    w.u32(kBlockSize);
    w.u32(static_cast<std::uint32_t>(blocks));
    std::vector<std::uint8_t> parity(kBlockSize, 0);
    for (std::size_t b = 0; b < blocks; ++b) {
        std::size_t start = b * kBlockSize;
        std::size_t n = std::min<std::size_t>(kBlockSize, stored.size() - start);
        w.u16(static_cast<std::uint16_t>(crc32(stored.data() + start, n)));
        for (std::size_t k = 0; k < n; ++k) parity[k] ^= stored[start + k];
    }
    w.bytes(Bytes(parity));
    return w.take();
}

bool write_pack(std::ostream& out, const std::vector<SourceFile>& files, const WriteOptions& options,
                std::string& problem) {
    if (!check_names(files, problem)) return false;
    std::uint64_t area_size = 0;
    // The area size is known from the name lengths alone (27 + name length per entry), so the
    // header can declare it before any entry is built.
    for (const SourceFile& f : files) area_size += kEntryFixedSize + f.name.size();
    if (area_size > std::numeric_limits<std::uint32_t>::max()) {
        problem = "the entry area would exceed 4 GiB";
        return false;
    }
    // The current position becomes the archive's base; every entry offset is relative to it.
    auto base_pos = out.tellp();
    if (base_pos < 0) {
        problem = "the output cannot be positioned";
        return false;
    }
    std::uint64_t base = static_cast<std::uint64_t>(base_pos);
    std::vector<std::uint8_t> head = header_bytes(options.version, static_cast<std::uint32_t>(files.size()),
                                                  static_cast<std::uint32_t>(area_size));
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    std::vector<std::uint8_t> area;
    area.reserve(static_cast<std::size_t>(area_size));
    std::vector<char> zeros(static_cast<std::size_t>(area_size), 0);
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    // The first stored bytes follow the header and the entry area.
    std::uint64_t offset = kHeaderSize + area_size;

    std::vector<std::uint8_t> loaded;
    std::vector<std::uint8_t> packed;
    std::uint64_t bytes_read = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const SourceFile& f = files[i];
        // Points at the in-memory bytes, or at the reused `loaded` buffer when the file comes from
        // disk.
        const std::vector<std::uint8_t>* data = &f.data;
        if (!f.disk_path.empty()) {
            if (!load_file(f.disk_path, loaded, problem)) return false;
            data = &loaded;
        }
        if (data->size() > std::numeric_limits<std::uint32_t>::max()) {
            problem = strprintf("'%s' is larger than 4 GiB", sjis::to_utf8(f.name).c_str());
            return false;
        }
        bytes_read += data->size();
        Bytes stored(*data);
        std::uint8_t method = kMethodStored;
        // Compression is skipped for empty data. The zlib result is kept only when strictly
        // smaller: a 100-byte file that compresses to 110 bytes is stored as method 0.
        if (options.compress && !data->empty()) {
            packed.resize(compression::zlib_bound(data->size()));
            std::size_t len = packed.size();
            int rc = compression::zlib_compress(packed.data(), len, data->data(), data->size(), options.level);
            if (rc != compression::kOk) {
                problem = "compressing '" + sjis::to_utf8(f.name) + "' failed (zlib " + std::to_string(rc) + ")";
                return false;
            }
            if (len < data->size()) {
                stored = Bytes(packed.data(), len);
                method = kMethodZlib;
            }
        }
        // A negative type means the type is derived from the name.
        std::uint8_t type = f.type >= 0 ? static_cast<std::uint8_t>(f.type) : file_type_for_name(f.name);
        // The checksum covers the bytes actually written, which are the compressed ones for zlib
        // entries.
        append_entry(area, f.name, type, method, static_cast<std::uint32_t>(data->size()),
                     static_cast<std::uint32_t>(stored.size()), offset, murmur2(stored.data(), stored.size()));
        std::vector<std::uint8_t> record = repair_record(stored, options.repair);
        out.write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
        out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
        // Checking after each file stops the loop at the first failed write instead of continuing.
        if (!out) {
            problem = "writing the archive failed";
            return false;
        }
        // The offset moves past both the stored bytes and the repair record, so the next entry
        // points just after this record.
        offset += stored.size() + record.size();
        if (options.progress) options.progress(i + 1, files.size(), bytes_read);
    }
    // The end position is saved so the stream is left at the archive's end after the area is
    // patched in.
    auto end = out.tellp();
    out.seekp(static_cast<std::streamoff>(base + kHeaderSize));
    out.write(reinterpret_cast<const char*>(area.data()), static_cast<std::streamsize>(area.size()));
    out.seekp(end);
    out.flush();
    // This single check also covers the seek back and the area write.
    if (!out) {
        problem = "writing the archive failed";
        return false;
    }
    return true;
}

// Splits on both `\` and `/` and rejoins with `/`, so `bgm\title.ogg` becomes `bgm/title.ogg`. A
// leading separator leaves an empty first part, which counts as an absolute path. Doubled or
// trailing separators leave an empty part in the middle or at the end.
std::string extraction_path(std::string_view sjis_name, std::string& why) {
    std::string utf8 = sjis::to_utf8(sjis_name);
    if (utf8.empty() || utf8.find('\0') != std::string::npos) {
        why = "an empty name or one with a NUL byte";
        return {};
    }
    // A colon as the second character, as in `C:x`, marks a drive letter.
    if (utf8.size() >= 2 && utf8[1] == ':') {
        why = "a drive letter";
        return {};
    }
    std::string rel;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = utf8.find_first_of("\\/", start);
        std::string_view part = std::string_view(utf8).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty()) {
            why = start == 0 ? "an absolute path" : "an empty path component";
            return {};
        }
        if (part == "." || part == "..") {
            why = "a '" + std::string(part) + "' component";
            return {};
        }
        if (!rel.empty()) rel += '/';
        rel += part;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return rel;
}

bool write_pack_file(const std::string& path, const std::vector<SourceFile>& files, const WriteOptions& options,
                     std::string& problem) {
    // Truncating means an existing file of the same name is replaced, not appended to.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        problem = "cannot create " + path;
        return false;
    }
    if (!write_pack(out, files, options, problem)) return false;
    // Closing before the check catches errors that only show up when buffered data is flushed on
    // close.
    out.close();
    if (!out) {
        problem = "writing " + path + " failed";
        return false;
    }
    return true;
}

}  // namespace kv::pack
