#pragma once
// The message text buffer: scripts build one text unit at a time with the
// text commands (TEXT_APPEND, TEXT_APPEND_VALUE, TEXT_FLUSH) and text drawing
// reads it. One buffer for the engine, alive from start to exit, used on the
// frame thread only.
//
// Next to the text bytes it keeps one class code per character: '1' for a
// single-byte character, '2' for a double-byte one (lead and trail byte) and
// 'E' where a text unit ended (TEXT_FLUSH). Both arrays stay NUL-terminated.
//
// A flush only marks the buffer for reset: the text stays readable until the
// flushing task runs again, and the scheduler then calls reset_text_buffer().
#include <cstdint>
#include <string_view>

#include "core/errors.h"

namespace kv {

constexpr std::uint32_t kTextBufferSize = 8192;

// Errors of the text commands.
constexpr ErrorCode kErrorTextBufferFull = 102000;
constexpr ErrorCode kErrorAppendedValueTooLong = 102030;

struct TextBuffer {
    char text[kTextBufferSize]{};
    char classes[kTextBufferSize]{};
    std::uint32_t textLength = 0;    // bytes used in text
    std::uint32_t classCount = 0;    // codes used in classes
    std::uint32_t displayPosition1 = 0;  // cursors of the text drawing, cleared with the buffer
    std::uint32_t displayPosition2 = 0;
    bool resetPending = false;
};

TextBuffer& text_buffer();

// Clears the buffer when a reset is pending (the scheduler's text reset hook).
void reset_text_buffer();
// Clears it unconditionally (engine start, tests).
void clear_text_buffer_now();

// Appends bytes with their class codes; a lead byte and its trail are one
// '2' character. With `printable_only`, every other byte outside 32-126 becomes
// a space. The caller checks the limits first; bytes that would not fit are
// dropped rather than written past the arrays.
void text_buffer_append(std::string_view bytes, bool printable_only);
// Appends the class code of a text unit end ('E') when there is room, then hands the
// unit that ended to the flush listener.
void text_buffer_end_unit();
// The text of the last unit: the bytes after the previous unit end, or of the whole
// buffer when it holds no ended unit before it.
std::string_view text_buffer_last_unit();

// Told the Shift-JIS text of every unit a TEXT_FLUSH ends (the reading aid); nullptr: none.
using TextFlushListener = void (*)(std::string_view unit);
void set_text_flush_listener(TextFlushListener listener);

// Replace the text or the class codes (system values 122 and 123): at most
// kTextBufferSize - 1 bytes are kept.
void text_buffer_set_text(std::string_view text);
void text_buffer_set_classes(std::string_view classes);

}  // namespace kv
