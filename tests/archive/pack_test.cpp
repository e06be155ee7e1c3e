/*
 * Checks the pack reader and index against archives built with the pack writer or assembled byte
 * by byte: which archives are searched and which copy of a name wins, limits on version, archive
 * count and entry count, exact-byte key lookup, repair records, malformed headers and entries,
 * memory use against declared sizes, entry-table checks, embedded packs, name coding and
 * extraction paths. The Packs fixture gives each test an empty title folder and captures stderr
 * around building and reading, taking the error code from the first "error N" in the text. Tests
 * that loop over cases call fresh() for each case, so no archive or index entry survives into the
 * next.
 */
#include "archive/pack.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "archive/file_service.h"
#include "base/compression.h"
#include "archive/pack_format.h"
#include "archive/pack_writer.h"
#include "base/hash.h"
#include "base/writer.h"
#include "core/engine_state.h"
#include "core/process.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using Blob = std::vector<std::uint8_t>;

Blob blob(std::string_view s) { return Blob(s.begin(), s.end()); }

// Deterministic pseudo-random bytes from a linear congruential sequence seeded by seed, each byte
// taken from bits 16 to 23 of the state, so equal n and seed always give equal data and a round
// trip can be compared byte for byte.
Blob pattern(std::size_t n, unsigned seed) {
    Blob v(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return v;
}

Blob read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Blob(std::istreambuf_iterator<char>(f), {});
}

// Parent folders are created and any old file is overwritten; used both to place archives and to
// write damaged copies back.
void write_all(const fs::path& p, const Blob& b) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// An archive whose entry area is written directly: `count` empty files named
// prefix000000, prefix000001, ... Cheap enough for 200000 entries.
void write_raw_pack(const fs::path& p, std::uint32_t count, const std::string& prefix,
                    std::uint32_t version = pack::kWriterVersion) {
    Blob area;
    // Every name is the prefix plus six digits, so each entry has the same size: the fixed part
    // plus name_len.
    std::size_t name_len = prefix.size() + 6;
    area.reserve(count * (pack::kEntryFixedSize + name_len));
    // Every file is empty, so all entries share one data offset just past the area: with prefix
    // "a" and 100000 entries that is kHeaderSize + 100000 × (kEntryFixedSize + 7).
    std::uint64_t data_at = pack::kHeaderSize + count * (pack::kEntryFixedSize + name_len);
    char name[64];
    for (std::uint32_t i = 0; i < count; ++i) {
        // %06u keeps names six digits long for counts up to 1000000, which the fixed name_len
        // above relies on.
        std::snprintf(name, sizeof name, "%s%06u", prefix.c_str(), i);
        // Sizes and checksum are 0, matching the empty data, with the stored method.
        pack::append_entry(area, name, 0, pack::kMethodStored, 0, 0, data_at, 0);
    }
    // The header carries the version, the entry count and the area length in bytes, and the area
    // follows it directly.
    Blob out = pack::header_bytes(version, count, static_cast<std::uint32_t>(area.size()));
    out.insert(out.end(), area.begin(), area.end());
    write_all(p, out);
}

class Packs : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kavrin-pack-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(::getpid()));
        fresh();
    }
    void TearDown() override {
        pack_reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // An empty title folder and a fresh engine record (errors go to stderr).
    void fresh() {
        // The index forgets the previous case's archives before their files are deleted and the
        // folder is made again.
        pack_reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
        fs::create_directories(dir_);
        reset_engine_state();
        // Only the program folder is set; archives are searched relative to it.
        process().exeFolder = dir_.string() + "/";
    }
    void pack(const std::string& rel, std::vector<pack::SourceFile> files, pack::WriteOptions opt = {}) {
        fs::create_directories((dir_ / rel).parent_path());
        std::string problem;
        ASSERT_TRUE(pack::write_pack_file((dir_ / rel).string(), files, opt, problem)) << problem;
    }
    // Builds the index; returns the error code reported (0 = none).
    int build() {
        ::testing::internal::CaptureStderr();
        // The captured text is kept in err_ for the message checks; a nonzero result becomes the
        // number printed after "error ".
        int r = build_pack_index();
        err_ = ::testing::internal::GetCapturedStderr();
        return r == 0 ? 0 : code_of(err_);
    }
    // Looks a name up and reads it; returns the error code reported (0 = none).
    int read(std::string_view name, Blob& out) {
        auto found = pack_lookup(name);
        // -1 when the index has no such name, which differs from any error code.
        if (!found) return -1;
        ::testing::internal::CaptureStderr();
        int r = pack_read(*found, out);
        err_ = ::testing::internal::GetCapturedStderr();
        return r == 0 ? 0 : code_of(err_);
    }
    static int code_of(const std::string& err) {
        auto at = err.find("error ");
        // atoi reads the digits after the six characters of "error ": "error 104150 ..." gives
        // 104150, and no such text gives -1.
        return at == std::string::npos ? -1 : std::atoi(err.c_str() + at + 6);
    }
    std::string read_text(std::string_view name) {
        Blob b;
        int r = read(name, b);
        // Either the text or "<error N>", so a case can compare a single string.
        return r == 0 ? std::string(b.begin(), b.end()) : "<error " + std::to_string(r) + ">";
    }

    fs::path dir_;
    std::string err_;
};

