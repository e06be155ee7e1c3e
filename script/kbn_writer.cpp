/*
 * Turns the in-memory tables of a script set into the byte files of a compiled set, each opening
 * with the shared eight-byte header. write_script_set calls each per-file writer and pairs its
 * bytes with a path under kvbin/, plus one body file per script named by its index.
 * write_script_set_to writes that list to disk and then deletes leftover kvt*.kbn files.
 * write_body builds four sections in separate Writers, scrambles each with the set key and appends
 * them after a table of their sizes. The expr_* helpers and param_word build the expression code
 * and parameter words that instructions carry.
 */
#include "script/kbn_writer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/file_io.h"
#include "base/hash.h"
#include "base/sjis.h"
#include "base/writer.h"
#include "script/operators.h"

namespace kv::kbn {

namespace {

// Every file starts with eight bytes: a tag the runtime ignores and the format version.
void header(Writer& w) {
    w.text("KVRN");
    w.u32(kSetFormatVersion);
}

}  // namespace

std::vector<std::uint8_t> write_error_texts(const ScriptSetTables& s) {
    Writer w;
    header(w);
    w.u32(static_cast<std::uint32_t>(s.errors.size()));
    // A zero word follows the count, so the first entry starts at byte 16 (8 header + 4 count +
    // 4).
    w.u32(0);
    for (const ErrorEntry& e : s.errors) {
        w.u32(static_cast<std::uint32_t>(e.code));
        w.cstring(e.text);
    }
    return w.take();
}

std::vector<std::uint8_t> write_command_file(const ScriptSetTables& s) {
    Writer w;
    header(w);
    w.u32(static_cast<std::uint32_t>(s.commands.size()));
    w.u32(0);
    for (const CommandDef& c : s.commands) {
        w.cstring(c.name);
        // The argument count and each argument's fields are single bytes, so a command holds at
        // most 255 arguments.
        w.u8(static_cast<std::uint8_t>(c.args.size()));
        for (const ArgDef& a : c.args) {
            w.cstring(a.name);
            w.u8(a.valueType);
            w.u8(a.checkCode);
        }
    }
    // Neither the 37 library texts nor the 256-byte table get a count; their sizes come from the
    // fixed array types in ScriptSetTables.
    for (const std::string& t : s.libraryErrorTexts) w.cstring(t);
    w.bytes(Bytes(s.table256));
    return w.take();
}

std::vector<std::uint8_t> write_set_header(const ScriptSetTables& s) {
    Writer w;
    header(w);
    w.u32(s.highestVariableId);
    w.u32(s.setValue);
    return w.take();
}

std::vector<std::uint8_t> write_script_list(const ScriptSetTables& s) {
    Writer w;
    header(w);
    w.u32(static_cast<std::uint32_t>(s.scripts.size()));
    // Each entry is index, name length, name bytes, 16 zero bytes and value; a name of 5 bytes
    // makes a 33-byte entry.
    for (std::size_t i = 0; i < s.scripts.size(); ++i) {
        w.u32(static_cast<std::uint32_t>(i));
        w.u32(static_cast<std::uint32_t>(s.scripts[i].fileName.size()));
        w.text(s.scripts[i].fileName);
        w.zeros(16);
        w.u32(s.scripts[i].value);
    }
    return w.take();
}

std::vector<std::uint8_t> write_variables(const ScriptSetTables& s) {
    Writer w;
    header(w);
    // Only the low 16 bits of the variable count are kept.
    w.u16(static_cast<std::uint16_t>(s.variables.size()));
    for (const Variable& v : s.variables) {
        w.u8(v.scope);
        w.u8(v.classByte);
        w.u16(v.scriptNumber);
        w.u16(v.variableId);
        w.u8(v.valueType);
        w.u8(static_cast<std::uint8_t>(v.dimensions.size()));
        for (std::uint32_t d : v.dimensions) w.u32(d);
        // The value field depends on valueType: 1 writes an i64, 2 a double, 3 a u16 length and
        // the expression bytes; any other type writes no value.
        switch (v.valueType) {
            case 1: w.i64(v.intValue); break;
            case 2: w.f64(v.realValue); break;
            case 3:
                w.u16(static_cast<std::uint16_t>(v.textExpression.size()));
                w.bytes(Bytes(v.textExpression));
                break;
            default: break;
        }
    }
    return w.take();
}

std::vector<std::uint8_t> write_labels(const ScriptSetTables& s) {
    struct Entry {
        const Label* label;
        std::uint32_t hash;
    };
    std::vector<Entry> sorted;
    for (const Label& l : s.labels) sorted.push_back({&l, murmur2(l.name)});
    // The stable sort keeps equal hashes in their source order, so lookups see same-hash labels in
    // the order given.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.hash < b.hash; });
    auto count = static_cast<std::uint32_t>(sorted.size());
    // Bucket b starts at the first label whose hash has top byte b; empty buckets hold the count.
    std::array<std::uint32_t, 256> buckets;
    buckets.fill(count);
    // Walking downward leaves each bucket at the lowest index with that top byte: top bytes 0x02,
    // 0x02, 0x7F give buckets[2] = 0, buckets[0x7F] = 2 and 3 everywhere else.
    for (std::uint32_t i = count; i-- > 0;) buckets[sorted[i].hash >> 24] = i;
    Writer w;
    header(w);
    w.u32(count);
    for (std::uint32_t b : buckets) w.u32(b);
    for (const Entry& e : sorted) {
        // The name length is one byte, so only names up to 255 bytes keep a correct length.
        w.u8(static_cast<std::uint8_t>(e.label->name.size()));
        w.text(e.label->name);
        w.u32(e.hash);
        w.u32(e.label->target);
        w.u16(e.label->script);
        w.u8(e.label->blockDepth);
        w.u8(e.label->repeatDepth);
    }
    return w.take();
}

std::vector<std::uint8_t> write_body(const Script& script, std::uint32_t key) {
    // Sections are filled together: 4 bytes per instruction in ins and lines, 12 bytes per
    // argument in args, and expression bytes back to back in pool.
    Writer ins, args, pool, lines;
    for (const Instruction& i : script.instructions) {
        ins.u8(i.command);
        ins.u8(static_cast<std::uint8_t>(i.args.size()));
        ins.u16(i.paramWord);
        lines.u32(i.line);
        for (const Arg& a : i.args) {
            args.u8(a.argId);
            args.u8(0);
            args.u8(a.kind);
            args.u8(a.op);
            // Targets put the instruction index in the first word; expressions store their length
            // and their offset in pool, so sizes 5 and 3 give offsets 0 and 5.
            if (a.isTarget) {
                args.u32(a.target);
                args.u32(0);
            } else {
                args.u32(static_cast<std::uint32_t>(a.expr.size()));
                args.u32(static_cast<std::uint32_t>(pool.size()));
                pool.bytes(Bytes(a.expr));
            }
        }
    }
    Writer w;
    header(w);
    auto n = static_cast<std::uint32_t>(script.instructions.size());
    // Count, four section sizes and a zero word make 24 bytes, so the sections start at byte 32.
    w.u32(n);
    w.u32(static_cast<std::uint32_t>(ins.size()));
    w.u32(static_cast<std::uint32_t>(args.size()));
    w.u32(static_cast<std::uint32_t>(pool.size()));
    w.u32(static_cast<std::uint32_t>(lines.size()));
    w.u32(0);
    for (Writer* section : {&ins, &args, &pool, &lines}) {
        // Scrambling works in place on the section's own bytes over the size already written to
        // the table.
        scramble_section(section->data().data(), section->size(), key);
        w.bytes(Bytes(section->data()));
    }
    return w.take();
}

std::vector<std::uint8_t> write_compiled_config(const CompiledConfig& c) {
    Writer w;
    header(w);
    // Eight zero bytes separate the header from the width.
    w.zeros(8);
    w.u32(c.width);
    w.u32(c.height);
    w.u32(c.showAfterFirstFrame);
    for (std::uint8_t b : c.imageOrder) w.u8(b);
    for (std::uint8_t b : c.soundOrder) w.u8(b);
    w.u32(c.threadedFrames);
    w.u32(c.debugMode);
    w.u32(c.sound);
    w.u32(c.resizable);
    w.u32(c.framed);
    w.u32(0);
    w.u32(c.looseFirst);
    w.u32(c.looseFirstPacked);
    w.u32(0);
    // The title is written as its raw bytes after a u16 length.
    w.u16(static_cast<std::uint16_t>(c.title.size()));
    w.text(c.title);
    return w.take();
}

std::vector<File> write_script_set(const ScriptSetTables& s) {
    std::vector<File> files;
    // When present, the config file comes first in the list.
    if (s.writeConfig) files.emplace_back("kvbin/kvcfg.kbn", write_compiled_config(s.config));
    files.emplace_back("kvbin/kve.kbn", write_error_texts(s));
    files.emplace_back("kvbin/kvc.kbn", write_command_file(s));
    files.emplace_back("kvbin/kvt.kbn", write_set_header(s));
    files.emplace_back("kvbin/kvt_list.kbn", write_script_list(s));
    files.emplace_back("kvbin/kvv.kbn", write_variables(s));
    files.emplace_back("kvbin/kvl.kbn", write_labels(s));
    for (std::size_t i = 0; i < s.scripts.size(); ++i) {
        char name[32];
        // The index is zero-padded to five digits: script 123 becomes kvbin/kvt00123.kbn.
        std::snprintf(name, sizeof name, "kvbin/kvt%05u.kbn", static_cast<unsigned>(i));
        files.emplace_back(name, write_body(s.scripts[i], s.key));
    }
    return files;
}

bool write_script_set_to(const ScriptSetTables& s, const std::string& title_dir) {
    namespace fs = std::filesystem;
    const fs::path kvbin = fs::path(title_dir) / "kvbin";
    std::error_code ec;
    // Errors here are ignored; a missing folder shows up as a failed file write below.
    fs::create_directories(kvbin, ec);
    std::vector<std::string> written;
    for (const File& f : write_script_set(s)) {
        // The first failed write stops everything: files already written stay, and no stale file
        // is removed.
        if (!write_whole_file(fs::path(title_dir) / f.first, f.second)) return false;
        // Only bare names are kept, since every file lies in kvbin/; kvt.kbn and kvt_list.kbn
        // match kvt*.kbn and survive the cleanup only by being listed here.
        written.push_back(fs::path(f.first).filename().string());
    }
    // Compiled files of an earlier set (bodies of sources since deleted) would stay
    // beside this one and be packed with it: remove every kvt*.kbn of kvbin/ that
    // was not written now. Folders and every other name are left alone.
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(kvbin, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("kvt") || !name.ends_with(".kbn")) continue;
        if (std::find(written.begin(), written.end(), name) != written.end()) continue;
        std::error_code type_ec;
        // symlink_status does not follow links, so a link to a folder is not skipped and is itself
        // removed.
        if (it->symlink_status(type_ec).type() == fs::file_type::directory) continue;
        stale.push_back(it->path());
    }
    // A failed listing returns before any file is removed.
    if (ec) return false;
    for (const fs::path& p : stale) {
        // remove returns false without an error when the file is already gone; only a real error
        // fails.
        if (!fs::remove(p, ec) && ec) return false;
    }
    return true;
}

