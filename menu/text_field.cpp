// Text fields drawn by the engine: the field model, the edit box over window 0, and
// the modal text dialogs.
#include "menu/text_field.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/sjis.h"
#include "core/engine_state.h"
#include "graphics/layer/compose.h"
#include "menu/menu.h"
#include "menu/menu_draw.h"

namespace kv::menu {

namespace {

// Virtual keys the fields edit with.
constexpr int kVkBack = 0x08, kVkTab = 0x09, kVkReturn = 0x0D, kVkControl = 0x11, kVkEscape = 0x1B,
              kVkLeftControl = 0xA2, kVkRightControl = 0xA3;
bool is_control(int vk) { return vk == kVkControl || vk == kVkLeftControl || vk == kVkRightControl; }
// The text slot the dialogs draw with (the menus' slot; its settings are put back).
constexpr int kDialogTextSlot = 7;
// Sleep between two looks at the event queue while a dialog waits.
constexpr std::uint32_t kDialogPollMs = 10;

// A lead byte counts as a two-byte character only when a byte follows it; a lead byte in the last
// position counts as one, so every loop stepping by this length ends exactly at the string's end.
std::size_t char_length(std::string_view s, std::size_t at) {
    return sjis::is_lead(s[at]) && at + 1 < s.size() ? 2 : 1;
}

// Shell callbacks, all null until set_dialog_host is called. Without `present`, run_text_dialog
// asks the platform for its answer instead of drawing; without `toClient`, client_rect returns the
// logical rectangle unchanged; without `toLogical`, dialog clicks are ignored.
DialogHost g_host;

}  // namespace

// Steps through the text one character at a time. For example, "ab" followed by one two-byte
// character is four bytes and counts 3; each byte of a "\r\n" counts once here.
std::size_t count_characters(std::string_view sjis) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < sjis.size(); at += char_length(sjis, at)) ++n;
    return n;
}

// Only the text is replaced, cut to `limit` characters; the composition is left as it is.
void TextField::set(std::string_view sjis) { text = cut_characters(sjis, limit); }

// The input is converted to Shift-JIS first, then appended one character at a time while `have`,
// the running count, stays below the limit. For example, with limit 256 and 255 characters already
// present, typing "xy" appends only "x".
void TextField::type(std::string_view utf8) {
    const std::string in = sjis::from_utf8(utf8);
    std::size_t have = count_characters(text);
    for (std::size_t at = 0; at < in.size() && have < limit;) {
        const std::size_t len = char_length(in, at);
        const auto b = static_cast<std::uint8_t>(in[at]);
        // A newline becomes "\r\n" and counts as one character in a multi-line field; a
        // single-line field drops it.
        if (len == 1 && b == '\n') {
            if (multiline) {
                text += "\r\n";
                ++have;
            }
        } else if (len == 2 || (b >= 0x20 && b != 0x7F)) {
            text.append(in, at, len);
            ++have;
        }
        // Skipped characters advance the position too, so the scan stays on character boundaries.
        at += len;
    }
}

void TextField::backspace() {
    if (text.empty()) return;
    // A trailing line break goes as a whole, so the field never keeps a lone '\r'.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) {
        text.resize(text.size() - 2);
        return;
    }
    // A Shift-JIS trail byte can look like a single-byte character, so the last character's start
    // is found by scanning forward from the beginning. For example, in "a" followed by a two-byte
    // character, `last` ends at 1 and the text shrinks to one byte.
    std::size_t last = 0;
    for (std::size_t at = 0; at < text.size(); at += char_length(text, at)) last = at;
    text.resize(last);
}

void set_dialog_host(const DialogHost& host) { g_host = host; }
const DialogHost& dialog_host() { return g_host; }

