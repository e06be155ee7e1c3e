#include "check/checker.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>
#include <set>
#include <string_view>
#include <tuple>

#include "archive/file_service.h"
#include "archive/pack.h"
#include "archive/pack_format.h"
#include "base/sjis.h"
#include "core/process.h"
#include "script/catalogue.h"
#include "script/command_names.h"
#include "script/commands.h"
#include "script/eval.h"
#include "script/operators.h"
#include "script/script_set.h"
#include "text/text_state.h"

namespace kv::check {

namespace fs = std::filesystem;

bool Report::add(Finding f) {
    for (const Finding& g : findings)
        if (g.file == f.file && g.line == f.line && g.problem == f.problem) return false;
    findings.push_back(std::move(f));
    return true;
}

bool Report::has_errors() const {
    return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return !f.warning; });
}

std::string format_finding(const Finding& f) {
    std::string s = f.file;
    if (f.line != 0) {
        s += ':';
        s += std::to_string(f.line);
    }
    s += f.warning ? ": warning: " : ": ";
    return s + f.problem;
}

int check_status(const Report& report) {
    if (report.findings.empty()) return 0;
    return report.has_errors() ? 1 : 3;
}

// ---- pack archives -----------------------------------------------------------------------

namespace {

std::string relative_to(const std::string& folder, const std::string& path) {
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0) return path.substr(folder.size());
    return path;
}

const char* open_failure(pack::OpenResult r) {
    switch (r) {
        case pack::OpenResult::CannotOpen: return "the file cannot be read";
        case pack::OpenResult::OldVersion: return "its version is older than the engine reads";
        case pack::OpenResult::Damaged: return "its header or entry area is damaged";
        default: return "it is not a pack archive";
    }
}

}  // namespace

void check_packs(const std::string& folder, Report& report) {
    std::vector<PackLocation> found;
    if (int code = find_pack_archives(folder, found); code != 0) {
        report.add({".", 0, "the pack archives cannot be listed (error " + std::to_string(code) + ")", false});
        return;
    }
    std::vector<std::uint8_t> data;
    for (const PackLocation& where : found) {
        const std::string shown = relative_to(folder, where.native_path);
        auto fail = [&](const std::string& problem) { report.add({shown, 0, "pack archive fails verification: " + problem, false}); };
        pack::Archive a;
        pack::OpenResult r = a.open(where.native_path, 0);
        std::string problem;
        if (r == pack::OpenResult::Ok) r = a.load_entries(problem);
        if (r != pack::OpenResult::Ok) {
            fail(problem.empty() ? open_failure(r) : problem);
            continue;
        }
        if (std::string fault = a.table_fault(); !fault.empty()) {
            fail("damaged entry table: " + fault);
            continue;
        }
        for (const pack::Entry& e : a.entries()) {
            const std::string name = sjis::to_utf8(a.name(e));
            switch (a.verify_stored(e)) {
                case pack::Archive::Verdict::Sound: break;
                case pack::Archive::Verdict::Repairable:
                    fail("'" + name + "' is damaged (kvpack repair can mend it)");
                    continue;
                case pack::Archive::Verdict::NoMemory:
                    fail("'" + name + "' is too large to check");
                    continue;
                default:
                    fail("'" + name + "' is damaged beyond repair");
                    continue;
            }
            pack::RepairReport repair;
            if (a.read(e, data, repair) != pack::ReadResult::Ok) fail("'" + name + "' cannot be read back");
        }
    }
}

// ---- scripts -----------------------------------------------------------------------------