// Which copy of a file wins, and which archives are searched at all.
TEST_F(Packs, ArchiveSearchAndPrecedence) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> packs;  // archive path, contents of "x.txt"
        int code;
        const char* found;
    };
    // The cases show that the title folder and pac (in any case) are searched but pac/pac and a
    // folder ending in .kpf are not, that update1 and update2 in any case override ordinary packs
    // with update2 above update1, and that a name in two ordinary packs is error 104150.
    const Case cases[] = {
        {"duplicate among ordinary packs", {{"a.kpf", "A"}, {"pac/b.kpf", "B"}}, 104150, nullptr},
        {"update pack replaces an ordinary one", {{"a.kpf", "A"}, {"update1.kpf", "U1"}}, 0, "U1"},
        {"update2 beats update1", {{"update2.kpf", "U2"}, {"pac/update1.kpf", "U1"}, {"z.kpf", "Z"}}, 0, "U2"},
        {"update10 is an ordinary pack", {{"a.kpf", "A"}, {"update10.kpf", "U10"}}, 104150, nullptr},
        {"update pack names ignore case", {{"a.kpf", "A"}, {"pac/UPDATE1.KPF", "U1"}}, 0, "U1"},
        {"PAC in capitals is searched", {{"PAC/B.KPF", "B"}}, 0, "B"},
        {"pac inside pac is not searched", {{"pac/pac/b.kpf", "B"}, {"pac/c.kpf", "C"}}, 0, "C"},
        {"a folder named like an archive is no archive", {{"pac/c.kpf", "C"}, {"d.kpf/e.kpf", "E"}}, 0, "C"},
    };
    for (const Case& c : cases) {
        fresh();
        // Each archive also carries its own uniquely named file, so only x.txt can be duplicated
        // and the error must name it.
        int n = 0;
        for (const auto& [path, contents] : c.packs) {
            pack(path, {{"x.txt", "", blob(contents)}, {"own" + std::to_string(n++) + ".txt", "", blob("own")}});
        }
        EXPECT_EQ(build(), c.code) << c.what << ": " << err_;
        if (c.code == 104150) {
            EXPECT_NE(err_.find("[x.txt]"), std::string::npos) << err_;
        }
        if (c.found != nullptr) {
            EXPECT_EQ(read_text("x.txt"), c.found) << c.what;
        }
    }
    // Something carrying the extension that is not an archive is skipped without a message.
    fresh();
    // A file with the extension but no archive inside is skipped: no error, nothing on stderr and
    // no archive counted.
    write_all(dir_ / "notes.kpf", blob("just text"));
    EXPECT_EQ(build(), 0) << err_;
    EXPECT_EQ(err_, "");
    EXPECT_EQ(pack_archive_count(), 0u);
}