namespace {

// Logical rectangle with half-open edges: a point at x + w or y + h is outside.
struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// Window 0's client rectangle of a logical one (where the input method puts its window).
platform::Rect client_rect(const Box& b) {
    // Both corners are mapped through toClient and the size is taken as their difference, so any
    // scaling between logical and client pixels carries into the width and height.
    platform::Rect r{b.x, b.y, b.w, b.h};
    if (g_host.toClient != nullptr) {
        int x1 = 0, y1 = 0;
        g_host.toClient(b.x, b.y, r.x, r.y);
        g_host.toClient(b.x + b.w, b.y + b.h, x1, y1);
        r.width = x1 - r.x;
        r.height = y1 - r.y;
    }
    return r;
}

// A field: its frame, the text (the last lines that fit, each line scrolled so that
// its end shows) and the composition with an underline, then the caret.
void draw_field(layer::PixelBuffer& px, int slot, const Box& b, const TextField& f, bool focused) {
    const MenuLook& look = menu_look();
    paint_rect(px, b.x, b.y, b.w, b.h, look.field);
    paint_frame(px, b.x, b.y, b.w, b.h, focused ? look.focusBorder : look.fieldBorder);
    std::vector<std::string_view> lines;
    std::string_view rest = f.text;
    // There is always at least one line. Empty text gives one empty line, and a trailing break
    // gives an empty last line, which is where the caret goes.
    for (;;) {
        const std::size_t br = rest.find("\r\n");
        lines.push_back(rest.substr(0, br));
        if (br == std::string_view::npos) break;
        rest.remove_prefix(br + 2);
    }
    const std::string composing = sjis::from_utf8(f.composition);
    const int lineHeight = look.fontSize + 4;
    const int inner = b.w - 2 * look.fieldPadding;
    // At least one line always fits. With fontSize 12, lineHeight is 16, and a multi-line dialog
    // field of 86 pixels fits (86 - 6) / 16 = 5 lines.
    const int fit = std::max(1, (b.h - 2 * look.fieldPadding) / lineHeight);
    // Only the last `fit` lines are drawn, so the line holding the caret is always in view.
    const std::size_t first = lines.size() > static_cast<std::size_t>(fit) ? lines.size() - static_cast<std::size_t>(fit) : 0;
    // A single-line field centres its text vertically; a multi-line field starts at the top
    // padding.
    int y = f.multiline ? b.y + look.fieldPadding : b.y + (b.h - look.fontSize) / 2;
    for (std::size_t i = first; i < lines.size(); ++i, y += lineHeight) {
        const bool last = i + 1 == lines.size();
        const int textW = text_width(lines[i]);
        const int compW = last ? text_width(composing) : 0;
        // The end of the line (and the caret) stays in sight.
        const int shift = std::max(0, textW + compW + 2 - inner);
        // For example, with a field 340 wide, `inner` is 334; a 400-pixel line with no composition
        // gives shift 68, so its end lands 2 pixels short of the inner edge, leaving room for the
        // caret.
        int x = b.x + look.fieldPadding - shift;
        paint_text(px, slot, lines[i], x, y, look.text);
        x += textW;
        // Only the last line carries the composition and the caret.
        if (!last) continue;
        if (!composing.empty()) {
            paint_text(px, slot, composing, x, y, look.composition);
            // The underline is one pixel high, drawn just below the font's height.
            paint_rect(px, x, y + look.fontSize + 1, compW, 1, look.composition);
            x += compW;
        }
        if (focused) paint_rect(px, x, y - 1, 1, look.fontSize + 2, look.text);
    }
    // What scrolled out to the left is not left over the frame.
    paint_frame(px, b.x, b.y, b.w, b.h, focused ? look.focusBorder : look.fieldBorder);
}

// ---- the edit box ---------------------------------------------------------------

constexpr std::size_t kEditBoxCharacters = 256;

// The single edit box's state. `focused` is kept when the box is reopened and is reset only by
// edit_box_close or reset_text_fields.
struct EditBox {
    bool shown = false;
    bool focused = false;
    Box place;
    TextField field;
};
EditBox g_box;

// Tells the platform that window 0 takes text input, with the field's client rectangle so the
// input method can place its window.
void start_text_input(const Box& where) { os().windows->text_input(0, true, client_rect(where)); }
void stop_text_input() { os().windows->text_input(0, false, {}); }

}  // namespace

