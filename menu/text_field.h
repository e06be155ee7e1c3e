#pragma once
// Text fields the engine draws itself: the edit box over window 0, and the modal
// input and edit dialogs. Their text is Shift-JIS like every engine text; what the
// system types arrives as UTF-8 (SDL text input, so that an input method works)
// and is converted on the way in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "graphics/layer/layer.h"
#include "platform/platform.h"

namespace kv::menu {

// Characters of a Shift-JIS text (a two-byte character counts once).
std::size_t count_characters(std::string_view sjis);

// A field's contents: the text, limited to a number of characters (never splitting a
// two-byte character), with the caret at its end, and an input method's composition,
// which is shown at the caret but is not part of the text until it is committed.
struct TextField {
    std::string text;         // Shift-JIS; line breaks are "\r\n"
    std::size_t limit = 256;  // characters
    bool multiline = false;
    std::string composition;  // UTF-8

    // Replaces the text, cut to the limit.
    void set(std::string_view sjis);
    // Typed text (UTF-8): appended up to the limit. Control characters are dropped,
    // except line breaks in a multi-line field.
    void type(std::string_view utf8);
    // Removes the last character (a line break as one).
    void backspace();
};

// Where the engine's drawn windows meet the shell: showing window 0's picture with a
// dialog over it, and turning window 0's client pixels into logical ones and back.
struct DialogHost {
    void (*present)(const std::uint32_t* bgra, int width, int height) = nullptr;
    void (*toLogical)(int cx, int cy, int& x, int& y) = nullptr;
    void (*toClient)(int x, int y, int& cx, int& cy) = nullptr;
};
void set_dialog_host(const DialogHost& host);
const DialogHost& dialog_host();

// ---- the edit box over window 0 -------------------------------------------------

// Opens (or moves and refills) the single-line edit box at a logical rectangle of
// window 0; 256 characters at most.
void edit_box_open(std::string_view sjis, int x, int y, int width, int height);
void edit_box_close();
bool edit_box_shown();
void edit_box_set_text(std::string_view sjis);
std::string edit_box_text();
// Gives or takes the keyboard: while it has it, the system's text input goes to it.
void edit_box_focus(bool focused);
bool edit_box_focused();
// Text input and composition events for window 0, and the keys the box edits with.
// True when the box took the event.
bool edit_box_event(const platform::Event& event);
// A left press at a logical point of window 0: inside gives the box the keyboard,
// outside takes it.
void edit_box_press(int x, int y);
// Forgets the edit box without asking the platform for anything (shutdown, tests).
void reset_text_fields();
// Draws the box (nothing when it is closed) with text slot `slot`, whose settings are kept.
void draw_edit_box(layer::PixelBuffer& pixels, int slot);

// ---- the modal text dialogs -------------------------------------------------------

// A text dialog: the input dialog (one line, OK) or the edit dialog (several lines,
// OK and Cancel). Caption and prompt are Shift-JIS.
struct TextDialog {
    std::string caption;
    std::string prompt;
    TextField field;
    bool cancelButton = false;
};

// Shows the dialog over window 0 and waits for OK (true, the text in the field) or
// Cancel (false). A run without a display asks the platform for its answer
// (--answer-text); a dialog that cannot be shown answers false.
bool run_text_dialog(TextDialog& dialog);
// Draws the dialog over a picture of window 0 (the one shown while it waits).
void draw_text_dialog(layer::PixelBuffer& pixels, int slot, const TextDialog& dialog);

}  // namespace kv::menu