TEST_F(Packs, VersionAndCountLimits) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        int code;
        const char* text;
    };
    // Boundaries: version 234 is accepted and 233 gives 104120; 100 archives are accepted and 101
    // give 104130; 200000 entries in total are accepted and one more gives 104140; each message
    // must contain the archive name or the limit listed.
    const Case cases[] = {
        {"version 233", [](const fs::path& d) { write_raw_pack(d / "a.kpf", 1, "f", 233); }, 104120, "a.kpf"},
        {"version 234", [](const fs::path& d) { write_raw_pack(d / "a.kpf", 1, "f", 234); }, 0, nullptr},
        {"100 archives",
         [](const fs::path& d) {
             // A different prefix per archive keeps names unique, so only the count limit can
             // fail.
             for (int i = 0; i < 100; ++i) write_raw_pack(d / "pac" / ('p' + std::to_string(i) + ".kpf"), 1, 'f' + std::to_string(i));
         },
         0, nullptr},
        {"101 archives",
         [](const fs::path& d) {
             for (int i = 0; i < 101; ++i) write_raw_pack(d / "pac" / ('p' + std::to_string(i) + ".kpf"), 1, 'f' + std::to_string(i));
         },
         104130, "100"},
        {"200000 entries",
         [](const fs::path& d) {
             // Two archives of 100000 each show that the entry limit counts across archives, not
             // per archive.
             write_raw_pack(d / "a.kpf", 100000, "a");
             write_raw_pack(d / "b.kpf", 100000, "b");
         },
         0, nullptr},
        {"200001 entries",
         [](const fs::path& d) {
             write_raw_pack(d / "a.kpf", 100000, "a");
             write_raw_pack(d / "b.kpf", 100000, "b");
             write_raw_pack(d / "c.kpf", 1, "c");
         },
         104140, "200000"},
    };
    for (const Case& c : cases) {
        fresh();
        c.make(dir_);
        EXPECT_EQ(build(), c.code) << c.what << ": " << err_;
        if (c.text != nullptr) {
            EXPECT_NE(err_.find(c.text), std::string::npos) << c.what << ": " << err_;
        }
    }
    // The accepted 200000 entries are all in the index and found.
    fresh();
    write_raw_pack(dir_ / "a.kpf", 100000, "a");
    write_raw_pack(dir_ / "b.kpf", 100000, "b");
    ASSERT_EQ(build(), 0) << err_;
    EXPECT_EQ(pack_entry_count(), 200000u);
    // out starts with one byte, so the check below shows that reading an empty entry clears it.
    Blob out{1};
    // b099999 is the last entry of the second archive, present only if all 200000 were indexed.
    EXPECT_EQ(read("b099999", out), 0);
    EXPECT_TRUE(out.empty());
}

TEST_F(Packs, LookupUsesTheExactBytesForTheKey) {
    pack("data.kpf", {{"kvbin\\kvcfg.kbn", "", blob("cfg")},
                      {"Bg\\Title.png", "", blob("png")},
                      {"\x83\x65\x83\x58\x83\x67.txt", "", blob("sjis")}});  // テスト.txt
    ASSERT_EQ(build(), 0) << err_;
    // Building the index with this pack turns scriptsFromPacks on.
    EXPECT_TRUE(file_sources().scriptsFromPacks);
    EXPECT_EQ(read_text("kvbin\\kvcfg.kbn"), "cfg");
    EXPECT_FALSE(pack_lookup("KVBIN\\KVCFG.KBN"));  // the key is case-sensitive
    EXPECT_FALSE(pack_lookup("bg\\title.png"));     // stored with capitals: the engine's lower case misses it
    EXPECT_EQ(read_text("Bg\\Title.png"), "png");
    EXPECT_EQ(read_text("\x83\x65\x83\x58\x83\x67.txt"), "sjis");
    auto found = pack_lookup("Bg\\Title.png");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->type, 2);  // ".png"
    EXPECT_EQ(pack_entry_name(*found), "Bg\\Title.png");
    EXPECT_EQ(pack_archive_path(found->archive), ".\\data.kpf");
    EXPECT_FALSE(pack_lookup("missing.txt"));
}

