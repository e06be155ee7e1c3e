#pragma once
// The reading aid, for players who want the game's text read to them or handed to their
// own tools (screen readers, dictionaries, translators): every text unit a script flushes
// (TEXT_FLUSH ends it) goes, as UTF-8, to the clipboard and/or to a speech synthesiser,
// and a key says the last line again. Off unless the player turns it on (--reading-aid
// or KAVRIN_READING_AID; docs/players.md).
#include <memory>
#include <string>
#include <string_view>

#include "platform/speech.h"

namespace kv::reading {

// The key that repeats the last line by default: F9.
constexpr int kDefaultRepeatKey = 0x78;

struct ReadingAidSettings {
    bool clipboard = false;
    bool speech = false;
    int repeatKey = kDefaultRepeatKey;  // a virtual-key code (1-255)
    bool on() const { return clipboard || speech; }
};

// Reads a setting: "off", or "clipboard", "speech", or both joined by a comma, optionally
// followed by ":key=VK" (the repeat key, a virtual-key code 1-255). False with `error`.
bool parse_reading_aid(std::string_view value, ReadingAidSettings& out, std::string& error);

// Starts the aid with these settings and this synthesiser (may be nullptr without
// speech): it listens to the text flushes from now on. Stop ends it.
void start_reading_aid(const ReadingAidSettings& settings, std::unique_ptr<platform::Speech> speech);
void stop_reading_aid();

// A flushed text unit (Shift-JIS, as the scripts wrote it).
void text_unit_flushed(std::string_view sjis);
// A key event of the game window: true when it was the repeat key of a running aid
// (the aid takes it: the scripts do not see it).
bool take_key(int vk, bool down);
// The last line handed on, UTF-8 (empty before the first).
const std::string& last_line();

}  // namespace kv::reading