// The operand length is stored little-endian in two bytes; an 8-byte operand gives op, 8, 0.
void emit(std::vector<std::uint8_t>& code, std::uint8_t op, const std::vector<std::uint8_t>& operand) {
    code.push_back(op);
    code.push_back(static_cast<std::uint8_t>(operand.size()));
    code.push_back(static_cast<std::uint8_t>(operand.size() >> 8));
    code.insert(code.end(), operand.begin(), operand.end());
}

// The result is 11 bytes: 'L', 8, 0 and the eight value bytes.
std::vector<std::uint8_t> expr_int(std::int64_t v) {
    Writer w;
    w.i64(v);
    std::vector<std::uint8_t> code;
    emit(code, kOpLong, w.data());
    return code;
}

std::vector<std::uint8_t> expr_real(double v) {
    Writer w;
    w.f64(v);
    std::vector<std::uint8_t> code;
    emit(code, kOpReal, w.data());
    return code;
}

std::vector<std::uint8_t> expr_text(std::string_view text) {
    // Backslashes are doubled; the delimiter is a byte that does not occur outside
    // double-byte characters (a backslash cannot escape it).
    std::vector<std::uint8_t> body;
    bool used[256] = {};
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<std::uint8_t>(text[i]);
        // A lead byte at the very end, with no byte after it, is handled as a single byte.
        if (sjis::is_lead(b) && i + 1 < text.size()) {
            body.push_back(b);
            body.push_back(static_cast<std::uint8_t>(text[++i]));
            continue;
        }
        used[b] = true;
        body.push_back(b);
        if (b == '\\') body.push_back('\\');
    }
    // The first unused candidate wins: text containing '"' but no '\'' gets '\'' as delimiter; if
    // all seven are used it stays '"'.
    std::uint8_t delim = '"';
    for (std::uint8_t c : {std::uint8_t{'"'}, std::uint8_t{'\''}, std::uint8_t{'`'}, std::uint8_t{'|'}, std::uint8_t{1},
                           std::uint8_t{2}, std::uint8_t{3}}) {
        if (!used[c]) {
            delim = c;
            break;
        }
    }
    std::vector<std::uint8_t> operand;
    operand.push_back(delim);
    operand.insert(operand.end(), body.begin(), body.end());
    operand.push_back(delim);
    std::vector<std::uint8_t> code;
    emit(code, kOpText, operand);
    return code;
}

// The operand is the prefix byte and the id little-endian: id 0x0102 gives 'H', 3, 0, prefix, 2,
// 1.
std::vector<std::uint8_t> expr_variable(std::uint16_t id, char prefix) {
    std::vector<std::uint8_t> code;
    emit(code, kOpVariable,
         {static_cast<std::uint8_t>(prefix), static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)});
    return code;
}

std::uint16_t param_word(unsigned ints, unsigned reals, unsigned texts) {
    // Reals are split: bits 0-1 go to bits 14-15 and bits 2-4 to bits 0-2; ints fill bits 3-7 and
    // texts bits 9-13. Counts 2, 5, 1 give 16 + 1 + 16384 + 512 = 16913.
    unsigned w = ((ints & 31u) << 3) | ((texts & 31u) << 9) | ((reals >> 2) & 7u) | ((reals & 3u) << 14);
    return static_cast<std::uint16_t>(w);
}

}  // namespace kv::kbn