// Damage in stored data: one damaged block is rebuilt from the parity; the same
// position damaged in two blocks cannot be.
TEST_F(Packs, RepairRecords) {
    // With 1024-byte blocks, 5000 stored bytes make four full blocks and a last block of 904
    // bytes.
    Blob stored = pattern(5000, 1);  // five blocks, the last one short
    Blob text(20000);
    // The 12-character phrase repeats, giving text that compresses well for the compressed case.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("kavrin pack "[i % 12]);
    pack::WriteOptions store;
    store.compress = false;
    pack::WriteOptions no_repair;
    no_repair.compress = false;
    no_repair.repair = false;

    struct Case {
        const char* what;
        pack::WriteOptions opt;
        std::vector<std::size_t> flips;  // byte positions inside the stored bytes
        int code;
        pack::Archive::Verdict verdict;
    };
    // Flips at 1030, 1500 and 2047 all lie in block 1 (bytes 1024 to 2047), so a single damaged
    // block is rebuilt; 10 and 1034 are offset 10 in blocks 0 and 1, which one parity block cannot
    // tell apart; 4999 lies in the short last block.
    const Case cases[] = {
        {"sound", store, {}, 0, pack::Archive::Verdict::Sound},
        {"one block", store, {1030, 1500, 2047}, 0, pack::Archive::Verdict::Repairable},
        {"short last block", store, {4999}, 0, pack::Archive::Verdict::Repairable},
        {"same position in two blocks", store, {10, 1034}, 104100, pack::Archive::Verdict::Unrepairable},
        {"no repair record", no_repair, {10}, 104100, pack::Archive::Verdict::Unrepairable},
        {"compressed", {}, {40}, 0, pack::Archive::Verdict::Repairable},
    };
    for (const Case& c : cases) {
        fresh();
        // The compressed case stores the text and damages the compressed stream; the other cases
        // store the pattern bytes as they are.
        bool compressed = c.opt.compress;
        pack("a.kpf", {{"f.bin", "", compressed ? text : stored}}, c.opt);
        pack::Archive a;
        std::string problem;
        ASSERT_EQ(a.open((dir_ / "a.kpf").string(), 0), pack::OpenResult::Ok);
        ASSERT_EQ(a.load_entries(problem), pack::OpenResult::Ok);
        // The offset read from the intact archive shows where the stored bytes lie, so flips are
        // placed relative to it.
        std::uint64_t at = a.entries()[0].offset;
        Blob file = read_all(dir_ / "a.kpf");
        // XOR with 0x5A changes four bits of each chosen byte.
        for (std::size_t f : c.flips) file[at + f] ^= 0x5A;
        write_all(dir_ / "a.kpf", file);
        pack::Archive damaged;
        ASSERT_EQ(damaged.open((dir_ / "a.kpf").string(), 0), pack::OpenResult::Ok);
        ASSERT_EQ(damaged.load_entries(problem), pack::OpenResult::Ok);
        EXPECT_EQ(damaged.verify_stored(damaged.entries()[0]), c.verdict) << c.what;

        // The build succeeds even for unrepairable data: damage in stored bytes shows only when
        // the file is read.
        ASSERT_EQ(build(), 0) << err_;
        Blob out;
        EXPECT_EQ(read("f.bin", out), c.code) << c.what << ": " << err_;
        if (c.code == 0) {
            // A repaired read must give back the original bytes exactly.
            EXPECT_EQ(out, compressed ? text : stored) << c.what;
        }
        if (c.code == 104100) {
            // The error line writes line feeds as \n.
            EXPECT_NE(err_.find("PacFile = .\\a.kpf\\nFile = f.bin"), std::string::npos) << err_;
        }
    }
}

TEST_F(Packs, ZeroLengthFile) {
    pack("a.kpf", {{"empty.txt", "", {}}, {"one.txt", "", blob("1")}});
    ASSERT_EQ(build(), 0) << err_;
    pack::Archive a;
    std::string problem;
    ASSERT_EQ(a.open((dir_ / "a.kpf").string(), 0), pack::OpenResult::Ok);
    ASSERT_EQ(a.load_entries(problem), pack::OpenResult::Ok);
    // The empty file is entry 0, and its checksum is 0.
    EXPECT_EQ(a.entries()[0].checksum, 0u);
    // out starts with three bytes, so the check shows that an empty read clears it.
    Blob out{1, 2, 3};
    EXPECT_EQ(read("empty.txt", out), 0) << err_;
    EXPECT_TRUE(out.empty());
}

