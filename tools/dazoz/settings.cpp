/*
 * Turns the key = value lines of title.cfg into the engine's compiled configuration. Each line is
 * trimmed, blank and '#' lines are skipped, and the line is split at its first '='. The key
 * chooses the parser: range-checked numbers through parse_number, 0/1 flags, a title converted to
 * Shift-JIS under a byte limit, and extension lists through parse_order. A bad value adds a
 * diagnostic with a 1-based byte column and leaves its field as it was, then parsing goes on.
 * After the last line, width and height are checked together.
 */
#include "tools/dazoz/settings.h"

#include <charconv>
#include <string_view>

namespace kv::dazoz {

namespace {

// What the engine accepts when it reads the compiled settings.
constexpr std::size_t kTitleLimit = 128;  // bytes of Shift-JIS
// Width is 0 or 128 to 8192, and height is 0 or 16 to 8192.
constexpr std::uint32_t kLeastWidth = 128, kLeastHeight = 16, kLargestSide = 8192;

// lead receives the count of leading blanks dropped, which is used to compute columns. For "
// width = 640\r", lead is 2 and the result is "width = 640".
std::string_view trim(std::string_view s, std::size_t& lead) {
    lead = 0;
    while (lead < s.size() && (s[lead] == ' ' || s[lead] == '\t')) ++lead;
    s.remove_prefix(lead);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The whole view must be decimal digits within lo..hi. For an unsigned type from_chars accepts no
// sign, so "-1", "+1", "12px" and "" fail, and overflow also fails. out is unchanged on failure.
bool parse_number(std::string_view v, std::uint32_t lo, std::uint32_t hi, std::uint32_t& out) {
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n < lo || n > hi) return false;
    out = n;
    return true;
}

// An extension order: names separated by commas, each once, in the engine's type codes.
template <std::size_t N>
bool parse_order(std::string_view v, const std::vector<std::pair<std::string_view, std::uint8_t>>& names,
                 std::array<std::uint8_t, N>& out, std::string& problem) {
    // The order is built in a local array and copied out only on success, so a bad list keeps the
    // old order; unused slots stay 0. Because codes start at 1, code 0 marks an unknown name. For
    // example, "png,,bmp" fails on the empty name, while an empty value sets every slot to 0.
    std::array<std::uint8_t, N> order{};
    std::size_t count = 0;
    while (!v.empty()) {
        std::size_t comma = v.find(',');
        std::size_t lead = 0;
        std::string_view name = trim(v.substr(0, comma), lead);
        v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
        std::uint8_t code = 0;
        for (const auto& [n, c] : names)
            if (n == name) code = c;
        if (code == 0) {
            problem = "unknown extension '" + std::string(name) + "'";
            return false;
        }
        for (std::size_t i = 0; i < count; ++i)
            if (order[i] == code) {
                problem = "extension '" + std::string(name) + "' given twice";
                return false;
            }
        if (count == N) {
            problem = "more than " + std::to_string(N) + " extensions";
            return false;
        }
        order[count++] = code;
    }
    out = order;
    return true;
}

}  // namespace

bool read_title_settings(const SourceFile& file, kbn::CompiledConfig& config, std::vector<Diagnostic>& diagnostics) {
    // Only diagnostics added by this file decide the result.
    const std::size_t before = diagnostics.size();
    std::string_view text = file.text;
    std::uint32_t line_no = 0;
    while (!text.empty()) {
        ++line_no;
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        auto fail = [&](std::size_t column, const std::string& message) {
            diagnostics.push_back({file.name, line_no, static_cast<std::uint32_t>(column + 1), message});
        };
        std::size_t lead = 0;
        std::string_view content = trim(line, lead);
        // '#' starts a comment only at the start of a line: "width = 640 # big" gives the value
        // "640 # big", which fails.
        if (content.empty() || content[0] == '#') continue;
        std::size_t eq = content.find('=');
        if (eq == std::string_view::npos) {
            fail(lead, "expected 'key = value'");
            continue;
        }
        std::size_t key_lead = 0, value_lead = 0;
        std::string_view key = trim(content.substr(0, eq), key_lead);
        std::string_view value = trim(content.substr(eq + 1), value_lead);
        // A byte offset in the line, not a character count. For "  width =  64": lead 2, eq 6,
        // value_lead 2, so the offset is 11 and column 12 is reported.
        const std::size_t value_column = lead + eq + 1 + value_lead;
        auto flag = [&](std::uint32_t& field) {
            if (!parse_number(value, 0, 1, field)) fail(value_column, '\'' + std::string(key) + "' takes 0 or 1");
        };
        if (key == "width" || key == "height") {
            // 0 takes the desktop size; the engine refuses any other size outside its range at start.
            const bool width = key == "width";
            std::uint32_t& field = width ? config.width : config.height;
            const std::uint32_t least = width ? kLeastWidth : kLeastHeight;
            std::uint32_t n = 0;
            // 0 passes and means the desktop size, but a nonzero value must reach the least size:
            // width 100 fails.
            if (!parse_number(value, 0, kLargestSide, n) || (n != 0 && n < least)) {
                fail(value_column, std::string(width ? "the width" : "the height") + " is 0 (the desktop size) or " +
                                       std::to_string(least) + " to " + std::to_string(kLargestSide) + " pixels");
            } else {
                field = n;
            }
        } else if (key == "title") {
            // The quotes are optional and are stripped only when both ends have one; the title has
            // no escapes.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            std::string sj, bad;
            std::size_t offset = 0;
            // A conversion problem is reported at the start of the value; the offset that
            // to_shift_jis returns is not used here.
            if (!to_shift_jis(value, sj, bad, offset)) {
                fail(value_column, unconvertible_message(bad));
            } else if (sj.size() > kTitleLimit) {
                // The engine refuses a longer title at start.
                fail(value_column, "the title takes " + std::to_string(sj.size()) + " bytes in Shift-JIS; at most " +
                                       std::to_string(kTitleLimit) + " are allowed");
            } else {
                config.title = sj;
            }
        } else if (key == "show_after_first_frame") {
            flag(config.showAfterFirstFrame);
        } else if (key == "threaded_frames") {
            flag(config.threadedFrames);
        } else if (key == "debug") {
            flag(config.debugMode);
        } else if (key == "resizable") {
            flag(config.resizable);
        } else if (key == "framed") {
            flag(config.framed);
        } else if (key == "loose_first") {
            flag(config.looseFirst);
        } else if (key == "loose_first_packed") {
            flag(config.looseFirstPacked);
        } else if (key == "sound") {
            if (!parse_number(value, 0, 2, config.sound)) fail(value_column, "'sound' takes 0 (none), 1 or 2 (required)");
        } else if (key == "image_order") {
            std::string problem;
            if (!parse_order(value, {{"png", 1}, {"bmp", 2}, {"jpg", 3}, {"gif", 4}, {"psb", 5}, {"webp", 6}},
                             config.imageOrder, problem))
                fail(value_column, problem);
        } else if (key == "sound_order") {
            std::string problem;
            if (!parse_order(value, {{"ogg", 1}, {"wav", 2}}, config.soundOrder, problem)) fail(value_column, problem);
        } else {
            fail(lead + key_lead, "unknown setting '" + std::string(key) + "'");
        }
    }
    if (config.width == 0 && config.height != 0) {
        diagnostics.push_back({file.name, 1, 1, "width and height are both 0 (the desktop size) or both given"});
    } else if (config.height == 0 && config.width != 0) {
        diagnostics.push_back({file.name, 1, 1, "width and height are both 0 (the desktop size) or both given"});
    }
    return diagnostics.size() == before;
}

}  // namespace kv::dazoz
