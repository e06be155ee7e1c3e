/*
 * Converts source text between UTF-8, printable form and Shift-JIS, and drives one compile of a
 * set of files. run tokenizes every file, runs the declaration pass over all of them, then
 * compiles each file, so the second pass sees the variables and subroutine signatures of every
 * file. Afterwards it checks the collected gotos against the labels seen, requires SYSTEM_START,
 * adds a variable per system value, and fills the set's tables. printable, to_shift_jis and
 * unconvertible_message share utf8_length's rule for what counts as a well-formed character.
 */
#include "tools/dazoz/compiler.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <tuple>

#include "base/sjis.h"
#include "tools/dazoz/compiler_internal.h"

namespace kv::dazoz {

namespace {

// The length of the well-formed UTF-8 character at the start of s, or 0.
std::size_t utf8_length(std::string_view s) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b = byte(0);
    // The lead byte fixes the length: 0xE3 gives 3, while 0x80..0xC1 and 0xF5 and above give 0
    // because they begin no well-formed character.
    std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
    // Callers pass a non-empty s, because byte(0) is read before this size check.
    if (n == 0 || n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
    }
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
    if ((b == 0xE0 && byte(1) < 0xA0) || (b == 0xED && byte(1) >= 0xA0) || (b == 0xF0 && byte(1) < 0x90) ||
        (b == 0xF4 && byte(1) >= 0x90))
        return 0;
    return n;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8_length(text.substr(i));
        // Controls and DEL are escaped although valid UTF-8; an ill-formed byte is escaped alone
        // and scanning resumes at the next byte, so "\xE3A" prints as \xE3 then A.
        if (n == 0 || (n == 1 && (b < 0x20 || b == 0x7F))) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
            ++i;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

std::string format_diagnostic(const Diagnostic& d) {
    return printable(d.file) + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + ": error: " +
           printable(d.message);
}

bool to_shift_jis(std::string_view utf8, std::string& out, std::string& bad, std::size_t& offset) {
    // Pure ASCII is copied as it is, without the converter.
    bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        out.assign(utf8);
        return true;
    }
    if (sjis::from_utf8_checked(utf8, out, offset)) return true;
    // The whole UTF-8 character at the failing offset, or the one byte that starts no character.
    const std::size_t n = utf8_length(utf8.substr(offset));
    // When the offset starts no well-formed character, only one byte is kept, which is how
    // unconvertible_message tells a wrong encoding from an unmappable character.
    bad.assign(utf8.substr(offset, n == 0 ? 1 : n));
    return false;
}

std::string unconvertible_message(std::string_view bad) {
    if (bad.empty() || utf8_length(bad) == 0) {
        // Most often a file saved in Shift-JIS or Latin-1: the byte is shown as \xNN.
        return "the byte '" + std::string(bad.substr(0, 1)) + "' is not UTF-8: save the file in UTF-8";
    }
    return "the character '" + std::string(bad) + "' (" + detail::codepoint_name(bad) + ") has no Shift-JIS form";
}

namespace detail {

Result Compiler::run() {
    parsed_.resize(files_.size());
    for (std::size_t f = 0; f < files_.size(); ++f) tokenize(f, parsed_[f], files_[f].text);
    declare_pass();
    for (std::size_t f = 0; f < files_.size(); ++f) compile_file(f);
    // Gotos are checked only after every file is compiled, so a label may come later or in another
    // file.
    for (const PendingGoto& g : gotos_) {
        if (labelsSeen_.count(g.label) == 0) {
            result_.diagnostics.push_back({files_[g.file].name, g.line, g.column, "unknown label '" + g.label + "'"});
        }
    }
    if (!files_.empty() && labelsSeen_.count("SYSTEM_START") == 0) {
        result_.diagnostics.push_back({files_[0].name, 1, 1, "no file defines the label 'SYSTEM_START' where the title starts"});
    }
    // System values: their definitions give the runtime their types and shapes.
    for (const SystemId& n : system_ids()) {
        kbn::Variable v;
        v.scope = 1;
        v.variableId = n.id;
        v.valueType = static_cast<std::uint8_t>(n.type);
        if (n.elements > 0) v.dimensions = {n.elements};
        if (n.type == SystemType::Text) v.textExpression = kbn::expr_text("");
        result_.set.variables.push_back(std::move(v));
    }
    // Stable, so diagnostics at the same position keep their order; files compare by name text,
    // not by their index.
    std::stable_sort(result_.diagnostics.begin(), result_.diagnostics.end(), [&](const Diagnostic& a, const Diagnostic& b) {
        return std::tie(a.file, a.line, a.column) < std::tie(b.file, b.line, b.column);
    });
    result_.set.commands = catalogue_command_defs();
    result_.set.errors = error_table(options_.language);
    result_.set.libraryErrorTexts = library_error_texts(options_.language);
    // nextId_ starts at 1000, so with no ids handed out nextId_ - 1 is 999 and the maximum makes
    // it 1000.
    result_.set.highestVariableId = std::max<std::uint32_t>(1000, nextId_ - 1);
    result_.set.key = options_.key;
    return std::move(result_);
}

}  // namespace detail

Result compile(const std::vector<SourceFile>& files, const Options& options) {
    detail::Compiler c(files, options);
    return c.run();
}

}  // namespace kv::dazoz