// Malformed archives end in an error, never in a read outside the file.
TEST_F(Packs, MalformedArchives) {
    // One entry, "x.bin" (L = 5): the entry starts at 32, its fields follow the name.
    constexpr std::size_t E = 32, L = 5;
    // Field offsets for an entry at 32 with a 5-byte name: the method follows the name at E+6+L,
    // then come the 4-byte size, the 4-byte stored size and the 8-byte offset, so kOffset = 32 +
    // 15 + 5 = 52; the header holds the entry count at 8 and the area length at 12.
    constexpr std::size_t kLen = E + 4, kMethod = E + 6 + L, kSize = E + 7 + L, kStored = E + 11 + L,
                          kOffset = E + 15 + L;
    struct Case {
        const char* what;
        bool compressed;
        std::function<void(Blob&)> damage;
        int build_code;
        int read_code;
    };
    auto put32 = [](Blob& b, std::size_t at, std::uint32_t v) { store_u32(b.data() + at, v); };
    // Header faults (area length, entry count, name length, truncation, magic) must fail the build
    // and name the pack; entry faults that the build accepts fail the read with 104100, except an
    // unknown method (901040) and an inflate that ends one byte short (900040).
    const Case cases[] = {
        {"entry area past the end", false, [&](Blob& b) { put32(b, 12, 0x7FFFFFF0); }, 104100, 0},
        {"more entries than the area holds", false, [&](Blob& b) { put32(b, 8, 3); }, 104100, 0},
        {"name length beyond the entry area", false, [&](Blob& b) { b[kLen] = pack::encode_name_length(255); }, 104100, 0},
        {"header cut short", false, [&](Blob& b) { b.resize(20); }, 104100, 0},
        {"magic damaged", false, [&](Blob& b) { b[1] ^= 0x04; }, 104100, 0},
        {"fewer entries than the area holds", false,
         [&](Blob& b) {
             // A second entry in the area that the count no longer covers.
             Blob area(b.begin() + E, b.begin() + E + pack::kEntryFixedSize + L);
             // A copy of the first entry is inserted right after it and the area length doubled,
             // while the count at 8 still says 1.
             b.insert(b.begin() + E + static_cast<long>(area.size()), area.begin(), area.end());
             put32(b, 12, static_cast<std::uint32_t>(2 * area.size()));
         },
         104100, 0},
        {"offset past the end", false, [&](Blob& b) { put32(b, kOffset, 0xFFFFFF00u); put32(b, kOffset + 4, 0xFFFFFFFFu); }, 0, 104100},
        {"stored size past the end", false, [&](Blob& b) { put32(b, kStored, 0x10000000); put32(b, kSize, 0x10000000); }, 0, 104100},
        {"stored and declared size differ", false, [&](Blob& b) { put32(b, kSize, 10); }, 0, 104100},
        {"block count does not match", false,
         [&](Blob& b) {
             // off is the data offset; flipping a data byte makes the reader use the repair
             // record, whose block count is set to 2 where 3000 bytes need three 1024-byte blocks.
             std::uint32_t off = load_u32(b.data() + kOffset);
             b[off] ^= 1;
             put32(b, off + 3000 + 4, 2);  // the record follows the 3000 stored bytes
         },
         0, 104100},
        {"parity length neither 0 nor 1024", false,
         [&](Blob& b) {
             std::uint32_t off = load_u32(b.data() + kOffset);
             b[off] ^= 1;
             // The parity length field sits first in the record, right after the stored bytes.
             put32(b, off + 3000, 512);
         },
         0, 104100},
        {"unknown storage method", false, [&](Blob& b) { b[kMethod] = 7; }, 0, 901040},
        {"declared size no deflate stream can reach", true, [&](Blob& b) { put32(b, kSize, 0xFFFFFFFFu); }, 0, 104100},
        {"declared size one byte short", true, [&](Blob& b) { put32(b, kSize, 2999); }, 0, 900040},
        {"declared size too large", true, [&](Blob& b) { put32(b, kSize, 3001); }, 0, 104100},
    };
    Blob contents(3000);
    // Values repeating from 0 to 6, so the compressed cases deflate them well.
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<std::uint8_t>(i % 7);
    for (const Case& c : cases) {
        fresh();
        pack::WriteOptions opt;
        opt.compress = c.compressed;
        pack("a.kpf", {{"x.bin", "", contents}}, opt);
        Blob b = read_all(dir_ / "a.kpf");
        c.damage(b);
        write_all(dir_ / "a.kpf", b);
        EXPECT_EQ(build(), c.build_code) << c.what << ": " << err_;
        if (c.build_code != 0) {
            EXPECT_NE(err_.find("a.kpf"), std::string::npos) << c.what << ": the message names the pack: " << err_;
            // A failed build leaves nothing to read, so the case ends here.
            continue;
        }
        Blob out;
        EXPECT_EQ(read("x.bin", out), c.read_code) << c.what << ": " << err_;
        // A read error also sets quitRequested; a clean read leaves it at 0.
        EXPECT_EQ(engine().quitRequested, c.read_code != 0 ? 1 : 0) << c.what;
    }
}

