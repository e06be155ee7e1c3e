// kvsave: looks into the engine's save files (".sd"): lists their blocks, dumps the
// variables they hold, writes a layer block as a PNG picture, verifies a file and
// compares two. It reads through the engine's own save-format code (save/sd_format.h).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "base/sjis.h"
#include "graphics/image/image.h"
#include "save/sd_format.h"

namespace {

using namespace kv;
using namespace kv::save;

// Printed to stderr by usage() when the arguments don't match a command, and to stdout for --help
// or -h.
constexpr const char* kUsage =
    "usage:\n"
    "  kvsave list FILE.sd               the blocks: DNO, kind, offset, sizes\n"
    "  kvsave dump FILE.sd [--json]      the variables of every block with their types, dimensions\n"
    "                                    and values (texts in UTF-8); layer blocks by their size\n"
    "  kvsave layer FILE.sd DNO OUT.png  a layer block as a picture\n"
    "  kvsave verify FILE.sd             every block decompresses and table and blocks agree;\n"
    "                                    exit status 1 with the first fault named\n"
    "  kvsave diff A.sd B.sd             which DNOs and which variables differ (exit status 1 if any)\n";

// Joins texts by appending them (GCC 12 at -O3 warns falsely about `"text" + std::string`).
template <class... Parts>
std::string cat(const Parts&... parts) {
    // Each part goes through std::string_view, so string literals, std::string and string_view can
    // be mixed in one call; the fold appends them left to right.
    std::string s;
    (s.append(std::string_view(parts)), ...);
    return s;
}

// Exit status 2 marks a wrong command line, kept apart from status 1, which the commands use for
// unreadable files and faults.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Reads the whole file into out; fails when the file won't open, when its size doesn't fit a
// size_t, when checked_resize refuses the size, or when read_at fails.
bool read_file(const char* path, std::vector<std::uint8_t>& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    const std::uint64_t size = file_size(f);
    if (size > SIZE_MAX || !checked_resize(out, static_cast<std::size_t>(size))) return false;
    return read_at(f, 0, out.data(), out.size());
}

// The pack DNO is checked before the kind byte, so that block is always named "memory-save pack".
// Kind codes 0, 1 and 2 have names, and any other code gives "unknown".
const char* kind_name(std::uint8_t kind, std::uint32_t dno) {
    if (dno == kPackDno) return "memory-save pack";
    switch (kind) {
        case 0: return "variable";
        case 1: return "layer";
        case 2: return "group";
        default: return "unknown";
    }
}

// Type codes 1, 2 and 3 have names. element_text treats every code other than 1 and 2 as text.
const char* type_name(std::uint32_t type) {
    switch (type) {
        case 1: return "int";
        case 2: return "real";
        case 3: return "text";
        default: return "?";
    }
}

std::string json_text(std::string_view utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// %.17g prints enough digits for the text to read back as the same double; 0.1 prints as
// 0.10000000000000001.
std::string real_text(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// One variable decoded from a block or a group entry.
struct Variable {
    // For a group entry this is the entry's own id; for a plain block it is the block's id.
    std::uint16_t id = 0;
    VariableImage image;
};

// Every variable of a block, or the fault that stops reading it.
Fault variables_of(const BlockView& b, std::vector<Variable>& out) {
    // Cleared first, so a caller never sees variables from an earlier block, even when the fault
    // comes early.
    out.clear();
    if (b.kind == static_cast<std::uint8_t>(Kind::Group)) {
        std::vector<GroupEntry> entries;
        if (Fault f = group_entries(b, entries); f != Fault::None) return f;
        for (const GroupEntry& e : entries) {
            std::vector<std::uint8_t> raw;
            if (Fault f = inflate_fast(e.compressed, e.uncompressedSize, raw); f != Fault::None) return f;
            Variable v;
            v.id = e.id;
            if (Fault f = decode_variable(std::move(raw), v.image); f != Fault::None) return f;
            out.push_back(std::move(v));
        }
        return Fault::None;
    }
    std::vector<std::uint8_t> raw;
    if (Fault f = block_data(b, raw); f != Fault::None) return f;
    Variable v;
    v.id = b.id;
    if (Fault f = decode_variable(std::move(raw), v.image); f != Fault::None) return f;
    out.push_back(std::move(v));
    return Fault::None;
}

// Dimensions 3 and 4 give "[3][4]"; a variable with no dimensions gives an empty text.
std::string shape(const VariableImage& v) {
    std::string s;
    for (std::uint32_t i = 0; i < v.dimensionCount; ++i) s += cat("[", std::to_string(v.dimensions[i]), "]");
    return s;
}

// Text elements go through sjis::to_utf8. Only JSON mode escapes them; the plain dump just wraps
// them in quotes.
std::string element_text(const VariableImage& v, std::uint64_t i, bool json) {
    if (v.type == 1) return std::to_string(v.integer(i));
    if (v.type == 2) return real_text(v.real(i));
    const std::string utf8 = sjis::to_utf8(v.text(i));
    return json ? json_text(utf8) : cat("\"", utf8, "\"");
}

// Both failures are reported on stderr and return false. Callers then exit with 1, or with 2 in
// diff.
bool open(const char* path, std::vector<std::uint8_t>& bytes, FileView& file) {
    if (!read_file(path, bytes)) {
        std::fprintf(stderr, "kvsave: cannot read %s\n", path);
        return false;
    }
    if (Fault f = open_file(bytes, file); f != Fault::None) {
        std::fprintf(stderr, "kvsave: %s: %s\n", path, std::string(fault_text(f)).c_str());
        return false;
    }
    return true;
}

// Probes every DNO from kFirstDno to kLastDno. DNOs whose lookup faults are left out without any
// message, so dump never reports them (list does).
std::vector<BlockView> blocks_of(const FileView& file) {
    std::vector<BlockView> out;
    for (std::uint32_t d = kFirstDno; d <= kLastDno; ++d) {
        BlockView b;
        if (find_block(file, d, b) == Fault::None) {
            // The DNO is taken from the loop counter.
            b.dno = d;  // the table's DNO
            out.push_back(b);
        }
    }
    return out;
}

// Exit status is 0 even when some blocks fault, because each fault is printed on that block's own
// row. The version shown is the constant kVersion, not a value read from the file.
int cmd_list(const char* path) {
    std::vector<std::uint8_t> bytes;
    FileView file;
    if (!open(path, bytes, file)) return 1;
    std::printf("%s: version %u, %u blocks, %zu bytes\n", path, kVersion, file.blockCount, bytes.size());
    std::printf("%6s  %-16s %10s %10s %12s  %s\n", "DNO", "kind", "offset", "stored", "uncompressed", "variable");
    for (std::uint32_t d = kFirstDno; d <= kLastDno; ++d) {
        // The table is indexed by DNO minus one, so DNO 1 is entry 0; a zero entry means the DNO
        // has no block.
        if (file.table[d - 1] == 0) continue;
        BlockView b;
        if (Fault f = find_block(file, d, b); f != Fault::None) {
            std::printf("%6u  %s\n", d, std::string(fault_text(f)).c_str());
            continue;
        }
        // The variable column is filled only for variable-kind blocks and never for the pack.
        std::string var = b.kind == 0 && d != kPackDno ? std::to_string(b.id) : "";
        std::printf("%6u  %-16s %10zu %10u %12u  %s\n", d, kind_name(b.kind, d), b.offset, b.payloadSize,
                    b.uncompressedSize, var.c_str());
    }
    return 0;
}

// Builds the whole output in one string and writes it once at the end. A block's fault sets exit
// status 1 and is appended after that block's text, and the loop goes on to the next block.
int cmd_dump(const char* path, bool json) {
    std::vector<std::uint8_t> bytes;
    FileView file;
    if (!open(path, bytes, file)) return 1;
    int status = 0;
    // JSON output has the form {"blocks": [ {...}, {...} ]}, with one object per block that
    // blocks_of finds.
    std::string out = json ? "{\"blocks\": [" : "";
    bool first_block = true;
    for (const BlockView& b : blocks_of(file)) {
        if (json) out += cat(first_block ? "" : ",", "\n  {\"dno\": ", std::to_string(b.dno), ", \"kind\": ",
                             json_text(kind_name(b.kind, b.dno)));
        else out += cat("DNO ", std::to_string(b.dno), " (", kind_name(b.kind, b.dno), ")\n");
        first_block = false;
        Fault fault = Fault::None;
        if (b.dno == kPackDno) {
            std::vector<PackEntry> entries;
            fault = pack_entries(b, entries);
            std::string saves;
            // The index i is the memory number, so entries with length 0 leave gaps; 2 and 5 can
            // appear with nothing in between. The commas depend on whether saves is still empty.
            for (std::size_t i = 0; fault == Fault::None && i < entries.size(); ++i) {
                if (entries[i].length == 0) continue;
                if (json) saves += cat(saves.empty() ? "" : ", ", "{\"memory\": ", std::to_string(i), ", \"bytes\": ",
                                       std::to_string(entries[i].length), "}");
                else saves += cat("  memory save ", std::to_string(i), ": ", std::to_string(entries[i].length), " bytes\n");
            }
            out += json ? cat(", \"memory_saves\": [", saves, "]") : saves;
        } else if (b.kind == static_cast<std::uint8_t>(Kind::Layer)) {
            std::vector<std::uint8_t> raw;
            LayerImage img;
            fault = block_data(b, raw);
            if (fault == Fault::None) fault = decode_layer(raw, img);
            if (fault == Fault::None) {
                out += json ? cat(", \"width\": ", std::to_string(img.width), ", \"height\": ", std::to_string(img.height))
                            : cat("  layer ", std::to_string(img.width), " x ", std::to_string(img.height), "\n");
            }
        } else {
            std::vector<Variable> vars;
            fault = variables_of(b, vars);
            // The "variables" array is opened before the result is checked, so a faulting block
            // still yields valid JSON: an empty array followed by "fault".
            if (json) out += ", \"variables\": [";
            // The loop runs only when fault is None, so a block that faults prints none of the
            // variables read before the fault.
            for (std::size_t k = 0; fault == Fault::None && k < vars.size(); ++k) {
                const VariableImage& v = vars[k].image;
                if (json) {
                    out += cat(k ? "," : "", "\n    {\"id\": ", std::to_string(vars[k].id), ", \"type\": ",
                               json_text(type_name(v.type)), ", \"dimensions\": [");
                    for (std::uint32_t i = 0; i < v.dimensionCount; ++i)
                        out += cat(i ? ", " : "", std::to_string(v.dimensions[i]));
                    out += "], \"values\": [";
                    for (std::uint64_t i = 0; i < v.elementCount; ++i) out += cat(i ? ", " : "", element_text(v, i, true));
                    out += "]}";
                } else {
                    // A plain line looks like "int $5[2] = 1 2".
                    out += cat("  ", type_name(v.type), " $", std::to_string(vars[k].id), shape(v), " =");
                    for (std::uint64_t i = 0; i < v.elementCount; ++i) out += cat(" ", element_text(v, i, false));
                    out += "\n";
                }
            }
            if (json) out += "]";
        }
        if (fault != Fault::None) {
            status = 1;
            out += json ? cat(", \"fault\": ", json_text(fault_text(fault))) : cat("  fault: ", fault_text(fault), "\n");
        }
        // Closes the block object whether or not a fault was appended.
        if (json) out += "}";
    }
    if (json) out += "\n]}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return status;
}

// The file is opened before the DNO is parsed, so an unreadable file is reported first with status
// 1. A malformed or out-of-range DNO exits with 2, like a usage error.
int cmd_layer(const char* path, const char* dno_text, const char* out_path) {
    std::vector<std::uint8_t> bytes;
    FileView file;
    if (!open(path, bytes, file)) return 1;
    char* end = nullptr;
    const unsigned long dno = std::strtoul(dno_text, &end, 10);
    // Rejects an empty number and trailing characters ("12a" stops at 'a'), as well as values
    // outside kFirstDno..kLastDno.
    if (end == dno_text || *end != '\0' || dno < kFirstDno || dno > kLastDno) {
        std::fprintf(stderr, "kvsave: DNO %s is not 1..1024\n", dno_text);
        return 2;
    }
    BlockView b;
    Fault f = find_block(file, static_cast<std::uint32_t>(dno), b);
    // The kind is checked only for a block that was found; a lookup fault goes on to the shared
    // fault report below.
    if (f == Fault::None && b.kind != static_cast<std::uint8_t>(Kind::Layer)) {
        std::fprintf(stderr, "kvsave: block %lu is not a layer block\n", dno);
        return 1;
    }
    std::vector<std::uint8_t> raw;
    LayerImage img;
    if (f == Fault::None) f = block_data(b, raw);
    if (f == Fault::None) f = decode_layer(raw, img);
    if (f != Fault::None) {
        std::fprintf(stderr, "kvsave: block %lu: %s\n", dno, std::string(fault_text(f)).c_str());
        return 1;
    }
    image::Picture p;
    if (!p.allocate(img.width, img.height).ok()) {
        std::fprintf(stderr, "kvsave: no memory for %d x %d pixels\n", img.width, img.height);
        return 1;
    }
    // Layer pixels sit in img.pixels row after row, with 4 bytes a pixel (640 wide gives 2560
    // bytes a row). Each row is copied on its own through p.row(y), so the Picture's row layout is
    // followed.
    const std::size_t row = static_cast<std::size_t>(img.width) * 4;
    for (int y = 0; y < img.height; ++y) std::memcpy(p.row(y), img.pixels.data() + row * static_cast<std::size_t>(y), row);
    p.set_has_alpha(true);
    if (!image::save_image(out_path, p, image::SaveFormat::Png, image::default_level(image::SaveFormat::Png))) {
        std::fprintf(stderr, "kvsave: cannot write %s\n", out_path);
        return 1;
    }
    return 0;
}

// Does not go through open(); verify_file checks the raw bytes itself and stops at the first
// fault. Results go to stdout, and the exit status tells ok (0) from faulty (1).
int cmd_verify(const char* path) {
    std::vector<std::uint8_t> bytes;
    if (!read_file(path, bytes)) {
        std::fprintf(stderr, "kvsave: cannot read %s\n", path);
        return 1;
    }
    std::uint32_t dno = 0;
    const Fault f = verify_file(bytes, dno);
    if (f == Fault::None) {
        std::printf("%s: ok\n", path);
        return 0;
    }
    // verify_file leaves dno at 0 when the fault belongs to no block, and then only the fault text
    // is printed.
    if (dno != 0) std::printf("%s: DNO %u: %s\n", path, dno, std::string(fault_text(f)).c_str());
    else std::printf("%s: %s\n", path, std::string(fault_text(f)).c_str());
    return 1;
}

// The variables of a block by id, each as its dump text.
std::map<std::uint32_t, std::string> variable_texts(const BlockView& b, bool& readable) {
    std::map<std::uint32_t, std::string> out;
    std::vector<Variable> vars;
    readable = variables_of(b, vars) == Fault::None;
    for (const Variable& v : vars) {
        std::string s = cat(type_name(v.image.type), shape(v.image));
        for (std::uint64_t i = 0; i < v.image.elementCount; ++i) s += cat(" ", element_text(v.image, i, false));
        out[v.id] = s;
    }
    return out;
}

// Exits with 2 when either file can't be opened, 1 when anything differs, and 0 otherwise.
// differences counts DNOs, each once however many of its variables differ.
int cmd_diff(const char* a_path, const char* b_path) {
    std::vector<std::uint8_t> a_bytes, b_bytes;
    FileView a, b;
    if (!open(a_path, a_bytes, a) || !open(b_path, b_bytes, b)) return 2;
    int differences = 0;
    for (std::uint32_t d = kFirstDno; d <= kLastDno; ++d) {
        BlockView x, y;
        const bool in_a = find_block(a, d, x) == Fault::None;
        const bool in_b = find_block(b, d, y) == Fault::None;
        if (!in_a && !in_b) continue;
        if (in_a != in_b) {
            std::printf("DNO %u: only in %s\n", d, in_a ? a_path : b_path);
            ++differences;
            continue;
        }
        // Equal kind, stored bytes and uncompressed size count as equal without decoding. Blocks
        // whose bytes differ but whose variables match still count as a difference, and they may
        // print no variable line.
        if (x.kind == y.kind && x.payload.size() == y.payload.size() && x.uncompressedSize == y.uncompressedSize &&
            std::equal(x.payload.begin(), x.payload.end(), y.payload.begin())) {
            continue;
        }
        ++differences;
        // Pack blocks, layer blocks and blocks whose kind changed are reported as a whole and not
        // decoded.
        if (d == kPackDno || x.kind == static_cast<std::uint8_t>(Kind::Layer) || x.kind != y.kind) {
            std::printf("DNO %u: %s differs\n", d, kind_name(x.kind, d));
            continue;
        }
        bool ok_a = false, ok_b = false;
        const auto va = variable_texts(x, ok_a);
        const auto vb = variable_texts(y, ok_b);
        if (!ok_a || !ok_b) {
            // Names the file whose block did not read; when neither reads, A is named.
            std::printf("DNO %u: differs (%s does not read)\n", d, ok_a ? b_path : a_path);
            continue;
        }
        // The union of ids from both sides; the map keeps it in ascending order, so the lines come
        // out sorted by id.
        std::map<std::uint32_t, bool> ids;
        for (const auto& [id, s] : va) ids[id] = true;
        for (const auto& [id, s] : vb) ids[id] = true;
        for (const auto& [id, unused] : ids) {
            auto i = va.find(id), j = vb.find(id);
            if (i == va.end() || j == vb.end()) std::printf("DNO %u: variable %u only in %s\n", d, id, i == va.end() ? b_path : a_path);
            else if (i->second != j->second) std::printf("DNO %u: variable %u differs\n", d, id);
        }
    }
    if (differences == 0) std::printf("no differences\n");
    return differences == 0 ? 0 : 1;
}

}  // namespace

// Each command is matched on its name and its exact argument count. "--json" is accepted only as
// the fourth argument of dump, and any other shape falls to usage() with status 2.
int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 3) return usage();
    const std::string_view cmd = argv[1];
    if (cmd == "list" && argc == 3) return cmd_list(argv[2]);
    if (cmd == "dump" && argc == 3) return cmd_dump(argv[2], false);
    if (cmd == "dump" && argc == 4 && std::string_view(argv[3]) == "--json") return cmd_dump(argv[2], true);
    if (cmd == "layer" && argc == 5) return cmd_layer(argv[2], argv[3], argv[4]);
    if (cmd == "verify" && argc == 3) return cmd_verify(argv[2]);
    if (cmd == "diff" && argc == 4) return cmd_diff(argv[2], argv[3]);
    return usage();
}
