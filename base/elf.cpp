/*
 * Finds where a 64-bit little-endian ELF file's own image ends by taking the furthest end of every
 * range its headers describe: the 64-byte file header, the program and section header tables, each
 * segment's file bytes and each section that occupies file space. Every range is checked against
 * the file size, and a failed read, a short table entry or an out-of-range range makes the result
 * 0.
 */
#include "base/elf.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "base/file_io.h"
#include "base/reader.h"

namespace kv {


std::uint64_t elf_image_length(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return 0;
    std::uint64_t size = file_size(f);
    std::uint8_t hdr[64];
    if (!read_at(f, 0, hdr, sizeof hdr)) return 0;
    if (hdr[0] != 0x7F || hdr[1] != 'E' || hdr[2] != 'L' || hdr[3] != 'F') return 0;
    if (hdr[4] != 2 || hdr[5] != 1) return 0;  // 64-bit little-endian only
    Reader r(Bytes(hdr, sizeof hdr));
    // e_phoff and e_shoff sit at 0x20 and 0x28 of the ELF64 header.
    r.seek(0x20);
    std::uint64_t phoff = r.u64();
    std::uint64_t shoff = r.u64();
    // e_phentsize, e_phnum, e_shentsize and e_shnum follow in that order from 0x36.
    r.seek(0x36);
    std::uint16_t phentsize = r.u16();
    std::uint16_t phnum = r.u16();
    std::uint16_t shentsize = r.u16();
    std::uint16_t shnum = r.u16();
    std::uint64_t end = 64;
    auto extend = [&](std::uint64_t off, std::uint64_t len) -> bool {
        // Testing off first keeps size - off from wrapping; for example, size 1000, off 900 and
        // len 200 fail because 200 > 100.
        if (off > size || len > size - off) return false;
        end = std::max(end, off + len);
        return true;
    };
    if (phnum != 0) {
        // 56 is the ELF64 program header size; larger entries are stepped over by phentsize, and
        // the product of two u16 values cannot overflow 64 bits.
        if (phentsize < 56 || !extend(phoff, std::uint64_t{phentsize} * phnum)) return 0;
        std::vector<std::uint8_t> ph(std::size_t{phentsize} * phnum);
        if (!read_at(f, phoff, ph.data(), ph.size())) return 0;
        for (std::size_t i = 0; i < phnum; ++i) {
            Reader e(Bytes(ph.data() + i * phentsize, phentsize));
            // p_offset is at 8 and p_filesz at 32 within each entry.
            e.seek(8);
            std::uint64_t off = e.u64();
            e.seek(32);
            std::uint64_t filesz = e.u64();
            if (!extend(off, filesz)) return 0;
        }
    }
    if (shnum != 0) {
        if (shentsize < 64 || !extend(shoff, std::uint64_t{shentsize} * shnum)) return 0;
        std::vector<std::uint8_t> sh(std::size_t{shentsize} * shnum);
        if (!read_at(f, shoff, sh.data(), sh.size())) return 0;
        for (std::size_t i = 0; i < shnum; ++i) {
            Reader e(Bytes(sh.data() + i * shentsize, shentsize));
            e.seek(4);
            std::uint32_t type = e.u32();
            e.seek(24);
            std::uint64_t off = e.u64();
            std::uint64_t len = e.u64();
            // SHT_NOBITS sections take no file bytes, and SHT_NULL entries describe nothing.
            if (type == 8 /* SHT_NOBITS */ || type == 0) continue;
            if (!extend(off, len)) return 0;
        }
    }
    return end;
}

}  // namespace kv