// A zlib entry of a few megabytes that declares gigabytes: the size is bounded by what
// the engine takes, and below that bound the output buffer only grows with the data, so
// nothing of the declared size is allocated (run with little address space to show it).
TEST_F(Packs, DeclaredSizesCostOnlyWhatTheDataProduces) {
    Blob contents(4u << 20, 0);
    std::size_t packed_len = compression::zlib_bound(contents.size());
    Blob packed(packed_len);
    ASSERT_EQ(compression::zlib_compress(packed.data(), packed_len, contents.data(), contents.size(), 0), compression::kOk);
    // Level 0 writes stored deflate blocks, so the packed form is a little larger than the 4 MiB
    // of zeros and costs no compression time.
    packed.resize(packed_len);  // level 0: stored blocks, a little more than 4 MiB
    auto write_entry = [&](std::uint32_t declared) {
        Blob area;
        // The data starts after the header and the one entry, whose name is 5 bytes long.
        const std::uint64_t at = pack::kHeaderSize + pack::kEntryFixedSize + 5;
        pack::append_entry(area, "x.bin", 0, pack::kMethodZlib, declared, static_cast<std::uint32_t>(packed.size()), at,
                           murmur2(packed.data(), packed.size()));
        Blob out = pack::header_bytes(pack::kWriterVersion, 1, static_cast<std::uint32_t>(area.size()));
        out.insert(out.end(), area.begin(), area.end());
        out.insert(out.end(), packed.begin(), packed.end());
        Blob record = pack::repair_record(packed, false);
        out.insert(out.end(), record.begin(), record.end());
        write_all(dir_ / "a.kpf", out);
    };
    struct Case {
        const char* what;
        std::uint32_t declared;
        int code;
    } cases[] = {
        {"4 GiB: more than the engine takes", 0xFFFFFFFFu, 104030},
        {"2 GiB: inflated until the data ends, then too short", 0x7FFFFFFFu, 104100},
        {"the real size", static_cast<std::uint32_t>(contents.size()), 0},
    };
    for (const Case& c : cases) {
        fresh();
        write_entry(c.declared);
        ASSERT_EQ(build(), 0) << err_;
        // EXPECT_EXIT runs the block in a child process, so the address-space limit never reaches
        // the test runner; the limit is the current size (the first field of /proc/self/statm, in
        // pages) plus 384 MiB, enough for the data but far below 2 GiB. The child exits 1 only
        // when a successful read returned other bytes, and for an error case stderr must contain
        // "error N".
        EXPECT_EXIT(
            {
                // Room for the test and the data, never for the declared size.
                rlimit limit{};
                std::ifstream statm("/proc/self/statm");
                std::uint64_t pages = 0;
                statm >> pages;
                limit.rlim_cur = limit.rlim_max = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (384u << 20);
                ::setrlimit(RLIMIT_AS, &limit);
                Blob out;
                const int r = pack_read(*pack_lookup("x.bin"), out);
                std::exit(r == 0 && out != contents ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), c.code != 0 ? "error " + std::to_string(c.code) : std::string())
            << c.what;
    }
}

// What kvpack verify relies on: every single-bit flip of the entry area of a pack is
// found by reading the area, by the entry-table check, or by the checks of the stored
// bytes; none leaves a pack that looks intact.
TEST_F(Packs, EverySingleBitFlipOfTheEntryAreaIsFound) {
    pack("a.kpf", {{"bg\\sky.png", "", pattern(3000, 1)},
                   {"kvbin\\kvt.kbn", "", blob(std::string(5000, 'k'))},
                   {"readme.txt", "", blob("text")}});
    const Blob good = read_all(dir_ / "a.kpf");
    pack::Archive a;
    std::string problem;
    ASSERT_EQ(a.open((dir_ / "a.kpf").string(), 0), pack::OpenResult::Ok);
    ASSERT_EQ(a.load_entries(problem), pack::OpenResult::Ok);
    // The intact pack passes the table check, so every detection below comes from a flip.
    ASSERT_EQ(a.table_fault(), "");
    // The entry area runs from the header to the header size plus the area length stored at byte
    // 12.
    const std::size_t area_end = pack::kHeaderSize + load_u32(good.data() + 12);
    std::size_t unnoticed = 0;
    std::string first;
    // Each of the 8 bits of each area byte is flipped alone, starting again from the intact copy
    // each time.
    for (std::size_t at = pack::kHeaderSize; at < area_end; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            Blob b = good;
            b[at] ^= static_cast<std::uint8_t>(1 << bit);
            write_all(dir_ / "a.kpf", b);
            pack::Archive d;
            // A flip caught by open, by loading the entries or by table_fault counts as found, and
            // the next flip is tried.
            if (d.open((dir_ / "a.kpf").string(), 0) != pack::OpenResult::Ok ||
                d.load_entries(problem) != pack::OpenResult::Ok || !d.table_fault().empty())
                continue;
            bool found = false;
            for (const pack::Entry& e : d.entries()) {
                Blob out;
                pack::RepairReport repair;
                // Otherwise at least one entry must fail the check of its stored bytes or its
                // read.
                if (d.verify_stored(e) != pack::Archive::Verdict::Sound || d.read(e, out, repair) != pack::ReadResult::Ok)
                    found = true;
            }
            // Only the first unnoticed flip is named in the failure message; later ones are just
            // counted.
            if (!found && unnoticed++ == 0) first = "byte " + std::to_string(at) + " bit " + std::to_string(bit);
        }
    }
    EXPECT_EQ(unnoticed, 0u) << "first: " << first;
}