// Negative sizes clamp to 0. Opening does not grant the keyboard, but a box that already had it
// restarts text input at the new place.
void edit_box_open(std::string_view sjis, int x, int y, int width, int height) {
    g_box.shown = true;
    g_box.place = {x, y, std::max(width, 0), std::max(height, 0)};
    g_box.field.limit = kEditBoxCharacters;
    g_box.field.multiline = false;
    g_box.field.composition.clear();
    g_box.field.set(sjis);
    if (g_box.focused) start_text_input(g_box.place);
}

// Platform text input is stopped only when the box held the keyboard; then every field, including
// focus, goes back to its default.
void edit_box_close() {
    if (g_box.focused) stop_text_input();
    g_box = EditBox{};
}

bool edit_box_shown() { return g_box.shown; }

void reset_text_fields() { g_box = EditBox{}; }

void edit_box_set_text(std::string_view sjis) {
    if (!g_box.shown) return;
    g_box.field.composition.clear();
    g_box.field.set(sjis);
}

std::string edit_box_text() { return g_box.shown ? g_box.field.text : std::string(); }

// Returns early when nothing changes, so the platform is asked to start or stop text input only on
// a real change. Any pending composition is discarded either way.
void edit_box_focus(bool focused) {
    if (!g_box.shown || g_box.focused == focused) return;
    g_box.focused = focused;
    g_box.field.composition.clear();
    if (focused) start_text_input(g_box.place);
    else stop_text_input();
}

bool edit_box_focused() { return g_box.shown && g_box.focused; }

// Only window 0's events are taken, and only while the box is shown and focused. Keys other than
// Backspace return false, so the engine still sees them.
bool edit_box_event(const platform::Event& e) {
    if (!g_box.shown || !g_box.focused || e.window != 0) return false;
    switch (e.kind) {
        case platform::EventKind::TextInput:
            g_box.field.composition.clear();
            g_box.field.type(e.text);
            return true;
        // Each composition event replaces the previous one; committed text arrives separately as
        // TextInput.
        case platform::EventKind::TextEditing: g_box.field.composition = e.text; return true;
        case platform::EventKind::KeyDown:
            if (e.code != kVkBack) return false;
            // While an input method composes, its own keys edit the composition.
            if (g_box.field.composition.empty()) g_box.field.backspace();
            return true;
        default: return false;
    }
}

// Every press while the box is shown moves the keyboard: to the box when inside it, away from it
// when outside.
void edit_box_press(int x, int y) {
    if (g_box.shown) edit_box_focus(g_box.place.contains(x, y));
}

// The slot's settings are saved before drawing and restored after, so engine text using the same
// slot is unaffected.
void draw_edit_box(layer::PixelBuffer& px, int slot) {
    if (!g_box.shown) return;
    const text::FontSlot kept = prepare_text_slot(slot);
    draw_field(px, slot, g_box.place, g_box.field, g_box.focused);
    text::font_slot(slot) = kept;
}

// ---- the modal dialogs ------------------------------------------------------------

