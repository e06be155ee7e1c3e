// kvpack: writes, lists, verifies and extracts KPF pack archives, and appends a
// pack to the engine executable as its payload (a packaged title).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "archive/pack_format.h"
#include "archive/pack_writer.h"
#include "base/file_io.h"
#include "base/elf.h"
#include "base/reader.h"
#include "base/sjis.h"
#include "graphics/image/image.h"

namespace {

namespace fs = std::filesystem;
using namespace kv;

// Printed to stdout for a help request; every usage error also appends it to its message on
// stderr.
constexpr const char* kUsage =
    "usage:\n"
    "  kvpack create OUT.kpf DIR [--store] [--no-repair] [--follow-links] [--append-to EXE]\n"
    "      pack every file below DIR; names are paths relative to DIR with '\\' separators,\n"
    "      lower-cased and converted to Shift-JIS. --store: no compression (default zlib level 9).\n"
    "      --no-repair: no repair records. A file link is packed with its target's contents under\n"
    "      its own name; a link whose target lies outside DIR is refused unless --follow-links\n"
    "      is given, and folder links are not entered. --append-to EXE: OUT becomes a copy of\n"
    "      the engine executable EXE with the pack appended as its payload (a packaged title).\n"
    "  kvpack append EXE PACK OUT   write OUT: EXE with the archive PACK appended as its payload\n"
    "  kvpack list PACK              list the entries (PACK may also be a packaged executable)\n"
    "  kvpack verify PACK            check the entry table (keys, names, types, offsets, sizes,\n"
    "      order) and every entry's checksum; say which damage can be repaired. Exit 1 on damage.\n"
    "  kvpack repair PACK            rewrite, in place, the stored bytes that the repair records\n"
    "      can rebuild; damage to the entry table cannot be repaired. Exit 1 when damage is left.\n"
    "  kvpack extract PACK DIR [--force]\n"
    "      write every entry below DIR; existing files are kept (exit 1) unless --force, and\n"
    "      nothing is written through a symbolic link.\n"
    "  kvpack kcg IN OUT.kcg [--method stored|zlib|fast|webp]\n"
    "      convert an image (PNG, BMP, JPEG, GIF, WebP) to the engine's .kcg container\n"
    "      (default method zlib); packed, a .kcg entry gets file type 8.\n"
    "  kvpack cells OUT IN... [--alpha] [--quality Q] [--values A,B,C]\n"
    "      write a cell-strip file of JPEG cells from the images IN (in order); --alpha adds\n"
    "      each cell's alpha image, Q is the JPEG quality 1-100 (default 90), A,B,C the three\n"
    "      header values scripts can query.\n"
    "  kvpack --help | kvpack COMMAND --help   this text\n"
    "Shipping a title to Linux players (a packaged executable made with --append-to, or a tarball\n"
    "of the engine and the title): docs/shipping.md, installed in /usr/share/doc/kavrin/.\n";

// Large packs report their progress on stderr.
constexpr std::uint64_t kProgressBytes = 64ull << 20;
// Progress reporting is switched on when either limit is reached: 64ull << 20 is 67108864 bytes
// (64 MiB) of source data, or 2000 files.
constexpr std::size_t kProgressFiles = 2000;

// Messages go to stderr with a "kvpack: " prefix, so stdout holds only listings and summaries.
void say(const std::string& s) { std::fprintf(stderr, "kvpack: %s\n", s.c_str()); }

// Returns the exit status 1, so a command can report and leave in one statement: `return
// fail(...)`.
int fail(const std::string& s) {
    say(s);
    return 1;
}

// Any method byte other than the two known constants prints as "unknown" rather than failing the
// listing.
const char* method_name(std::uint8_t m) {
    return m == pack::kMethodStored ? "stored" : (m == pack::kMethodZlib ? "zlib" : "unknown");
}

// Opens PACK: a .kpf file, or an executable carrying an embedded pack.
bool open_pack(const std::string& path, pack::Archive& a, std::string& problem) {
    // A plain pack is tried first at offset 0. Only when that finds no archive is an embedded pack
    // searched for; base 0 means none was found and the first result stands. A Damaged or
    // OldVersion result at offset 0 is not retried as an executable.
    pack::OpenResult r = a.open(path, 0);
    if (r == pack::OpenResult::NotAnArchive) {
        std::uint64_t base = pack::embedded_pack_base(path);
        if (base != 0) r = a.open(path, base);
    }
    switch (r) {
        case pack::OpenResult::Ok: break;
        case pack::OpenResult::CannotOpen: problem = "cannot open " + path; return false;
        case pack::OpenResult::NotAnArchive: problem = path + " is not a pack archive"; return false;
        case pack::OpenResult::OldVersion:
            // The version is read from the header, so it is available even though opening stopped
            // here.
            problem = path + " has format version " + std::to_string(a.version()) + "; the engine reads 234 and above";
            return false;
        case pack::OpenResult::Damaged: problem = path + ": the archive header is damaged or cut short"; return false;
    }
    // Opening checks only the header; the entry table is loaded separately, and its own message is
    // prefixed with the path.
    if (a.load_entries(problem) != pack::OpenResult::Ok) {
        problem = path + ": " + problem;
        return false;
    }
    return true;
}

// ---- create ------------------------------------------------------------------------

// True when `target` (made absolute and free of links) lies inside `root` (the same).
bool lies_inside(const fs::path& target, const fs::path& root) {
    // Compares paths component by component, so the target may be deeper than the root but must
    // start with all of its parts. Root /a/b: target /a/b/c/x.png is inside, /a/bc/x.png is not
    // ("bc" differs from "b"), and /a is not (it ends first).
    auto t = target.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++t) {
        if (r->empty()) continue;  // a trailing separator
        if (t == target.end() || *t != *r) return false;
    }
    return true;
}