namespace {

// The character plug-in's file name, as the GPU bridge looks for it (a test keeps the two equal).
constexpr const char* kCharacterPlugin = "libkvcharacter.so";

// Whether the character plug-in is in the title's folder or beside the engine, where the bridge
// looks for it.
bool character_plugin_present() {
    std::error_code ec;
    const std::filesystem::path program = process().programPath;
    for (const std::filesystem::path& folder : {std::filesystem::path(process().exeFolder), program.parent_path()})
        if (!folder.empty() && std::filesystem::is_regular_file(folder / kCharacterPlugin, ec)) return true;
    return false;
}

// Commands the engine has a handler for but cannot carry out here: on Linux at all, or without
// a part the title has to bring. Commands without a handler at all are found from the handler
// table.
struct PlatformLimit {
    Slot slot;
    const char* problem;
    bool (*lifted)();  // nullptr: never
};
constexpr PlatformLimit kPlatformLimits[] = {
    {Slot::FlashOpen, "FLASH_OPEN: Flash movies do not play on this platform", nullptr},
    {Slot::EmoteSet,
     "EMOTE_SET: no character plug-in (libkvcharacter.so) in the title's folder or beside the engine, so characters "
     "do not move (docs/plugins.md)",
     character_plugin_present},
};

// Arguments that name a game file, and how the engine looks the name up.
enum class Lookup { Image, Sound, Exact };
struct FileArgument {
    Slot slot;
    int position;
    Lookup lookup;
};
constexpr FileArgument kFileArguments[] = {
    {Slot::LayerSet, arg::LayerSet::Image, Lookup::Image},
    {Slot::SoundSet, arg::SoundSet::File, Lookup::Sound},
    {Slot::LayerFileOp, arg::LayerFileOp::File, Lookup::Exact},
    {Slot::VideoPlay, arg::VideoPlay::File, Lookup::Exact},
    {Slot::FileReadFields, arg::FileReadFields::File, Lookup::Exact},
    {Slot::FileFieldCount, arg::FileFieldCount::File, Lookup::Exact},
    {Slot::FileReadLines, arg::FileReadLines::File, Lookup::Exact},
};

// Arguments whose text is drawn on the screen (checked against the installed fonts).
struct ShownText {
    Slot slot;
    int position;
};
constexpr ShownText kShownTexts[] = {
    {Slot::TextAppend, arg::TextAppend::Text},     {Slot::LayerImageOp, arg::LayerImageOp::Text},
    {Slot::MessageDialog, arg::MessageDialog::Caption}, {Slot::MessageDialog, arg::MessageDialog::Text},
    {Slot::MenuItemSet, arg::MenuItemSet::Caption},
};

// Arguments that name a label.
struct LabelArgument {
    Slot slot;
    int position;
};
constexpr LabelArgument kLabelArguments[] = {
    {Slot::Jump, arg::Jump::Label},
    {Slot::Call, arg::Call::Label},
    {Slot::TaskSet, arg::TaskSet::Label},
    {Slot::LabelExists, arg::LabelExists::Label},
};

// Extensions tried when a written name is not found, beyond those the engine probes itself.
constexpr const char* kOtherExtensions[] = {".kcs", ".ogv", ".txt", ".csv", ".dat", ".kcg"};

std::string hex_bytes(std::string_view bytes) {
    std::string s;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%s%02X", s.empty() ? "" : " ", c);
        s += b;
    }
    return s;
}

std::string code_point_name(char32_t cp) {
    char b[16];
    std::snprintf(b, sizeof b, "U+%04X", static_cast<unsigned>(cp));
    return b;
}

// The text literals of an expression (postfix records of operator, u16 length, operand; a
// text operand is its delimiter, the bytes and the delimiter again). Stops at the first record
// that runs past the end.
std::vector<std::string> text_literals(const std::uint8_t* code, std::uint32_t length) {
    std::vector<std::string> out;
    std::uint32_t p = 0;
    while (length - p >= 3) {
        const std::uint8_t op = code[p];
        const std::uint32_t n = static_cast<std::uint32_t>(code[p + 1] | (code[p + 2] << 8));
        if (n > length - p - 3) break;
        if (op == kOpText && n >= 2) out.emplace_back(reinterpret_cast<const char*>(code + p + 4), n - 2);
        p += 3 + n;
    }
    return out;
}

struct Walker {
    explicit Walker(Report& r) : report(r) {}
    Report& report;
    std::set<std::string> constants;             // every constant text a script gives
    std::vector<std::string> labelPrefixes;      // literals of computed label names
    std::set<std::uint32_t> resolvedLabels;      // label indices the loader resolved
    std::map<char32_t, bool> drawable;           // code points already looked up
    std::string file;
    std::uint32_t line = 0;

    void add(std::string problem, bool warning = false) { report.add({file, line, std::move(problem), warning}); }