namespace {

struct DialogLayout {
    Box frame, title, field, ok, cancel;
    int promptY = 0;
};

// The width is dialogWidth, capped at the picture width minus 16, but never below 120. For
// example, width 640 gives 360, width 200 gives 184, and width 100 gives 120, placed at x = -10. A
// single-line dialog with no prompt and default metrics is 22+10+22+12+24+10 = 100 high; its top
// is clamped to 0.
DialogLayout dialog_layout(int width, int height, const TextDialog& d) {
    const MenuLook& look = menu_look();
    DialogLayout l;
    const int w = std::min(look.dialogWidth, std::max(width - 16, 120));
    const int fieldH = d.field.multiline ? 5 * (look.fontSize + 4) + 2 * look.fieldPadding : look.fontSize + 10;
    const int h = look.titleHeight + 10 + (d.prompt.empty() ? 0 : look.fontSize + 10) + fieldH + 12 +
                  look.buttonHeight + 10;
    l.frame = {(width - w) / 2, std::max(0, (height - h) / 2), w, h};
    l.title = {l.frame.x, l.frame.y, w, look.titleHeight};
    int y = l.frame.y + look.titleHeight + 10;
    l.promptY = y;
    if (!d.prompt.empty()) y += look.fontSize + 10;
    l.field = {l.frame.x + 10, y, w - 20, fieldH};
    y += fieldH + 12;
    const int right = l.frame.x + w - 10;
    // Buttons are right-aligned: Cancel sits at the right edge and OK 8 pixels to its left, or OK
    // alone at the right.
    if (d.cancelButton) {
        l.cancel = {right - look.buttonWidth, y, look.buttonWidth, look.buttonHeight};
        l.ok = {l.cancel.x - 8 - look.buttonWidth, y, look.buttonWidth, look.buttonHeight};
    } else {
        l.ok = {right - look.buttonWidth, y, look.buttonWidth, look.buttonHeight};
    }
    return l;
}

void draw_button(layer::PixelBuffer& px, int slot, const Box& b, std::string_view caption) {
    const MenuLook& look = menu_look();
    paint_rect(px, b.x, b.y, b.w, b.h, look.button);
    paint_frame(px, b.x, b.y, b.w, b.h, look.border);
    paint_text(px, slot, caption, b.x + (b.w - text_width(caption)) / 2, b.y + (b.h - look.fontSize) / 2, look.text);
}

// "ｷｬﾝｾﾙ" (half-width katakana) in Shift-JIS.
constexpr std::string_view kCancelCaption = "\xB7\xAC\xDD\xBE\xD9";

}  // namespace

// The layout is computed from the buffer's size, the same way run_text_dialog computes it, so its
// click tests match what is drawn. The frame is painted after the title bar so its border runs
// around the bar as well.
void draw_text_dialog(layer::PixelBuffer& px, int slot, const TextDialog& d) {
    const MenuLook& look = menu_look();
    const DialogLayout l = dialog_layout(px.width(), px.height(), d);
    const text::FontSlot kept = prepare_text_slot(slot);
    paint_rect(px, l.frame.x, l.frame.y, l.frame.w, l.frame.h, look.background);
    paint_rect(px, l.title.x, l.title.y, l.title.w, l.title.h, look.bar);
    paint_frame(px, l.frame.x, l.frame.y, l.frame.w, l.frame.h, look.border);
    paint_text(px, slot, d.caption, l.title.x + 8, l.title.y + (l.title.h - look.fontSize) / 2, look.text);
    if (!d.prompt.empty())
        paint_text(px, slot, d.prompt, l.frame.x + (l.frame.w - text_width(d.prompt)) / 2, l.promptY, look.text);
    // The field is always drawn as focused, since a dialog owns the keyboard while it is shown.
    draw_field(px, slot, l.field, d.field, true);
    draw_button(px, slot, l.ok, "OK");
    if (d.cancelButton) draw_button(px, slot, l.cancel, kCancelCaption);
    text::font_slot(slot) = kept;
}