// Gathers the files below `dir`. Each entry is named by its place below `dir` as
// written there, never by where a link leads: a file link is packed with its target's
// contents under its own name, and refused when the target lies outside `dir` unless
// `follow_links`. Folder links are not entered.
bool collect(const fs::path& dir, bool follow_links, const fs::path& leave_out, std::vector<pack::SourceFile>& files,
             std::string& problem) {
    // Every bad file is reported before failing, so one run lists all of them; `ok` collects this.
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        problem = dir.string() + " is not a folder";
        return false;
    }
    // The canonical root has no links and is absolute, which is what lies_inside needs for its
    // comparison.
    const fs::path root = fs::canonical(dir, ec);
    if (ec) {
        problem = "cannot read " + dir.string();
        return false;
    }
    bool ok = true;
    // With default options the walk does not descend into folder links, which is how they are left
    // out; real subfolders are descended.
    fs::recursive_directory_iterator it(dir, ec), end;
    if (ec) {
        problem = "cannot read " + dir.string();
        return false;
    }
    // Errors are taken through `ec` rather than exceptions, so an unreadable subfolder ends the
    // walk with a message.
    for (; it != end; it.increment(ec)) {
        if (ec) {
            problem = "cannot read below " + dir.string() + ": " + ec.message();
            return false;
        }
        std::error_code ec2;
        // Names come from the path below `dir` as written, never from a link's target.
        const fs::path rel = it->path().lexically_relative(dir);
        // is_symlink looks at the entry itself, while is_directory and is_regular_file follow a
        // link, so link && is_directory means a link to a folder.
        const bool link = it->is_symlink(ec2);
        if (link && it->is_directory(ec2)) {
            say("not entering the folder link " + rel.string());
            continue;
        }
        // Folders, devices and the like are skipped silently; only a link that leads to something
        // unpackable (or to nothing) counts as an error.
        if (!it->is_regular_file(ec2)) {
            if (link) {
                say("'" + rel.string() + "' is a link to nothing packable");
                ok = false;
            }
            continue;
        }
        // The archive being written, when it lies in the folder (a pack made again in place):
        // it would be read while it is rewritten, and each new pack would hold the one before.
        if (!leave_out.empty() && fs::equivalent(it->path(), leave_out, ec2)) {
            say("leaving out " + rel.string() + ", the archive being written");
            continue;
        }
        // With --follow-links no containment check is made, and the target's contents are packed
        // under the link's name.
        if (link && !follow_links) {
            // canonical resolves every link in the chain; a dangling link sets ec2 and is reported
            // as unreachable.
            const fs::path target = fs::canonical(it->path(), ec2);
            if (ec2 || !lies_inside(target, root)) {
                say("'" + rel.string() + "' is a link to " + (ec2 ? std::string("a file that cannot be reached") : target.string()) +
                    ", outside " + dir.string() + " (--follow-links packs it)");
                ok = false;
                continue;
            }
        }
        // Parts are joined with '\\', the separator the pack names use. An empty, "." or ".." part
        // sets ec2, so the entry is refused below with the Shift-JIS message.
        std::string utf8;
        for (const auto& part : rel) {
            if (part.empty() || part == "." || part == "..") {
                ec2 = std::make_error_code(std::errc::invalid_argument);
                break;
            }
            if (!utf8.empty()) utf8 += '\\';
            utf8 += part.string();
        }
        // Converting back and comparing catches characters that have no Shift-JIS form: if any
        // were lost or replaced, the round trip differs from the original UTF-8.
        std::string name = sjis::from_utf8(utf8);
        if (ec2 || utf8.empty() || sjis::to_utf8(name) != utf8) {
            say("'" + rel.string() + "' cannot be written in Shift-JIS");
            ok = false;
            continue;
        }
        // The limit applies to the stored Shift-JIS bytes, not to the UTF-8 length; a two-byte
        // Shift-JIS character counts twice.
        if (name.size() > pack::kMaxNameLength) {
            say("'" + utf8 + "' is " + std::to_string(name.size()) + " bytes long in Shift-JIS; names take at most 255");
            ok = false;
            continue;
        }
        pack::SourceFile f;
        // Lower-casing happens after the length check and touches ASCII letters only.
        f.name = sjis::lower_ascii(name);  // the engine looks names up in lower case
        f.disk_path = it->path().string();
        files.push_back(std::move(f));
    }
    // Nothing is written when any file was refused, so a pack never silently lacks files.
    if (!ok) {
        problem = "some files cannot be packed";
        return false;
    }
    // Sorting by the lower-cased engine name puts colliding names next to each other, so one pass
    // over neighbours finds them all.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    // Names that differ only in case would become the same engine name.
    for (std::size_t i = 1; i < files.size(); ++i) {
        // Example: "Title.PNG" and "title.png" both become "title.png" and are reported here by
        // their disk paths.
        if (files[i].name == files[i - 1].name) {
            say("'" + files[i - 1].disk_path + "' and '" + files[i].disk_path + "' differ only in case");
            ok = false;
        }
    }
    if (!ok) problem = "names collide ignoring case";
    return ok;
}

