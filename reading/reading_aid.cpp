/*
 * Keeps the reading aid's state in a single record: its settings, the synthesiser, and the last
 * line with its language. start_reading_aid registers text_unit_flushed as the text flush listener
 * when a way is on. Each flushed Shift-JIS unit is then trimmed, judged to be Japanese or English,
 * converted to UTF-8 and handed to the clipboard and the voice. take_key hands the last line on
 * again when the repeat key goes down. stop_reading_aid removes the listener and drops the
 * synthesiser but keeps the last line.
 */
#include "reading/reading_aid.h"

#include <charconv>

#include "base/sjis.h"
#include "core/engine_state.h"
#include "script/text_buffer.h"

namespace kv::reading {

namespace {

struct ReadingAid {
    ReadingAidSettings settings;
    std::unique_ptr<platform::Speech> speech;
    std::string lastLine;
    platform::SpeechLanguage lastLanguage = platform::SpeechLanguage::English;
};

// Every function here reaches the state through this accessor, so all of them share the same
// ReadingAid.
ReadingAid& aid() {
    static EngineRecord<ReadingAid> record;
    return *record;
}

// The listener given to set_text_flush_listener; it only forwards to text_unit_flushed.
void flushed(std::string_view unit) { text_unit_flushed(unit); }

// Hands one line to the clipboard and the voice.
void hand_on(const ReadingAid& a) {
    // The clipboard is skipped without any message when the engine has no OS layer or that layer
    // has no clipboard.
    if (a.settings.clipboard && engine().os != nullptr && engine().os->clipboard) engine().os->clipboard->set_text(a.lastLine);
    // The result of say is ignored. With speech on but no synthesiser, the line still goes to the
    // clipboard if that is on.
    if (a.settings.speech && a.speech) a.speech->say(a.lastLine, a.lastLanguage);
}

}  // namespace

// Fills a local copy and writes `out` only on success, so a failed parse leaves `out` as it was.
// For example "speech,clipboard:key=120" turns both ways on with F9 as the repeat key.
bool parse_reading_aid(std::string_view value, ReadingAidSettings& out, std::string& error) {
    ReadingAidSettings s;
    std::string_view ways = value;
    const std::size_t colon = value.find(':');
    if (colon != std::string_view::npos) {
        ways = value.substr(0, colon);
        const std::string_view key = value.substr(colon + 1);
        int vk = 0;
        const char* end = key.data() + key.size();
        // from_chars must use up the whole rest of the text, so "key=12x" and a bare "key=" both
        // fail, as do values outside 1-255.
        if (key.substr(0, 4) != "key=" || std::from_chars(key.data() + 4, end, vk).ptr != end || vk < 1 || vk > 255) {
            error = "the reading aid's key is given as key=VK, a virtual-key code 1-255 (F9 is 120)";
            return false;
        }
        s.repeatKey = vk;
    }
    // "off" leaves both ways off, but it may still carry a key, as in "off:key=100".
    if (ways != "off") {
        // Each way between the commas, the empty ones included (a stray comma is an error).
        for (std::size_t from = 0;;) {
            const std::size_t comma = ways.find(',', from);
            // A missing comma gives npos, and substr then takes the rest. "clipboard," yields an
            // empty last way, which fails below.
            const std::string_view way = ways.substr(from, comma == std::string_view::npos ? ways.npos : comma - from);
            if (way == "clipboard") s.clipboard = true;
            else if (way == "speech") s.speech = true;
            else {
                error = "the reading aid takes off, clipboard, speech or clipboard,speech, not '" + std::string(value) + "'";
                return false;
            }
            if (comma == std::string_view::npos) break;
            from = comma + 1;
        }
        if (!s.on()) {
            error = "the reading aid takes off, clipboard, speech or clipboard,speech";
            return false;
        }
    }
    out = s;
    return true;
}

// Replaces both the settings and the synthesiser. lastLine is cleared so that the repeat key does
// nothing until the next flush. With no way on, the listener is removed instead.
void start_reading_aid(const ReadingAidSettings& settings, std::unique_ptr<platform::Speech> speech) {
    ReadingAid& a = aid();
    a.settings = settings;
    a.speech = std::move(speech);
    a.lastLine.clear();
    set_text_flush_listener(settings.on() ? flushed : nullptr);
}

// The settings are reset, so take_key stops taking keys, but lastLine stays readable through
// last_line.
void stop_reading_aid() {
    set_text_flush_listener(nullptr);
    ReadingAid& a = aid();
    a.settings = ReadingAidSettings{};
    a.speech.reset();
}

void text_unit_flushed(std::string_view sjis) {
    ReadingAid& a = aid();
    if (!a.settings.on()) return;
    // Blanks and line breaks around the unit are not read.
    const std::size_t first = sjis.find_first_not_of(" \t\r\n");
    // A unit made only of blanks changes nothing, and the previous line stays the one to repeat.
    if (first == std::string_view::npos) return;
    // Trims both ends: "  Hello\r\n" becomes "Hello".
    sjis = sjis.substr(first, sjis.find_last_not_of(" \t\r\n") - first + 1);
    bool japanese = false;
    // ASCII bytes are below 0x80 while Shift-JIS lead bytes and half-width kana are 0x80 or above,
    // so one such byte is enough to choose the Japanese voice.
    for (char c : sjis) japanese = japanese || static_cast<unsigned char>(c) >= 0x80;
    a.lastLine = sjis::to_utf8(sjis);
    a.lastLanguage = japanese ? platform::SpeechLanguage::Japanese : platform::SpeechLanguage::English;
    hand_on(a);
}

bool take_key(int vk, bool down) {
    ReadingAid& a = aid();
    // While the aid runs, the key is taken on both press and release so the scripts see neither.
    // Only the press repeats, and only once a line exists.
    if (!a.settings.on() || vk != a.settings.repeatKey) return false;
    if (down && !a.lastLine.empty()) hand_on(a);
    return true;
}

const std::string& last_line() { return aid().lastLine; }

}  // namespace kv::reading