TEST_F(Packs, TableFaultNamesTheEntryAndWhatIsWrong) {
    // Two stored entries: "a.png" (L = 5) and "b.txt"; the first entry starts at 32.
    constexpr std::size_t E = 32, L = 5, kType = E + 5 + L, kMethod = E + 6 + L, kSize = E + 7 + L,
                          kOffset = E + 15 + L, kSecond = E + 27 + L;
    pack::WriteOptions opt;
    opt.compress = false;
    struct Case {
        const char* what;
        std::function<void(Blob&)> damage;
        const char* fault;  // a part of the fault's text
    } cases[] = {
        {"key", [](Blob& b) { b[E] ^= 1; }, "entry 0 (a.png): its key is not the hash of its name"},
        {"name", [](Blob& b) { b[E + 6] ^= 1; }, "its key is not the hash of its name"},
        {"type", [](Blob& b) { b[kType] = 1; }, "file type 1, but its name gives type 2"},
        {"method", [](Blob& b) { b[kMethod] = 2; }, "unknown storage method 2"},
        {"size", [](Blob& b) { b[kSize] ^= 1; }, "differs from its stored size"},
        {"offset into the entry area", [](Blob& b) { store_u32(b.data() + kOffset, 40); }, "inside the header or the entry area"},
        {"overlap", [](Blob& b) { store_u32(b.data() + kSecond + 15 + L, load_u32(b.data() + kOffset)); }, "entry 1 (b.txt): its stored bytes at"},
        {"offset past the end", [](Blob& b) { b[kOffset + 5] ^= 1; }, "run past the end of the file"},
    };
    for (const Case& c : cases) {
        fresh();
        // Each case damages a fresh pack in which both files are stored without compression.
        pack("a.kpf", {{"a.png", "", blob("png bytes")}, {"b.txt", "", blob("text")}}, opt);
        Blob b = read_all(dir_ / "a.kpf");
        c.damage(b);
        write_all(dir_ / "a.kpf", b);
        pack::Archive a;
        std::string problem;
        ASSERT_EQ(a.open((dir_ / "a.kpf").string(), 0), pack::OpenResult::Ok) << c.what;
        ASSERT_EQ(a.load_entries(problem), pack::OpenResult::Ok) << c.what;
        const std::string fault = a.table_fault();
        EXPECT_NE(fault.find(c.fault), std::string::npos) << c.what << ": " << fault;
    }
}