// Writes the payload header ("DIZE", pack offset 16 relative to B, no preview).
bool begin_packaged(std::ofstream& out, const std::string& exe, std::string& problem) {
    // elf_image_length gives the size of the executable image proper and 0 when the file is not a
    // readable 64-bit ELF. Bytes beyond it, such as an earlier payload, are not copied.
    std::uint64_t b = elf_image_length(exe);
    if (b == 0) {
        problem = exe + " is not a readable 64-bit ELF executable";
        return false;
    }
    std::ifstream in(exe, std::ios::binary);
    if (!in) {
        problem = "cannot open " + exe;
        return false;
    }
    // Copy the image only: a payload the executable already carries is replaced.
    std::vector<char> buf(1 << 20);
    std::uint64_t left = b;
    while (left > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
        in.read(buf.data(), static_cast<std::streamsize>(n));
        // A short read means the file is shorter than its ELF headers claim.
        if (static_cast<std::size_t>(in.gcount()) != n) {
            problem = "cannot read " + exe;
            return false;
        }
        out.write(buf.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    // The pack is written directly after these 16 bytes by the caller, which is where the offset
    // field points.
    const char head[16] = {'D', 'I', 'Z', 'E', 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    out.write(head, sizeof head);
    if (!out) {
        problem = "writing the executable failed";
        return false;
    }
    return true;
}

// Execute bits are added for owner, group and others, keeping the other permissions; a failure
// here is not reported.
void make_executable(const std::string& path) {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
}

// Options may appear anywhere among the positional arguments. --append-to without a following
// value falls through to the unknown-option branch.
int cmd_create(const std::vector<std::string>& args) {
    std::vector<std::string> pos;
    pack::WriteOptions opt;
    std::string append_to;
    bool follow_links = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--store") {
            opt.compress = false;
        } else if (args[i] == "--no-repair") {
            opt.repair = false;
        } else if (args[i] == "--follow-links") {
            follow_links = true;
        } else if (args[i] == "--append-to" && i + 1 < args.size()) {
            append_to = args[++i];
        } else if (args[i].starts_with("--")) {
            return fail("unknown option " + args[i] + "\n" + kUsage);
        } else {
            pos.push_back(args[i]);
        }
    }
    if (pos.size() != 2) return fail(std::string("create needs OUT and DIR\n") + kUsage);
    const std::string& out_path = pos[0];
    std::vector<pack::SourceFile> files;
    std::string problem;
    std::error_code out_ec;
    // OUT is only left out of the walk when it already exists; a fresh OUT is created after
    // collect, so the walk cannot see it.
    const fs::path leave_out = fs::exists(out_path, out_ec) ? fs::path(out_path) : fs::path();
    if (!collect(pos[1], follow_links, leave_out, files, problem)) return fail(problem);

    // The byte total decides whether progress is shown and serves as the progress denominator.
    std::uint64_t total_bytes = 0;
    for (const auto& f : files) {
        std::error_code ec;
        total_bytes += fs::file_size(f.disk_path, ec);
    }
    if (total_bytes >= kProgressBytes || files.size() >= kProgressFiles) {
        // The lambda keeps `last` between calls (mutable) and prints when the percentage enters a
        // new ten, plus at the final file. Example: after 29%, 37% prints (3 vs 2), 38% stays
        // silent. It measures bytes when the total is known, otherwise files, guarding against
        // zero files.
        opt.progress = [total_bytes, last = -1](std::size_t done, std::size_t all, std::uint64_t bytes) mutable {
            int pct = total_bytes > 0 ? static_cast<int>(bytes * 100 / total_bytes)
                                      : static_cast<int>(done * 100 / (all == 0 ? 1 : all));
            if (pct / 10 != last / 10 || done == all) {
                last = pct;
                std::fprintf(stderr, "kvpack: %zu/%zu files, %d%%\n", done, all, pct);
            }
        };
    }
    // Opened before writing so that a pack made in place truncates the old file only after collect
    // has left it out.
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot create " + out_path);
    // The executable image and payload header must be in the stream before the pack, which is why
    // begin_packaged runs first; a failure there skips write_pack.
    bool ok = (append_to.empty() || begin_packaged(out, append_to, problem)) &&
              pack::write_pack(out, files, opt, problem);
    out.close();
    // close flushes, so checking the stream afterwards also catches late write errors. A failed
    // OUT is deleted rather than left half-written.
    if (!ok || !out) {
        std::error_code ec;
        fs::remove(out_path, ec);
        return fail(problem.empty() ? "writing " + out_path + " failed" : problem);
    }
    // Only a packaged executable gets execute bits; a plain .kpf keeps its default permissions.
    if (!append_to.empty()) make_executable(out_path);
    std::printf("%s: %zu files\n", out_path.c_str(), files.size());
    return 0;
}

// Argument order is EXE, PACK, OUT.
int cmd_append(const std::vector<std::string>& args) {
    if (args.size() != 3) return fail(std::string("append needs EXE, PACK and OUT\n") + kUsage);
    std::string problem;
    {
        // PACK is checked at offset 0 only, so it must be a plain archive, not an executable that
        // already carries one; the check object is closed before copying.
        pack::Archive check;
        if (check.open(args[1], 0) != pack::OpenResult::Ok || check.load_entries(problem) != pack::OpenResult::Ok)
            return fail(args[1] + " is not a readable pack archive" + (problem.empty() ? "" : ": " + problem));
    }
    std::ofstream out(args[2], std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot create " + args[2]);
    bool ok = begin_packaged(out, args[0], problem);
    if (ok) {
        // Archive offsets are relative to the archive's start, so the bytes move as they are.
        std::ifstream in(args[1], std::ios::binary);
        // The whole file is copied unchanged after the header.
        out << in.rdbuf();
        // End of file counts as success; any other stream failure during the copy does not.
        ok = static_cast<bool>(in) || in.eof();
    }
    out.close();
    if (!ok || !out) {
        std::error_code ec;
        fs::remove(args[2], ec);
        return fail(problem.empty() ? "writing " + args[2] + " failed" : problem);
    }
    make_executable(args[2]);
    return 0;
}

// ---- list, verify, extract ------------------------------------------------------------

int cmd_list(const std::vector<std::string>& args) {
    // Output has one row per entry in table order, after a header row.
    if (args.size() != 1) return fail(std::string("list needs PACK\n") + kUsage);
    pack::Archive a;
    std::string problem;
    if (!open_pack(args[0], a, problem)) return fail(problem);
    std::printf("%-6s %-7s %12s %12s  %s\n", "type", "method", "size", "stored", "name");
    for (const pack::Entry& e : a.entries()) {
        // Names are stored in Shift-JIS and converted to UTF-8 only for display.
        std::printf("%-6u %-7s %12u %12u  %s\n", e.type, method_name(e.method), e.size, e.stored_size,
                    sjis::to_utf8(a.name(e)).c_str());
    }
    std::printf("%zu entries, format version %d\n", a.entries().size(), a.version());
    return 0;
}

// Any other non-Ok result is reported as a size mismatch after decompression.
const char* read_failure(pack::ReadResult r) {
    switch (r) {
        case pack::ReadResult::UnknownMethod: return "unknown storage method";
        case pack::ReadResult::TooLarge: return "declares more bytes than the engine takes";
        case pack::ReadResult::NoMemory: return "no memory for its declared size";
        case pack::ReadResult::IoError: return "cannot be read";
        default: return "does not decompress to its declared size";
    }
}

// Exits 0 only when every entry is intact; repairable damage also gives 1.
int cmd_verify(const std::vector<std::string>& args) {
    if (args.size() != 1) return fail(std::string("verify needs PACK\n") + kUsage);
    pack::Archive a;
    std::string problem;
    if (!open_pack(args[0], a, problem)) return fail(problem);
    // The entry table first: with a damaged table every later answer would be about the wrong bytes.
    if (std::string fault = a.table_fault(); !fault.empty()) {
        std::printf("damaged entry table: %s\n", fault.c_str());
        return 1;
    }
    // Intact entries are derived at the end as the total minus these two counts.
    std::size_t repairable = 0, broken = 0;
    std::vector<std::uint8_t> data;
    for (const pack::Entry& e : a.entries()) {
        std::string name = sjis::to_utf8(a.name(e));
        // Sound and Repairable entries go on to the read test (break); the other verdicts skip it
        // (continue), since their stored bytes cannot be used.
        switch (a.verify_stored(e)) {
            case pack::Archive::Verdict::Sound: break;
            case pack::Archive::Verdict::Repairable:
                std::printf("damaged, repairable: %s\n", name.c_str());
                ++repairable;
                break;
            case pack::Archive::Verdict::Unrepairable:
                std::printf("damaged beyond repair: %s\n", name.c_str());
                ++broken;
                continue;
            case pack::Archive::Verdict::OutsideArchive:
                std::printf("damaged, data outside the archive: %s\n", name.c_str());
                ++broken;
                continue;
            case pack::Archive::Verdict::NoMemory:
                std::printf("no memory to check: %s\n", name.c_str());
                ++broken;
                continue;
        }
        // The checksum covers the stored bytes; reading also proves they decompress.
        pack::RepairReport repair;
        // `data` is reused across entries to avoid a new buffer each time; only the result matters
        // here.
        pack::ReadResult r = a.read(e, data, repair);
        if (r != pack::ReadResult::Ok) {
            std::printf("unreadable (%s): %s\n", read_failure(r), name.c_str());
            ++broken;
        }
    }
    std::printf("%zu entries: %zu intact, %zu repairable, %zu damaged beyond repair\n", a.entries().size(),
                a.entries().size() - repairable - broken, repairable, broken);
    return broken == 0 && repairable == 0 ? 0 : 1;
}

// Only the stored bytes of Repairable entries are rewritten; everything else in the file is left
// as it was.
int cmd_repair(const std::vector<std::string>& args) {
    if (args.size() != 1) return fail(std::string("repair needs PACK\n") + kUsage);
    pack::Archive a;
    std::string problem;
    if (!open_pack(args[0], a, problem)) return fail(problem);
    if (std::string fault = a.table_fault(); !fault.empty()) {
        std::printf("damaged entry table: %s\n", fault.c_str());
        return fail("the repair records cover stored bytes only; the entry table cannot be repaired");
    }
    // Opened for both reading and writing so the file is not truncated; seekp then overwrites just
    // the damaged ranges.
    std::fstream out(args[0], std::ios::binary | std::ios::in | std::ios::out);
    if (!out) return fail("cannot open " + args[0] + " for writing");
    std::size_t repaired = 0, broken = 0;
    std::vector<std::uint8_t> fixed;
    for (const pack::Entry& e : a.entries()) {
        std::string name = sjis::to_utf8(a.name(e));
        // With `&fixed`, a Repairable verdict also returns the rebuilt stored bytes to write back.
        switch (a.verify_stored(e, &fixed)) {
            case pack::Archive::Verdict::Sound: continue;
            case pack::Archive::Verdict::Repairable:
                // Entry offsets are relative to the pack's start; base() adds where the pack
                // begins in the file, which is nonzero inside a packaged executable.
                out.seekp(static_cast<std::streamoff>(a.base() + e.offset));
                out.write(reinterpret_cast<const char*>(fixed.data()), static_cast<std::streamsize>(fixed.size()));
                if (!out) return fail("writing " + args[0] + " failed");
                std::printf("repaired: %s\n", name.c_str());
                ++repaired;
                break;
            // This covers Unrepairable, OutsideArchive and NoMemory alike; these entries are
            // counted and left untouched.
            default:
                std::printf("damaged beyond repair: %s\n", name.c_str());
                ++broken;
                break;
        }
    }
    // Closing flushes the buffered writes; the check catches a failure there.
    out.close();
    if (!out) return fail("writing " + args[0] + " failed");
    std::printf("%zu entries: %zu repaired, %zu damaged beyond repair\n", a.entries().size(), repaired, broken);
    return broken == 0 ? 0 : 1;
}

// Writes `data` to `rel` (UTF-8, '/' separators, no "." or ".." parts) below the folder
// `root_fd`. Every folder is opened without following links, so nothing is written
// through a link, whatever it points to; an existing file is replaced only with `force`.
bool write_below(int root_fd, const std::string& rel, const std::vector<std::uint8_t>& data, bool force,
                 std::string& why) {
    // A duplicate is used so the loop can close each folder it leaves without closing the caller's
    // root descriptor.
    int dir = ::dup(root_fd);
    if (dir < 0) {
        why = std::strerror(errno);
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        // Every part before the last '/' is a folder; the part after it is the file.
        const std::size_t slash = rel.find('/', start);
        if (slash == std::string::npos) break;
        const std::string part = rel.substr(start, slash - start);
        // O_DIRECTORY with O_NOFOLLOW makes the open fail on a link or a non-folder instead of
        // passing through it.
        int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A missing folder is created, and EEXIST is tolerated in case it appeared meanwhile; it
        // is then opened under the same no-follow rules.
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(dir, part.c_str(), 0777) != 0 && errno != EEXIST) {
                why = "cannot create the folder " + rel.substr(0, slash) + ": " + std::strerror(errno);
                ::close(dir);
                return false;
            }
            next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // ELOOP comes from a link and ENOTDIR from a file, so both get the same explanation.
            why = (errno == ELOOP || errno == ENOTDIR) ? rel.substr(0, slash) + " is a link or not a folder"
                                                       : rel.substr(0, slash) + ": " + std::strerror(errno);
            ::close(dir);
            return false;
        }
        ::close(dir);
        dir = next;
        start = slash + 1;
    }
    const std::string leaf = rel.substr(start);
    // Without `force`, O_EXCL fails on anything already there, including a link. With `force`,
    // O_TRUNC replaces a file's contents, and O_NOFOLLOW still refuses a final link with ELOOP.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (force ? O_TRUNC : O_EXCL);
    const int fd = ::openat(dir, leaf.c_str(), flags, 0666);
    // errno is saved because the close that follows may overwrite it.
    const int open_errno = errno;
    ::close(dir);
    if (fd < 0) {
        if (open_errno == EEXIST) why = "it exists (--force replaces it)";
        else if (open_errno == ELOOP) why = "it is a symbolic link";
        else why = std::strerror(open_errno);
        return false;
    }
    std::size_t done = 0;
    // write may store fewer bytes than asked, so the loop continues from `done`; EINTR retries,
    // and 0 or an error stops.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // An error reported only at close still counts as a failed write.
    if (::close(fd) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

// Exits 1 if any entry was refused, unreadable or not written; the other entries are still
// extracted.
int cmd_extract(const std::vector<std::string>& args) {
    std::vector<std::string> pos;
    bool force = false;
    for (const std::string& arg : args) {
        if (arg == "--force") force = true;
        else if (arg.starts_with("--")) return fail("unknown option " + arg + "\n" + kUsage);
        else pos.push_back(arg);
    }
    if (pos.size() != 2) return fail(std::string("extract needs PACK and DIR\n") + kUsage);
    pack::Archive a;
    std::string problem;
    if (!open_pack(pos[0], a, problem)) return fail(problem);
    std::error_code ec;
    // An error here surfaces through the open below.
    fs::create_directories(pos[1], ec);
    // All writing goes through this descriptor, so renaming DIR during the run does not redirect
    // it.
    const int root = ::open(pos[1].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return fail("cannot create " + pos[1]);
    int status = 0;
    std::vector<std::uint8_t> data;
    for (const pack::Entry& e : a.entries()) {
        // The name is kept in Shift-JIS here; extraction_path produces the '/'-separated relative
        // path that write_below expects.
        std::string name = a.name(e);
        std::string why;
        std::string rel = pack::extraction_path(name, why);
        // An empty result means the name would escape DIR; `why` says which part.
        if (rel.empty()) {
            say("refusing '" + sjis::to_utf8(name) + "': " + why + " would leave " + pos[1]);
            status = 1;
            continue;
        }
        pack::RepairReport repair;
        pack::ReadResult r = a.read(e, data, repair);
        if (r != pack::ReadResult::Ok) {
            say("'" + sjis::to_utf8(name) + "' is damaged and cannot be read (" + read_failure(r) + ")");
            status = 1;
            continue;
        }
        // The repair applies to the extracted data only; the pack file itself is not changed.
        if (repair.repaired) say("'" + sjis::to_utf8(name) + "' was damaged and has been repaired");
        if (!write_below(root, rel, data, force, why)) {
            say("not writing " + (fs::path(pos[1]) / rel).string() + ": " + why);
            status = 1;
        }
    }
    ::close(root);
    return status;
}

// ---- kcg -------------------------------------------------------------------------------

bool read_picture(const std::string& path, image::Picture& picture, std::string& why) {
    // Reads the whole file and decodes it, with the format chosen from the file name.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot open " + path;
        return false;
    }
    const std::uint64_t size = file_size(in);
    std::vector<std::uint8_t> data;
    // Files larger than an entry may be cannot be read; checked_resize reports an allocation
    // failure instead of throwing.
    if (size > pack::kMaxEntrySize || !checked_resize(data, static_cast<std::size_t>(size)) ||
        !read_at(in, 0, data.data(), data.size())) {
        why = "cannot read " + path + " (" + std::to_string(size) + " bytes)";
        return false;
    }
    const image::Status status = image::decode(data, pack::file_type_for_name(path), picture);
    if (status.ok()) return true;
    // The decoder's message and nonzero code are appended when present.
    why = "cannot decode " + path + (status.message.empty() ? "" : ": " + status.message) +
          (status.code != 0 ? " (code " + std::to_string(status.code) + ")" : "");
    return false;
}


// Accepts exactly IN OUT, or IN OUT --method M with --method in third place.
int cmd_kcg(const std::vector<std::string>& args) {
    if (args.size() != 2 && !(args.size() == 4 && args[2] == "--method"))
        return fail(std::string("kcg needs IN and OUT\n") + kUsage);
    image::KcgMethod method = image::KcgMethod::Zlib;
    if (args.size() == 4) {
        const std::string& m = args[3];
        if (m == "stored") method = image::KcgMethod::Stored;
        else if (m == "zlib") method = image::KcgMethod::Zlib;
        else if (m == "fast") method = image::KcgMethod::Fast;
        else if (m == "webp") method = image::KcgMethod::Webp;
        else return fail("unknown method " + m + " (stored, zlib, fast or webp)");
    }
    image::Picture picture;
    std::string why;
    if (!read_picture(args[0], picture, why)) return fail(why);
    std::vector<std::uint8_t> out;
    if (!image::encode_kcg(picture, method, out)) return fail("cannot encode " + args[0]);
    if (!write_whole_file(args[1], out)) return fail("cannot write " + args[1]);
    return 0;
}

// ---- cells ------------------------------------------------------------------------------

int cmd_cells(const std::vector<std::string>& args) {
    // `inputs[0]` is OUT and the rest are the cells in order, because OUT is simply the first
    // non-option argument.
    std::vector<std::string> inputs;
    bool alpha = false;
    int quality = 90;
    std::uint32_t values[3] = {0, 0, 0};
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--alpha") {
            alpha = true;
        } else if (args[i] == "--quality" && i + 1 < args.size()) {
            char* end = nullptr;
            const long q = std::strtol(args[++i].c_str(), &end, 10);
            if (*end != '\0' || q < 1 || q > 100) return fail("quality must be 1 to 100");
            quality = static_cast<int>(q);
        } else if (args[i] == "--values" && i + 1 < args.size()) {
            // The trailing %c makes sscanf return 4 when anything follows the third number, so
            // "1,2,3x" is refused; each value must fit in 32 bits.
            unsigned long long v[3];
            char tail = 0;
            if (std::sscanf(args[++i].c_str(), "%llu,%llu,%llu%c", &v[0], &v[1], &v[2], &tail) != 3 ||
                v[0] > 0xFFFFFFFFull || v[1] > 0xFFFFFFFFull || v[2] > 0xFFFFFFFFull)
                return fail("--values needs three numbers A,B,C (0 to 4294967295)");
            for (int k = 0; k < 3; ++k) values[k] = static_cast<std::uint32_t>(v[k]);
        } else if (args[i].starts_with("--")) {
            return fail("unknown option " + args[i] + "\n" + kUsage);
        } else {
            inputs.push_back(args[i]);
        }
    }
    if (inputs.size() < 2) return fail(std::string("cells needs OUT and at least one IN\n") + kUsage);
    // One picture per input image; all are read before encoding, so a bad input writes nothing.
    std::vector<image::Picture> cells(inputs.size() - 1);
    for (std::size_t i = 1; i < inputs.size(); ++i) {
        std::string why;
        if (!read_picture(inputs[i], cells[i - 1], why)) return fail(why);
    }
    std::vector<std::uint8_t> out;
    if (!image::encode_cell_strip(cells, alpha, values, quality, out)) return fail("cannot encode the cells");
    if (!write_whole_file(inputs[0], out)) return fail("cannot write " + inputs[0]);
    return 0;
}


// Maps a command word to its handler, which receives the arguments after the command word.
struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>&);
};
constexpr Command kCommands[] = {
    {"create", cmd_create}, {"append", cmd_append}, {"list", cmd_list}, {"verify", cmd_verify},
    {"repair", cmd_repair}, {"extract", cmd_extract}, {"kcg", cmd_kcg},   {"cells", cmd_cells},
};

}  // namespace

// Exit status 2 is for a missing or unknown command and 1 for a command that failed.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string cmd = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    for (const Command& c : kCommands) {
        if (cmd != c.name) continue;
        // --help or -h anywhere after a known command prints the usage and runs nothing, even
        // where an option's value was expected.
        for (const std::string& a : args) {
            if (a == "--help" || a == "-h") {
                std::fputs(kUsage, stdout);
                return 0;
            }
        }
        return c.run(args);
    }
    // An unknown command prints the usage to stderr and exits 2.
    say("unknown command " + cmd);
    std::fputs(kUsage, stderr);
    return 2;
}
