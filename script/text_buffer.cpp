/*
 * Keeps the engine's single message buffer: text bytes plus a parallel array of one class code per
 * character. text_buffer_append fills both arrays, text_buffer_end_unit closes a unit, and
 * text_buffer_last_unit reads the unit back. A flush only sets resetPending; the buffer is cleared
 * later by reset_text_buffer, or at once by clear_text_buffer_now. The two set functions each
 * replace one array only, so readers clamp lengths instead of trusting both arrays to agree.
 */
#include "script/text_buffer.h"

#include <algorithm>
#include <cstring>

#include "base/sjis.h"

namespace kv {

namespace {
TextBuffer g_buffer;
TextFlushListener g_flushListener = nullptr;
constexpr std::uint32_t kRoom = kTextBufferSize - 1;  // the last byte stays NUL
}  // namespace

TextBuffer& text_buffer() { return g_buffer; }

// The pending flag is cleared too, so a later reset_text_buffer does nothing until the next flush
// sets it again.
void clear_text_buffer_now() {
    g_buffer.resetPending = false;
    g_buffer.textLength = 0;
    g_buffer.classCount = 0;
    g_buffer.displayPosition1 = 0;
    g_buffer.displayPosition2 = 0;
    std::memset(g_buffer.text, 0, sizeof g_buffer.text);
    std::memset(g_buffer.classes, 0, sizeof g_buffer.classes);
}

void reset_text_buffer() {
    if (g_buffer.resetPending) clear_text_buffer_now();
}

void text_buffer_append(std::string_view bytes, bool printable_only) {
    TextBuffer& b = g_buffer;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<std::uint8_t>(bytes[i]);
        // A lead byte that is the final input byte has no trail, so it is stored as a single-byte
        // character; with printable_only it becomes a space, being above 126.
        const bool pair = sjis::is_lead(c) && i + 1 < bytes.size();
        const std::uint32_t n = pair ? 2 : 1;
        // A character is stored whole or not at all: the first one that does not fit stops the
        // loop, and every byte after it is dropped, so the last byte of both arrays stays NUL.
        if (b.textLength + n > kRoom || b.classCount + 1 > kRoom) break;
        if (pair) {
            b.text[b.textLength++] = bytes[i];
            b.text[b.textLength++] = bytes[i + 1];
        } else {
            b.text[b.textLength++] = printable_only && (c < 32 || c > 126) ? ' ' : bytes[i];
        }
        b.classes[b.classCount++] = pair ? '2' : '1';
        i += n;
    }
    b.text[b.textLength] = 0;
    b.classes[b.classCount] = 0;
}

void text_buffer_end_unit() {
    TextBuffer& b = g_buffer;
    if (b.classCount + 1 > kRoom) return;
    b.classes[b.classCount++] = 'E';
    b.classes[b.classCount] = 0;
    // The listener receives a view into the buffer itself, valid only until the buffer next
    // changes.
    if (g_flushListener != nullptr) g_flushListener(text_buffer_last_unit());
}

std::string_view text_buffer_last_unit() {
    const TextBuffer& b = g_buffer;
    // The byte offsets of the unit ends, from the class codes (the last one is this unit's end).
    std::uint32_t offset = 0, start = 0, end = 0;
    // Example: classes "12E11E" put unit ends at byte offsets 3 and 5, so the unit is bytes 3 to
    // 5; one more '1' after that leaves an open unit, bytes 5 to 6.
    const std::uint32_t count = std::min(b.classCount, kRoom);
    for (std::uint32_t i = 0; i < count; ++i) {
        const char c = b.classes[i];
        if (c == 'E') {
            start = end;
            end = offset;
        } else {
            offset += c == '2' ? 2 : 1;
        }
    }
    // A unit still open after the last end is the unit.
    if (offset > end) {
        start = end;
        end = offset;
    }
    const std::uint32_t length = std::min(b.textLength, kRoom);
    start = std::min(start, length);
    end = std::min(end, length);
    return std::string_view(b.text + start, end - start);
}

void set_text_flush_listener(TextFlushListener listener) { g_flushListener = listener; }

void text_buffer_set_text(std::string_view text) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), kRoom));
    std::memcpy(g_buffer.text, text.data(), n);
    // The rest is zeroed so a shorter text stays NUL-terminated; classCount is left as it was.
    std::memset(g_buffer.text + n, 0, kTextBufferSize - n);
    g_buffer.textLength = n;
}

void text_buffer_set_classes(std::string_view classes) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(classes.size(), kRoom));
    std::memcpy(g_buffer.classes, classes.data(), n);
    std::memset(g_buffer.classes + n, 0, kTextBufferSize - n);
    g_buffer.classCount = n;
}

}  // namespace kv