// A packaged executable carries its pack after the "DIZE" header at B; loose
// archives next to it are not used.
TEST_F(Packs, EmbeddedPack) {
    Blob image = pattern(300, 7);  // stands in for the executable's image, B = 300
    fs::path exe = dir_ / "game";
    {
        std::ofstream f(exe, std::ios::binary);
        f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        // The four letters and the byte 16 make a 16-byte header, so the pack begins at byte 316
        // of the file.
        const char head[16] = {'D', 'I', 'Z', 'E', 16};
        f.write(head, sizeof head);
        std::string problem;
        // The pack is written into the same stream, right after the header.
        ASSERT_TRUE(pack::write_pack(f, {{"kvbin\\kvt.kbn", "", pattern(4000, 3)}}, {}, problem)) << problem;
    }
    pack("loose.kpf", {{"loose.txt", "", blob("loose")}});
    process().packaged = true;
    process().programPath = exe.string();
    process().exePath = exe.string();
    // 300 and 16 match the image length and the header length written above.
    process().payload = {true, 300, 16, 0};
    ASSERT_EQ(build(), 0) << err_;
    // Only the embedded archive is counted; loose.kpf beside the executable is not indexed.
    EXPECT_EQ(pack_archive_count(), 1u);
    Blob out;
    EXPECT_EQ(read("kvbin\\kvt.kbn", out), 0) << err_;
    EXPECT_EQ(out, pattern(4000, 3));
    EXPECT_FALSE(pack_lookup("loose.txt"));
}

TEST(PackFormat, NameCodingAndWriterChecks) {
    // The permutation swaps exactly the listed pairs and is its own inverse.
    const auto& t = pack::name_length_table();
    // Lengths 3 and 126 trade places with 252 and 129, while 4 stays 4.
    EXPECT_EQ(t[3], 252);
    EXPECT_EQ(t[126], 129);
    EXPECT_EQ(t[4], 4);
    // The round trip over every length 0 to 255 shows the coding loses nothing.
    for (std::size_t len = 0; len < 256; ++len) EXPECT_EQ(pack::decode_name_length(pack::encode_name_length(len)), len);
    // A name byte is XORed with 0xA5 and then inverted.
    EXPECT_EQ(pack::code_name_byte('k'), static_cast<std::uint8_t>(~('k' ^ 0xA5)));

    std::string problem;
    std::ostringstream sink;
    // Two names that differ only in case are refused, and the problem mentions case.
    EXPECT_FALSE(pack::write_pack(sink, {{"Bg\\a.png", "", {}}, {"bg\\A.PNG", "", {}}}, {}, problem));
    EXPECT_NE(problem.find("case"), std::string::npos) << problem;
    // 256 characters is refused, one more than the 255 that the round trip above covers; an empty
    // name is refused as well.
    EXPECT_FALSE(pack::write_pack(sink, {{std::string(256, 'a'), "", {}}}, {}, problem));
    EXPECT_FALSE(pack::write_pack(sink, {{"", "", {}}}, {}, problem));

    // Extraction never leaves the target folder.
    struct Name {
        const char* name;
        const char* path;  // nullptr = refused
    };
    // Accepted names turn '\' into '/'; refused are any '..', a leading separator, a drive prefix,
    // an empty component, a '.' component and a trailing separator.
    const Name names[] = {{"bg\\title.png", "bg/title.png"},
                          {"a/b.txt", "a/b.txt"},
                          {"..\\evil.txt", nullptr},
                          {"bg\\..\\..\\evil.txt", nullptr},
                          {"\\etc\\passwd", nullptr},
                          {"/etc/passwd", nullptr},
                          {"c:\\x.txt", nullptr},
                          {"bg\\\\x.txt", nullptr},
                          {".\\x.txt", nullptr},
                          {"bg\\", nullptr}};
    for (const Name& n : names) {
        std::string why;
        std::string got = pack::extraction_path(n.name, why);
        EXPECT_EQ(got, n.path ? n.path : "") << n.name;
        if (n.path == nullptr) {
            // Every refusal also gives a reason.
            EXPECT_FALSE(why.empty()) << n.name;
        }
    }
}

}  // namespace
}  // namespace kv
