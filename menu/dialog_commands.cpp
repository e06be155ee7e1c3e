// MESSAGE_DIALOG: a message box with a set of buttons, or a one-line text input.
#include <algorithm>
#include <iterator>
#include <string>

#include "base/sjis.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "menu/menu.h"
#include "menu/text_field.h"
#include "platform/platform.h"
#include "script/commands.h"
#include "script/decode.h"
#include "script/system_values.h"
#include "script/variables.h"

namespace kv::menu {

namespace {

constexpr ErrorCode kErrResultType = 101140;
// Upper bound on the input field's length in characters; a MaxLength argument can lower it but
// never raise it.
constexpr std::size_t kMaxInputCharacters = 4095;

// Reads the argument with its stated length rather than up to a terminator, and converts it from
// Shift-JIS to UTF-8 for the platform dialog.
std::string utf8_arg(int position) {
    return sjis::to_utf8(std::string_view(argument_text(position), argument_text_length(position)));
}

// The button number scripts get.
enum ButtonResult : std::int64_t { kFirst = 1, kSecond = 2, kThird = 3 };

// Script numbers follow button position: Ok or Yes is 1 and No is 2. Cancel is 3 beside Yes and
// No, and otherwise 2, as the second button of Ok/Cancel. A value outside the enumerators falls
// through to 1.
std::int64_t result_of(platform::Answer a, platform::Buttons buttons) {
    switch (a) {
        case platform::Answer::Ok:
        case platform::Answer::Yes: return kFirst;
        case platform::Answer::No: return kSecond;
        case platform::Answer::Cancel: return buttons == platform::Buttons::YesNoCancel ? kThird : kSecond;
    }
    return kFirst;
}

// An integer variable gets the number, a real one the same value as a real.
bool store_button(const VariableTarget& d, std::int64_t value) {
    // Any type other than integer or real reports error 101140 and returns false, so the command
    // returns -1.
    const std::uint8_t type = result_type(d.id, d.element);
    if (type == kTypeReal) return store_result_real(d.id, d.element, static_cast<double>(value));
    if (type != kTypeInteger) {
        reportScriptError(kErrResultType, 1);
        return false;
    }
    return store_result_number(d.id, d.element, value);
}

}  // namespace

// Cuts a Shift-JIS text after `limit` characters; a two-byte character is never split.
std::string cut_characters(std::string_view sjis, std::size_t limit) {
    // Counts characters, not bytes. A lead byte takes the byte after it along, unless it is the
    // last byte, which then counts alone. Example: "A", 0x82 0xA0, "B" with limit 2 keeps the
    // first three bytes.
    std::size_t at = 0, count = 0;
    while (at < sjis.size() && count < limit) {
        const auto b = static_cast<std::uint8_t>(sjis[at]);
        const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        const std::size_t len = lead && at + 1 < sjis.size() ? 2 : 1;
        at += len;
        ++count;
    }
    return std::string(sjis.substr(0, at));
}

namespace {

int cmd_message_dialog() {
    namespace pos = arg::MessageDialog;
    if (decode_arguments(Slot::MessageDialog) != 0) return -1;
    // Off ends the command at once, with no dialog and no result stored.
    if (argument_given(pos::Off)) return 0;
    if (argument_given(pos::Input)) {
        TextDialog d;
        d.caption.assign(argument_text(pos::Caption), argument_text_length(pos::Caption));
        d.prompt.assign(argument_text(pos::Text), argument_text_length(pos::Text));
        d.field.limit = kMaxInputCharacters;
        // A MaxLength of 0 or below keeps 4095; larger values are clamped, so 10000 gives 4095.
        if (argument_given(pos::MaxLength) && argument_int(pos::MaxLength) > 0)
            d.field.limit = static_cast<std::size_t>(std::min<std::int64_t>(argument_int(pos::MaxLength), static_cast<std::int64_t>(kMaxInputCharacters)));
        d.field.set(std::string_view(argument_text(pos::Initial), argument_text_length(pos::Initial)));
        // When the dialog ends without acceptance, nothing is stored and the command still
        // succeeds. The entered text is stored as the field holds it, without conversion, and
        // Result always gets button 1.
        if (!run_text_dialog(d)) return 0;
        if (argument_given(pos::InputResult)) {
            const VariableTarget t = argument_target(pos::InputResult);
            if (!store_result_text(t.id, t.element, d.field.text.data(), static_cast<std::uint32_t>(d.field.text.size())))
                return -1;
        }
        if (argument_given(pos::Result) && !store_button(argument_target(pos::Result), kFirst)) return -1;
        return 0;
    }
    platform::Question q;
    // Without any of the three flags the Question keeps its default buttons; YesNoCancel wins over
    // YesNo, which wins over OkCancel.
    if (argument_given(pos::YesNoCancel)) q.buttons = platform::Buttons::YesNoCancel;
    else if (argument_given(pos::YesNo)) q.buttons = platform::Buttons::YesNo;
    else if (argument_given(pos::OkCancel)) q.buttons = platform::Buttons::OkCancel;
    if (argument_given(pos::DefaultButton)) {
        const std::int64_t d = argument_int(pos::DefaultButton);
        // Only 2 and 3 are kept; any other value, 0 included, selects the first button.
        q.defaultButton = d == 2 || d == 3 ? static_cast<int>(d) : 1;
    }
    if (argument_given(pos::Icon)) {
        const std::int64_t icon = argument_int(pos::Icon);
        // Icon numbers outside 1 to 4 leave the Question's default icon.
        if (icon >= 1 && icon <= 4) q.icon = static_cast<platform::DialogIcon>(icon);
    }
    const platform::Answer a = os().dialogs->ask(utf8_arg(pos::Caption), utf8_arg(pos::Text), q);
    if (argument_given(pos::Result) && !store_button(argument_target(pos::Result), result_of(a, q.buttons))) return -1;
    return 0;
}

}  // namespace

void add_dialog_commands() {
    // The table is static, so it stays valid after this function returns.
    static const CommandBinding kDialogCommands[] = {{Slot::MessageDialog, cmd_message_dialog}};
    add_command_bindings(kDialogCommands, static_cast<int>(std::size(kDialogCommands)));
}

}  // namespace kv::menu
