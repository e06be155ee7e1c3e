// FONT_SET, FONT_QUERY and the text operation of LAYER_IMAGE_OP.
#include <algorithm>
#include <iterator>

#include "base/sjis.h"
#include "core/errors.h"
#include "graphics/commands/image_filters.h"
#include "graphics/commands/image_ops.h"
#include "graphics/layer/layer_tree.h"
#include "script/commands.h"
#include "script/decode.h"
#include "script/script_set.h"
#include "script/variables.h"
#include "text/text.h"

namespace kv::text {

namespace {

// check_font_number reports the first two codes and text_operation the third; each report passes a
// different argument list.
constexpr ErrorCode kErrFontBelowOne = 101010;
constexpr ErrorCode kErrFontAboveCount = 101240;
constexpr ErrorCode kErrTextMissing = 109020;

// A slot number outside 0..7 is refused (101000) rather than used.
bool check_slot(Slot command, int position, std::int64_t n) {
    // A refusal reports the command and argument names, the refused value and the allowed range 0
    // to kSlotCount - 1.
    if (n >= 0 && n < kSlotCount) return true;
    reportScriptErrorf(layer::kErrRangeError, 1,
                       {command_name(command), argument_name(command, position), static_cast<long long>(n), 0,
                        kSlotCount - 1});
    return false;
}

// A font number 1..count, else the report (101010 or 101240).
bool check_font_number(Slot command, int position, std::int64_t f) {
    // Script font numbers count from 1 and the list index is f - 1. With 5 fonts: f = 0 gives the
    // first report, f = 6 gives the second with (6, 5), and f = 3 selects index 2.
    const auto count = static_cast<long long>(font_list().size());
    if (f < 1) {
        reportScriptErrorf(kErrFontBelowOne, 1,
                           {command_name(command), argument_name(command, position), static_cast<long long>(f), 1});
        return false;
    }
    if (f > count) {
        reportScriptErrorf(kErrFontAboveCount, 1, {static_cast<long long>(f), count});
        return false;
    }
    return true;
}

// The style settings that take the assignment operators, with their ranges.
struct Setting {
    // position is the FONT_SET argument index; lo and hi bound the result. get and set reach the
    // slot field, so edit_slot can apply any assignment operator to any setting the same way.
    int position;
    int lo, hi;
    int (*get)(const FontSlot&);
    void (*set)(FontSlot&, int);
};
namespace set_pos = arg::FontSet;
// Settings are applied in table order and each result is clamped. Antialias is not listed:
// edit_slot takes its low byte directly, with no operator or range.
constexpr Setting kSettings[] = {
    {set_pos::Colour1, 0, 0xFFFFFF, [](const FontSlot& s) { return s.colour1; }, [](FontSlot& s, int v) { s.colour1 = v; }},
    {set_pos::Colour2, 0, 0xFFFFFF, [](const FontSlot& s) { return s.colour2; }, [](FontSlot& s, int v) { s.colour2 = v; }},
    {set_pos::Gradient, 0, 8, [](const FontSlot& s) { return int{s.gradient}; },
     [](FontSlot& s, int v) { s.gradient = static_cast<std::uint8_t>(v); }},
    {set_pos::Rotation, 0, 8, [](const FontSlot& s) { return int{s.rotation}; },
     [](FontSlot& s, int v) { s.rotation = static_cast<std::uint8_t>(v); }},
    {set_pos::Overlay, 0, 1, [](const FontSlot& s) { return int{s.overlay}; },
     [](FontSlot& s, int v) { s.overlay = static_cast<std::uint8_t>(v); }},
    {set_pos::Size, 0, kMaxFontSize, [](const FontSlot& s) { return s.size; }, [](FontSlot& s, int v) { s.size = v; }},
    {set_pos::LineSize, 0, kMaxFontSize, [](const FontSlot& s) { return s.lineSize; },
     [](FontSlot& s, int v) { s.lineSize = v; }},
    {set_pos::Bold, 0, 1, [](const FontSlot& s) { return s.bold; }, [](FontSlot& s, int v) { s.bold = v; }},
};

// The font number is checked before any field is written, so a refused number leaves the slot
// unchanged. Face is read after Font, so when both are given a face the list resolves wins.
// Example: size 24 with Size given as += 10 gives 34, while Gradient set to 12 is clamped to 8.
int edit_slot(int n) {
    namespace pos = arg::FontSet;
    FontSlot& slot = font_slot(n);
    if (argument_given(pos::Font)) {
        const std::int64_t f = argument_int(pos::Font);
        if (!check_font_number(Slot::FontSet, pos::Font, f)) return -1;
        slot.font = static_cast<int>(f - 1);
    }
    if (argument_given(pos::Face)) {
        const std::string face = sjis::to_utf8(std::string_view(argument_text(pos::Face), argument_text_length(pos::Face)));
        const int f = find_font(face);
        if (f >= 0) slot.font = f;  // a face the machine does not have changes nothing
    }
    if (argument_given(pos::Antialias)) slot.antialias = static_cast<std::uint8_t>(argument_int(pos::Antialias) & 0xFF);
    for (const Setting& s : kSettings) {
        if (!argument_given(s.position)) continue;
        const std::int64_t v = apply_operator(argument_operator(s.position), s.get(slot), argument_int(s.position));
        s.set(slot, static_cast<int>(std::clamp<std::int64_t>(v, s.lo, s.hi)));
    }
    // Only slot 0 feeds the mirror, and FONT_QUERY's style answers read the mirror, so edits to
    // slots 1..7 never show there.
    if (n == 0) write_mirror();
    return 0;
}

int cmd_font_set() {
    namespace pos = arg::FontSet;
    if (decode_arguments(Slot::FontSet) != 0) return -1;
    const std::int64_t n = argument_given(pos::Slot) ? argument_int(pos::Slot) : 0;
    int result = -1;
    if (check_slot(Slot::FontSet, pos::Slot, n)) result = edit_slot(static_cast<int>(n));
    // The current slot goes back to 0 after every FONT_SET, whether the edit succeeded or the slot
    // was refused.
    set_current_slot(0);
    return result;
}

// A failed store turns into the command's -1 result.
int store_answer(const VariableTarget& out, std::int64_t v) { return store_number(out.id, out.element, v) ? 0 : -1; }

int cmd_font_query() {
    namespace pos = arg::FontQuery;
    if (decode_arguments(Slot::FontQuery) != 0) return -1;
    // Without a Result target there is nowhere to answer, so the command succeeds doing nothing.
    if (!argument_given(pos::Result)) return 0;
    const VariableTarget out = argument_target(pos::Result);
    const StyleMirror& m = style_mirror();
    // The style values, from slot 0's mirror: the first given answers.
    const std::pair<int, int> style[] = {
        {pos::Antialias, m.antialias}, {pos::Colour1, m.colour1},   {pos::Colour2, m.colour2},
        {pos::Gradient, m.gradient},   {pos::Rotation, m.rotation}, {pos::Overlay, m.overlay},
        {pos::Size, m.size},           {pos::LineSize, m.lineSize}, {pos::Bold, m.bold},
    };
    // Only list order matters: if both Size and Bold are given, the size is stored.
    for (const auto& [position, value] : style)
        if (argument_given(position)) return store_answer(out, value);

    const int slot = current_slot();
    // FontCount answers only when its value is 1; any other value falls through to the later
    // questions.
    if (argument_given(pos::FontCount) && argument_int(pos::FontCount) == 1)
        return store_answer(out, static_cast<std::int64_t>(font_list().size()));
    if (argument_given(pos::Zero)) return store_answer(out, 0);
    // Only the first character of Text is measured, with the current slot's font but slot 0's
    // mirrored size, line size, bold and antialias. Empty text measures as a default Measure.
    if (argument_given(pos::Advance) || argument_given(pos::GlyphHeight)) {
        std::size_t length = 0;
        const CharCode code =
            first_character(std::string_view(argument_text(pos::Text), argument_text_length(pos::Text)), length);
        const Measure mc = length == 0 ? Measure{}
                                       : measure_character(slot, code, m.size, m.lineSize, m.bold, m.antialias == 1);
        return store_answer(out, argument_given(pos::Advance) ? mc.advance : mc.height);
    }
    // Face and NonJapanese count only with the value 1.
    const bool face = argument_given(pos::Face) && argument_int(pos::Face) == 1;
    const bool non_japanese = argument_given(pos::NonJapanese) && argument_int(pos::NonJapanese) == 1;
    if (face || non_japanese) {
        // Without Font, the current slot's 0-based font is turned back into a 1-based number so
        // both paths pass the same check.
        const std::int64_t f = argument_given(pos::Font) ? argument_int(pos::Font) : font_slot(slot).font + 1;
        if (!check_font_number(Slot::FontQuery, pos::Font, f)) return -1;
        const FontEntry& e = font_list()[static_cast<std::size_t>(f - 1)];
        // NonJapanese alone answers the 0/1 flag; when Face is also set, the face name is the
        // answer.
        if (non_japanese && !face) return store_answer(out, e.nonJapanese);
        // The face name is kept as UTF-8 and is stored as Shift-JIS bytes.
        const std::string name = sjis::from_utf8(e.face);
        return store_text_bytes(out.id, out.element, name.data(), static_cast<std::uint32_t>(name.size())) ? 0 : -1;
    }
    // A query naming no recognised question answers 0.
    return store_answer(out, 0);
}

// LAYER_IMAGE_OP with `font` (the slot) or `draw_text`: the text argument drawn
// into the source layer at (left, top), limited to the layer, with the level as
// the edge.
int text_operation(layer::ImageOp& op) {
    namespace pos = arg::LayerImageOp;
    // A valid Font argument overrides the current slot for this drawing only.
    int slot = current_slot();
    if (argument_given(pos::Font)) {
        const std::int64_t n = argument_int(pos::Font);
        if (!check_slot(Slot::LayerImageOp, pos::Font, n)) return -1;
        slot = static_cast<int>(n);
    }
    if (!argument_given(pos::Text)) {
        reportScriptErrorf(kErrTextMissing, 1, {command_name(Slot::LayerImageOp), pos::Text});
        set_current_slot(0);
        return -1;
    }
    const layer::Layer* src = layer::layer_of(op.source);
    // A missing layer, or one without its own pixels, draws nothing but still returns 0.
    if (src != nullptr && src->ownPixels) {
        // The start point is clamped into the layer. Example: on a 100-pixel-wide layer, left = -5
        // gives 0 and left = 250 gives 99.
        const std::int64_t x = std::clamp<std::int64_t>(op.left, 0, src->ownPixels.width() - 1);
        const std::int64_t y = std::clamp<std::int64_t>(op.top, 0, src->ownPixels.height() - 1);
        // The level is limited to 0..1048576 (1 << 20) before it is used as the edge.
        const int edge = static_cast<int>(std::clamp<std::int64_t>(op.level, 0, 1 << 20));
        layer::change_layer(op.source, [&](layer::Layer& l) {
            draw_string(l.ownPixels, slot, op.text, x, y, edge);
            l.hasAlpha = 1;
        });
    }
    set_current_slot(0);
    return 0;
}

}  // namespace

// Registers FONT_SET and FONT_QUERY, then installs text_operation as the layer code's text hook.
void add_text_commands() {
    static const CommandBinding kTextCommands[] = {{Slot::FontSet, cmd_font_set}, {Slot::FontQuery, cmd_font_query}};
    add_command_bindings(kTextCommands, static_cast<int>(std::size(kTextCommands)));
    layer::set_text_operation(text_operation);
}

}  // namespace kv::text