    // The code points of a Shift-JIS text; a byte sequence CP932 has no character for is a
    // finding, and the rest of the text is skipped.
    bool decode(std::string_view text, std::vector<char32_t>& out) {
        const char32_t* table = sjis::cp932_unicode_table();
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto b = static_cast<std::uint8_t>(text[i]);
            std::size_t n = 1;
            std::uint32_t code = b;
            if (sjis::is_lead(b)) {
                n = i + 1 < text.size() ? 2 : 1;
                code = n == 2 ? (b << 8) | static_cast<std::uint8_t>(text[i + 1]) : 0x10000;
            }
            const char32_t cp = code < 0x10000 ? table[code] : 0;
            if (cp == 0 && code != 0) {
                add("bytes " + hex_bytes(text.substr(i, n)) + " of a text are not Shift-JIS (CP932)");
                return false;
            }
            out.push_back(cp);
            i += n - 1;
        }
        return true;
    }

    void check_shown(const std::vector<char32_t>& cps) {
        for (char32_t cp : cps) {
            // Control characters draw nothing, and every font has ASCII (a machine without any
            // font at all is for --doctor to show, not one line per letter).
            if (cp < 0x80) continue;
            auto it = drawable.find(cp);
            if (it == drawable.end()) it = drawable.emplace(cp, text::fallback_for(cp) >= 0).first;
            if (!it->second) add("no installed font draws " + code_point_name(cp));
        }
    }

    void check_file(std::string_view written, Lookup lookup) {
        if (written.empty()) return;
        const std::string shown = sjis::to_utf8(written);
        FileLocation loc;
        std::string found;
        int r = 0;
        if (lookup == Lookup::Exact) {
            found = normalize_name(written);
            r = locate_file(found, loc, false) > 0 ? 0 : 1;
        } else {
            r = resolve_media_name(loc, written, lookup == Lookup::Image ? kMediaImage : kMediaSound, found);
        }
        if (r == 0) {
            check_case(shown, loc);
            return;
        }
        // Not there: another extension, or no extension at all, may be.
        std::string stem = shown;
        const std::size_t slash = stem.find_last_of("/\\");
        const std::size_t dot = stem.rfind('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.resize(dot);
        std::string other;
        for (int kind : {kMediaImage, kMediaSound}) {
            FileLocation l;
            std::string f;
            if (other.empty() && resolve_media_name(l, sjis::from_utf8(stem), kind, f) == 0) other = f;
        }
        for (const char* ext : kOtherExtensions) {
            FileLocation l;
            const std::string name = normalize_name(sjis::from_utf8(stem + ext));
            if (other.empty() && locate_file(name, l, false) > 0) other = name;
        }
        if (!other.empty() && sjis::lower_ascii(other) != sjis::lower_ascii(shown))
            add("'" + shown + "' is not in the title, '" + sjis::to_utf8(other) + "' is (another extension)");
        else
            add("'" + shown + "' is not in the title (no pack or folder has it)");
    }

    // A loose file found only by ignoring letter case: the name as written differs from the
    // file's. (Pack lookups ignore case by design.)
    void check_case(const std::string& shown, const FileLocation& loc) {
        if (loc.source != kSourceLoose) return;
        std::string written = shown;
        std::replace(written.begin(), written.end(), '\\', '/');
        while (written.rfind("./", 0) == 0) written.erase(0, 2);
        std::string actual = relative_to(file_sources().workFolder, loc.loosePath);
        const std::size_t slash = written.find_last_of('/');
        if (written.find('.', slash == std::string::npos ? 0 : slash) == std::string::npos) {
            // Written without an extension: the engine added one.
            const std::size_t dot = actual.rfind('.');
            if (dot != std::string::npos && actual.find('/', dot) == std::string::npos) actual.resize(dot);
        }
        if (written != actual && sjis::lower_ascii(written) == sjis::lower_ascii(actual))
            add("'" + written + "' is found only as '" + actual + "' (another letter case)");
    }
};

bool matches(const ShownText* table, std::size_t n, int slot, int position) {
    for (std::size_t i = 0; i < n; ++i)
        if (slot_number(table[i].slot) == slot && table[i].position == position) return true;
    return false;
}

bool is_label_argument(int slot, int position) {
    for (const LabelArgument& a : kLabelArguments)
        if (slot_number(a.slot) == slot && a.position == position) return true;
    return false;
}

void walk_body(Walker& w, const ScriptBody& body) {
    static char text[kEvalTextSize];
    for (std::uint32_t k = 0; k < body.instructionCount; ++k) {
        const int slot = body.commands[k];
        w.line = k < body.lines.size() ? body.lines[k] : 0;
        const CatalogueCommand& command = catalogue_command(slot);
        const std::string name(command.name);
        bool limited = false;
        for (const PlatformLimit& p : kPlatformLimits) {
            if (slot_number(p.slot) != slot) continue;
            limited = true;
            if (p.lifted == nullptr || !p.lifted()) w.add(p.problem);
        }
        if (!limited && handler_for(slot) == default_command_handler)
            w.add(name + " (slot " + std::to_string(slot) + "): this engine is built without it (error 900050 when it runs)");

        const std::uint32_t first = body.firstArg[k];
        for (std::uint32_t j = 0; j < body.argCounts[k]; ++j) {
            const ArgRecord& rec = body.records[first + j];
            const int position = rec.argId;
            if (slot == slot_number(Slot::Jump) && (rec.length & kResolvedLabelFlag) != 0) {
                w.resolvedLabels.insert(rec.length - kResolvedLabelFlag);
                continue;
            }
            const CatalogueArg* def =
                static_cast<std::size_t>(position) < command.args.size() ? &command.args[position] : nullptr;
            if (def == nullptr || rec.offset > body.pool.size() || rec.length > body.pool.size() - rec.offset) continue;
            const std::uint8_t* code = body.pool.data() + rec.offset;
            const bool shown = matches(kShownTexts, std::size(kShownTexts), slot, position);
            // Literal texts (message lines): the record's bytes are the text.
            if (def->use == ArgUse::Literal) {
                std::vector<char32_t> cps;
                std::string_view literal(reinterpret_cast<const char*>(code), rec.length);
                if (w.decode(literal, cps) && shown) w.check_shown(cps);
                continue;
            }
            if (def->valueType != 1) {
                // Numbers: their text literals are still texts of the script.
                for (const std::string& t : text_literals(code, rec.length)) {
                    std::vector<char32_t> cps;
                    w.decode(t, cps);
                }
                continue;
            }
            bool literals_ok = true;
            std::vector<std::string> literals = text_literals(code, rec.length);
            for (const std::string& t : literals) {
                std::vector<char32_t> cps;
                literals_ok = w.decode(t, cps) && literals_ok;
            }
            if (!literals_ok) continue;
            // A constant text: the evaluator in link mode stops at the first variable.
            set_link_mode(true);
            clear_not_constant_flag();
            bool has_entry = true;
            const std::uint32_t n = evaluate_text_kind(rec.kind, text, code, rec.length, has_entry);
            const bool constant = has_entry && !not_constant_flag() && evaluation_succeeded();
            set_link_mode(false);
            clear_not_constant_flag();
            if (!constant) {
                if (is_label_argument(slot, position))
                    w.labelPrefixes.insert(w.labelPrefixes.end(), literals.begin(), literals.end());
                continue;
            }
            const std::string value(text, n);
            w.constants.insert(value);
            if (shown) {
                std::vector<char32_t> cps;
                if (w.decode(value, cps)) w.check_shown(cps);
            }
            for (const FileArgument& f : kFileArguments)
                if (slot_number(f.slot) == slot && f.position == position) w.check_file(value, f.lookup);
        }
    }
}

}  // namespace