// Without a display or a present callback, the platform answers: answer_text when there is a
// Cancel button, otherwise input_text, which alone receives the prompt. The answer is typed into
// the emptied field, so it is converted, limited and has its line breaks handled like real input.
bool run_text_dialog(TextDialog& d) {
    platform::Platform& p = os();
    if (p.backend == platform::Backend::Headless || g_host.present == nullptr) {
        std::string answer;
        const std::string caption = sjis::to_utf8(d.caption), initial = sjis::to_utf8(d.field.text);
        const bool ok = d.cancelButton ? p.dialogs->answer_text(caption, initial, answer)
                                       : p.dialogs->input_text(caption, sjis::to_utf8(d.prompt), initial, answer);
        if (!ok) return false;
        // As if typed: line breaks only where the field has lines, cut at its limit.
        d.field.text.clear();
        d.field.type(answer);
        return true;
    }
    // The picture window 0 shows now, under the dialog.
    const layer::WindowPicture under = layer::window_picture(0);
    layer::PixelBuffer shown;
    // Without a picture, the dialog is laid out on 640 x 480.
    const int w = under.pixels != nullptr && under.width > 0 ? under.width : 640;
    const int h = under.pixels != nullptr && under.height > 0 ? under.height : 480;
    // An allocation failure returns false before any focus or text-input state has changed.
    if (!shown.allocate(w, h)) return false;
    // The edit box's keyboard is taken away for the dialog and given back after it closes.
    const bool edit_box_had_keyboard = edit_box_focused();
    edit_box_focus(false);
    p.windows->show_cursor(true);
    const DialogLayout l = dialog_layout(w, h, d);
    p.windows->text_input(0, true, client_rect(l.field));

    std::vector<platform::Event> later;  // releases, closing and quitting wait until the dialog is gone
    // `dirty` starts true so the dialog is drawn on the first pass, before any event arrives.
    bool done = false, ok = false, ctrl = false, dirty = true;
    while (!done) {
        platform::Event e;
        // All pending events are drained before the dialog is drawn at most once.
        while (!done && p.windows->next_event(e)) {
            using K = platform::EventKind;
            // Quitting or closing ends the dialog as a cancel, and the event is posted again
            // afterwards.
            if (e.kind == K::Quit || e.kind == K::CloseRequested) {
                later.push_back(e);
                done = true;
                break;
            }
            // Events for other windows are dropped while the dialog waits.
            if (e.window != 0) continue;
            // Any event for window 0 causes a redraw, even one that changes nothing.
            dirty = true;
            switch (e.kind) {
                case K::TextInput:
                    d.field.composition.clear();
                    d.field.type(e.text);
                    break;
                case K::TextEditing: d.field.composition = e.text; break;
                case K::KeyUp:
                    // Ctrl is tracked so that Ctrl+Return confirms a multi-line dialog, while
                    // plain Return adds a line.
                    if (is_control(e.code)) ctrl = false;
                    later.push_back(e);  // a key held before the dialog is released for the engine too
                    break;
                case K::MouseButtonUp: later.push_back(e); break;
                case K::KeyDown:
                    if (is_control(e.code)) ctrl = true;
                    if (!d.field.composition.empty()) break;  // the input method's keys
                    // Escape cancels only when there is a Cancel button; Return confirms a
                    // single-line field.
                    if (e.code == kVkBack) d.field.backspace();
                    else if (e.code == kVkReturn && d.field.multiline && !ctrl) d.field.type("\n");
                    else if (e.code == kVkReturn) done = ok = true;
                    else if (e.code == kVkEscape && d.cancelButton) done = true;
                    else if (e.code == kVkTab && d.field.multiline) d.field.type("\t");
                    break;
                case K::MouseButtonDown: {
                    // Only button 1 is handled, and only when client points can be mapped to
                    // logical ones.
                    if (e.code != 1 || g_host.toLogical == nullptr) break;
                    int x = 0, y = 0;
                    g_host.toLogical(e.x, e.y, x, y);
                    if (l.ok.contains(x, y)) done = ok = true;
                    else if (d.cancelButton && l.cancel.contains(x, y)) done = true;
                    break;
                }
                default: break;
            }
        }
        // Leaving here skips drawing a dialog that is about to close.
        if (done) break;
        if (dirty) {
            // The snapshot is copied only if its size matches the buffer; otherwise the background
            // is black.
            if (under.pixels != nullptr && under.width == w && under.height == h)
                std::memcpy(shown.data(), under.pixels, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
            else paint_rect(shown, 0, 0, w, h, 0x000000);
            draw_text_dialog(shown, kDialogTextSlot, d);
            g_host.present(shown.words(), w, h);
            dirty = false;
        }
        // Sleeps between polls of the event queue.
        p.clock->sleep_ms(kDialogPollMs);
    }
    // Teardown order: text input stops and the composition clears before the edit box gets its
    // keyboard back. Deferred events are reposted in arrival order, and the snapshot is shown
    // again.
    p.windows->text_input(0, false, {});
    d.field.composition.clear();
    if (edit_box_had_keyboard) edit_box_focus(true);
    for (const platform::Event& e : later) p.windows->post_event(e);
    // The picture without the dialog comes back with the next frame.
    if (under.pixels != nullptr) g_host.present(under.pixels, under.width, under.height);
    return ok;
}

}  // namespace kv::menu
