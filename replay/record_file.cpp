/*
 * Reads and writes replay record files. Each has a header naming the format and version, then
 * lines beginning with a frame number and a kind, or a single "end FRAME". Clock readings, wall
 * times, dialog answers and texts, error-dialog choices, clipboard contents and joystick data are
 * parsed into the Record's own fields in file order. Any other kind is copied as a line into
 * input_text. input_text gets one line for every line of the file, blank when the line was used
 * here, so that the input parser's line numbers match the file's. escape_text and unescape_text
 * keep texts holding newlines or backslashes on one line.
 */
#include "replay/record_file.h"

#include <charconv>

namespace kv::replay {

namespace {

// The words of a line separated by blanks; `rest` gets what follows the first
// `words_before_rest` words (the texts, which may hold blanks).
std::vector<std::string_view> split_words(std::string_view line, std::size_t words_before_rest, std::string_view& rest) {
    std::vector<std::string_view> words;
    std::size_t pos = line.find_first_not_of(" \t");
    // `rest` is written only when words remain past the first `words_before_rest`, so callers must
    // pass it empty. For example, "5 clipboard a b" with 2 gives {"5", "clipboard"} and rest "a
    // b".
    while (pos != std::string_view::npos && pos < line.size()) {
        if (words.size() == words_before_rest) {
            rest = line.substr(pos);
            break;
        }
        std::size_t end = line.find_first_of(" \t", pos);
        if (end == std::string_view::npos) end = line.size();
        words.push_back(line.substr(pos, end - pos));
        pos = line.find_first_not_of(" \t", end);
    }
    return words;
}

template <class T>
bool number(std::string_view w, T lo, T hi, T& out) {
    if (w.empty()) return false;
    T v{};
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    if (ec != std::errc{} || end != w.data() + w.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool parse_answer(std::string_view w, platform::Answer& a) {
    if (w == "ok") a = platform::Answer::Ok;
    else if (w == "yes") a = platform::Answer::Yes;
    else if (w == "no") a = platform::Answer::No;
    else if (w == "cancel") a = platform::Answer::Cancel;
    else return false;
    return true;
}

// 2^40 frames, about 1.1 trillion.
constexpr std::uint64_t kMaxFrame = std::uint64_t{1} << 40;

}  // namespace

const char* answer_word(platform::Answer a) {
    switch (a) {
        case platform::Answer::Ok: return "ok";
        case platform::Answer::Yes: return "yes";
        case platform::Answer::No: return "no";
        case platform::Answer::Cancel: return "cancel";
    }
    // Reached only for a value outside the four named answers.
    return "ok";
}

std::string record_header() { return std::string(kRecordMagic) + " " + std::to_string(kRecordVersion); }

// Only backslash, LF and CR are escaped. Every other byte, tabs included, passes through
// unchanged, and unescape_text reverses it exactly: a backslash followed by a newline becomes
// "\\\\n".
std::string escape_text(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

bool unescape_text(std::string_view escaped, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            out += escaped[i];
            continue;
        }
        // A backslash at the very end fails, as does any escape other than \\, \n and \r.
        if (++i >= escaped.size()) return false;
        switch (escaped[i]) {
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            default: return false;
        }
    }
    return true;
}

bool parse_record(std::string_view text, Record& out, std::string& error) {
    // `out` is reset first, and after a failure it still holds whatever was read before the
    // failing line.
    out = Record{};
    int line_no = 0;
    bool header_seen = false;
    while (!text.empty()) {
        ++line_no;
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(line_no) + ": " + why;
            return false;
        };
        std::string_view rest;
        const std::vector<std::string_view> head = split_words(line, 2, rest);
        if (!header_seen) {
            // The first line names the format and its version.
            std::string_view more;
            // Splitting with room for three words sends any third word into `more`, where it is
            // rejected.
            const std::vector<std::string_view> w = split_words(line, 3, more);
            if (w.size() != 2 || w[0] != kRecordMagic || !more.empty())
                return fail("not a record file (the first line must be '" + record_header() + "')");
            int version = 0;
            // The version must be a number from 1 to 1000000 before it is compared with the one
            // this engine reads.
            if (!number(w[1], 1, 1000000, version)) return fail("not a record file (bad version '" + std::string(w[1]) + "')");
            if (version != kRecordVersion)
                return fail("a record of version " + std::to_string(version) + ", which this engine does not read (it reads version " +
                            std::to_string(kRecordVersion) + ")");
            header_seen = true;
            // Lines used here still add an empty line, so that input_text stays line-aligned with
            // the file.
            out.input_text += '\n';
            continue;
        }
        // Comments and blank lines are accepted even after the end line, because that check comes
        // after this one.
        if (head.empty() || head[0].front() == '#') {
            out.input_text += '\n';
            continue;
        }
        if (out.ended) return fail("a line after the end line");
        if (head[0] == "end") {
            std::uint64_t n = 0;
            // The end line takes exactly one frame number, 0 to 2^40, and nothing after it.
            if (head.size() != 2 || !rest.empty() || !number<std::uint64_t>(head[1], 0, kMaxFrame, n))
                return fail("end FRAME");
            out.ended = true;
            out.end_frame = n;
            out.input_text += '\n';
            continue;
        }
        std::uint64_t frame = 0;
        if (!number<std::uint64_t>(head[0], 0, kMaxFrame, frame)) return fail("expected a frame number, not '" + std::string(head[0]) + "'");
        if (head.size() < 2) return fail("a frame number without anything for it");
        const std::string_view kind = head[1];
        // Frame 0 is the start-up, which only the clock reading has.
        if (frame == 0 && kind != "tick") return fail("only the tick line belongs to frame 0, before the first step");
        // A text is everything after the one blank that follows its word (it may start with blanks).
        const std::size_t kind_end = static_cast<std::size_t>(kind.data() + kind.size() - line.data());
        const std::string_view text_arg = kind_end < line.size() ? line.substr(kind_end + 1) : std::string_view{};
        std::string_view none;
        // At most eight words are collected, so an overlong line still fails the word-count checks
        // below.
        const std::vector<std::string_view> args = split_words(rest, 8, none);
        std::string t;
        if (kind == "tick") {
            std::uint32_t ms = 0;
            if (args.size() != 1 || !number<std::uint32_t>(args[0], 0, 0xFFFFFFFFu, ms)) return fail("tick MS");
            // Ticks are stored by frame number, and a second tick line for the same frame replaces
            // the first.
            out.ticks[frame] = ms;
        } else if (kind == "wall") {
            std::int64_t ms = 0;
            // Wall times are limited to plus or minus 2^52 ms.
            if (args.size() != 1 || !number<std::int64_t>(args[0], -(std::int64_t{1} << 52), std::int64_t{1} << 52, ms))
                return fail("wall MS");
            // Walls, answers, dialog texts, error-dialog choices and clipboards are kept only in
            // file order. Their frame numbers are checked but not stored.
            out.walls.push_back(ms);
        } else if (kind == "answer") {
            platform::Answer a{};
            if (args.size() != 1 || !parse_answer(args[0], a)) return fail("answer ok|yes|no|cancel");
            out.answers.push_back(a);
        } else if (kind == "dialog-text") {
            if (!unescape_text(text_arg, t)) return fail("dialog-text TEXT with a stray backslash");
            out.dialog_texts.emplace_back(std::move(t));
        } else if (kind == "dialog-refused") {
            if (!rest.empty()) return fail("dialog-refused takes nothing");
            // A refused dialog takes a place in the same list as the texts, so the order of texts
            // and refusals is kept.
            out.dialog_texts.emplace_back(std::nullopt);
        } else if (kind == "error-dialog") {
            if (args.size() != 1 || (args[0] != "edit" && args[0] != "close")) return fail("error-dialog edit|close");
            out.error_edits.push_back(args[0] == "edit");
        } else if (kind == "clipboard") {
            if (!unescape_text(text_arg, t)) return fail("clipboard TEXT with a stray backslash");
            out.clipboards.emplace_back(std::move(t));
        } else if (kind == "clipboard-empty") {
            if (!rest.empty()) return fail("clipboard-empty takes nothing");
            out.clipboards.emplace_back(std::nullopt);
        } else if (kind == "joysticks") {
            // The count is 0-16. Joystick lines below take an index 0-15, axes 0-65535 and a
            // 32-bit button mask, and they keep their frame.
            if (args.size() != 1 || !number(args[0], 0, 16, out.joysticks)) return fail("joysticks COUNT (0-16)");
        } else if (kind == "joystick") {
            JoystickReading r;
            r.frame = frame;
            if (args.size() != 4 || !number(args[0], 0, 15, r.joystick) || !number(args[1], 0, 65535, r.x) ||
                !number(args[2], 0, 65535, r.y) || !number<std::uint32_t>(args[3], 0, 0xFFFFFFFFu, r.buttons))
                return fail("joystick J X Y BUTTONS");
            out.joystick_readings.push_back(r);
        } else {
            // An input event: the input-file parser reads it at this line number.
            out.input_text += line;
            out.input_text += '\n';
            continue;
        }
        out.input_text += '\n';
    }
    // An empty text never sets header_seen, so it is refused like a file without a header.
    if (!header_seen) {
        error = "an empty file, not a record";
        return false;
    }
    return true;
}

}  // namespace kv::replay