bool check_scripts(Report& report) {
    if (!load_compiled_script_set()) {
        report.add({"kvbin", 0, "the compiled script set cannot be read (see the error above)", false});
        return false;
    }
    CompiledScriptSet& set = script_set();
    Walker w(report);
    std::vector<bool> loaded(set.bodies.size(), false);
    for (std::uint32_t n = 0; n < set.scripts.size() && n < set.bodies.size(); ++n) {
        if (!set.scripts[n].present) continue;
        w.file = std::string(script_file_name(n));
        w.line = 0;
        if (load_script_body(n) != 1) {
            char name[32];
            std::snprintf(name, sizeof name, "kvbin/kvt%05u.kbn", n);
            report.add({w.file.empty() ? std::string(name) : w.file, 0,
                        std::string(name) + " cannot be read (see the error above)", false});
            continue;
        }
        loaded[n] = true;
        walk_body(w, *set.bodies[n]);
    }

    // Labels and scripts: a label is reached when a constant text names it (a goto, a call,
    // a task start, a label test), when the loader resolved a jump to it, or when a label
    // name computed at run time starts with a text the script writes.
    auto reached = [&](std::uint32_t index) {
        const LabelRecord& l = set.labels[index];
        if (l.name == "SYSTEM_START" || l.name.rfind("dazoz:", 0) == 0) return true;
        if (w.resolvedLabels.count(index) != 0 || w.constants.count(l.name) != 0) return true;
        for (const std::string& p : w.labelPrefixes)
            if (!p.empty() && l.name.rfind(p, 0) == 0) return true;
        return false;
    };
    auto line_of = [&](const LabelRecord& l) -> std::uint32_t {
        const ScriptBody* b = l.script < set.bodies.size() ? set.bodies[l.script].get() : nullptr;
        if (b == nullptr || b->lines.empty()) return 0;
        return b->lines[std::min<std::size_t>(l.target, b->lines.size() - 1)];
    };
    // Labels in the order of their scripts and lines.
    std::vector<std::uint32_t> order(set.labels.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const LabelRecord &x = set.labels[a], &y = set.labels[b];
        return std::tie(x.script, x.target, x.name) < std::tie(y.script, y.target, y.name);
    });
    for (std::uint32_t n = 0; n < loaded.size(); ++n) {
        if (!loaded[n]) continue;
        std::vector<std::uint32_t> own;
        bool any = false;
        for (std::uint32_t i : order) {
            if (set.labels[i].script != n || set.labels[i].name.rfind("dazoz:", 0) == 0) continue;
            own.push_back(i);
            any = any || reached(i);
        }
        if (own.empty()) continue;
        const std::string file(script_file_name(n));
        if (!any) {
            report.add({file, line_of(set.labels[own.front()]), "script never called: nothing names any of its labels", true});
            continue;
        }
        for (std::uint32_t i : own) {
            if (reached(i)) continue;
            const std::string name = sjis::to_utf8(set.labels[i].name);
            report.add({file, line_of(set.labels[i]), "label '" + name + "' is never reached: no goto, call or task names it", true});
        }
    }
    return true;
}

}  // namespace kv::check
