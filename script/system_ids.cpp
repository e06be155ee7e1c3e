/*
 * Builds at compile time one table of the system value ids scripts can name, with each id's name,
 * value type, element count, access and meaning, and answers lookups on it. The fixed entries are
 * joined by two generated entries per input key, named from a prefix and the key's number. The
 * constexpr build() step sorts the whole table by id. find_system_id then finds an id by binary
 * search, and system_id_writable tells whether a known id may be written. The table is a static
 * constant, so the span and pointers handed out stay valid for the whole program.
 */
#include "script/system_ids.h"

#include <algorithm>
#include <array>

namespace kv {


namespace {

using T = SystemType;
// Short access names keep the rows of kFixed readable; RO rows are refused by system_id_writable.
constexpr SystemAccess RO = SystemAccess::ReadOnly;
constexpr SystemAccess W = SystemAccess::Writable;

// Fills a SystemId in a constant expression; elements 0 marks a single value, otherwise the array
// length, as 576 for joystick_frames, 16 joysticks of 36 controls addressed as 36 j + k.
constexpr SystemId entry(std::uint16_t id, const char* name, T type, std::uint16_t elements, SystemAccess access,
                         const char* meaning) {
    SystemId s;
    s.id = id;
    // Copies at most sizeof s.name - 1 characters, so the last byte of name is never written here
    // and longer names are cut.
    for (std::size_t i = 0; name[i] != 0 && i + 1 < sizeof s.name; ++i) s.name[i] = name[i];
    s.type = type;
    s.elements = elements;
    s.access = access;
    s.meaning = meaning;
    return s;
}

// prefix + decimal number.
constexpr SystemId numbered(std::uint16_t id, const char* prefix, int number, SystemAccess access,
                            const char* meaning) {
    // Generated entries are always integer scalars.
    SystemId s = entry(id, prefix, T::Integer, 0, access, meaning);
    std::size_t n = 0;
    while (s.name[n] != 0) ++n;
    // Digits come out least significant first, into room for four.
    char digits[4]{};
    int k = 0;
    // A do-while, so number 0 still yields one digit, '0'.
    do {
        digits[k++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    while (k > 0) s.name[n++] = digits[--k];
    return s;
}

// Listed in ascending id, though order does not matter since build() sorts the complete table; an
// id not listed or generated is unknown to find_system_id.
constexpr SystemId kFixed[] = {
    entry(0, "date_time", T::Integer, 16, RO,
          "local date and time: 0 year, 1 month, 2 day, 3 weekday (0 Sunday), 4 hour, 5 minute, 6 second, "
          "7 millisecond; 8-15 the same at engine start"),
    entry(1, "timer", T::Integer, 5, RO, "0: system time in ms; 1-4: elapsed ms of engine timer 1-4"),
    entry(2, "processor_count", T::Integer, 0, RO, "number of processors"),
    entry(3, "os_generation", T::Integer, 0, RO, "operating system generation (always 255, the newest)"),
    entry(4, "sound_available", T::Integer, 0, RO, "1 when sound output is available"),
    entry(5, "total_memory", T::Integer, 0, RO, "total physical memory in bytes"),
    entry(6, "memory_load", T::Integer, 0, RO, "memory in use, percent"),
    entry(7, "available_memory", T::Integer, 0, RO, "available physical memory in bytes"),
    entry(9, "desktop_bits_per_pixel", T::Integer, 0, RO, "colour depth of the desktop"),
    entry(10, "pi", T::Real, 0, RO, "3.141592653589793"),
    entry(11, "debug_mode", T::Integer, 0, RO, "1 when the configuration's debug switch is on"),
    entry(12, "arguments", T::Text, 9, RO, "start-up arguments: 0 the program, 1-8 the game arguments"),
    entry(13, "desktop_refresh_rate", T::Integer, 0, RO, "refresh rate of the desktop in Hz"),
    entry(14, "worker_count", T::Integer, 0, RO, "number of pixel worker threads"),
    entry(15, "frame_rate", T::Integer, 0, W, "frames per second of the frame pacing"),
    entry(48, "repeat_counter", T::Integer, 0, RO, "counter of the innermost open repeat (0 when none)"),
    entry(49, "highest_system_id", T::Integer, 0, RO, "999"),
    entry(50, "indirect_int", T::Integer, 0, W, "the element a reference (first index) names, as an integer"),
    entry(51, "indirect_real", T::Real, 0, W, "the element a reference (first index) names, as a real"),
    entry(52, "indirect_text", T::Text, 0, W, "the element a reference (first index) names, as a text"),
    entry(53, "param_int", T::Integer, 16, W, "received integer parameter k of the current call"),
    entry(54, "param_real", T::Real, 16, W, "received real parameter k of the current call"),
    entry(55, "param_text", T::Text, 16, RO, "received text parameter k of the current call"),
    entry(56, "param_given", T::Integer, 16, RO, "1 when received parameter k was given"),
    entry(57, "param_int_count", T::Integer, 0, RO, "number of received integer parameters"),
    entry(58, "param_real_count", T::Integer, 0, RO, "number of received real parameters"),
    entry(59, "param_text_count", T::Integer, 0, RO, "number of received text parameters"),
    entry(60, "return_int", T::Integer, 16, RO, "integer value k returned by the last callee"),
    entry(61, "return_real", T::Real, 16, RO, "real value k returned by the last callee"),
    entry(62, "return_text", T::Text, 16, RO, "text value k returned by the last callee"),
    entry(63, "return_given", T::Integer, 16, RO, "1 when returned value k was given"),
    entry(64, "return_int_count", T::Integer, 0, RO, "number of returned integer values"),
    entry(65, "return_real_count", T::Integer, 0, RO, "number of returned real values"),
    entry(66, "return_text_count", T::Integer, 0, RO, "number of returned text values"),
    entry(67, "task_int", T::Integer, 16, RO, "the task's own integer parameter k (TASK_SET)"),
    entry(68, "task_real", T::Real, 16, RO, "the task's own real parameter k (TASK_SET)"),
    entry(69, "task_text", T::Text, 16, RO, "the task's own text parameter k"),
    entry(70, "indirect_reference", T::Integer, 0, RO,
          "indirection without a value: its indices make a reference; reads 0"),
    entry(103, "exe_folder", T::Text, 0, RO, "the title folder"),
    entry(104, "work_folder", T::Text, 0, RO, "the folder game files are read from"),
    entry(105, "app_data_folder", T::Text, 0, RO, "the user's application data folder"),
    entry(106, "documents_folder", T::Text, 0, RO, "the user's documents folder"),
    entry(107, "save_folder", T::Text, 0, RO, "the folder save data goes to"),
    entry(108, "engine_constant", T::Integer, 0, RO, "555"),
    entry(109, "frame_count", T::Integer, 0, RO, "frames run since start"),
    entry(110, "pass_count", T::Integer, 0, RO, "task passes run since start"),
    entry(111, "timer_1", T::Integer, 0, RO, "elapsed ms of engine timer 1"),
    entry(112, "screen_width", T::Integer, 0, RO, "logical screen width of the configuration"),
    entry(113, "screen_height", T::Integer, 0, RO, "logical screen height of the configuration"),
    entry(114, "packaged", T::Integer, 0, RO, "1 when the title's data comes from packs or the executable"),
    entry(115, "desktop_width", T::Integer, 0, RO, "desktop width in pixels"),
    entry(116, "desktop_height", T::Integer, 0, RO, "desktop height in pixels"),
    entry(117, "frame_skip", T::Integer, 0, W, "1 lets frame pacing skip drawing when late"),
    entry(118, "mouse_input", T::Integer, 0, W, "1 when mouse input is read"),
    entry(119, "keyboard_input", T::Integer, 0, W, "1 when keyboard input is read"),
    entry(120, "joystick_polling", T::Integer, 0, W, "1 when joysticks are polled"),
    entry(121, "read_only_medium", T::Integer, 0, RO, "1 when the title folder cannot be written"),
    entry(122, "text_buffer", T::Text, 0, W, "the text buffer's text"),
    entry(123, "text_buffer_classes", T::Text, 0, W, "the text buffer's character classes (1, 2, E)"),
    entry(124, "set_value", T::Integer, 0, RO, "the value stored in the set header kvt.kbn"),
    entry(125, "task_name", T::Text, 0, RO, "the current task's path"),
    entry(126, "task_count", T::Integer, 0, RO, "children of the task root (tasks and groups)"),
    entry(127, "byte_char", T::Text, 256, RO, "the one-byte text whose byte is k"),
    entry(128, "layer_base_path", T::Text, 0, W, "the layer tree's current base path"),
    entry(129, "sound_base_path", T::Text, 0, RO, "the sound tree's current base path"),
    entry(130, "task_base_path", T::Text, 0, RO, "the task tree's base path (always empty)"),
    entry(131, "menu_base_path", T::Text, 0, W, "the menu tree's current base path"),
    entry(132, "menu_command", T::Integer, 0, W, "the last menu command identifier"),
    entry(133, "argument_count", T::Integer, 0, RO, "number of game arguments given (0-8)"),
    entry(134, "screensaver", T::Integer, 0, RO, "1 when running as a screensaver"),
    entry(135, "threaded_frames", T::Integer, 0, RO, "1 when frames run on their own thread"),
    entry(136, "run_while_inactive", T::Integer, 0, RO, "1 when scripts run while the window is inactive"),
    entry(137, "joystick_count", T::Integer, 0, RO, "joysticks found at start"),
    entry(138, "last_key", T::Integer, 0, RO, "virtual-key code of the last key pressed"),
    entry(139, "last_click_button", T::Integer, 0, RO, "button of the last click: 1 left, 2 right, 4 middle"),
    entry(140, "active_window", T::Integer, 0, RO, "the active engine window, -1 for none"),
    entry(141, "cursor_visible", T::Integer, 0, RO, "1 while the mouse cursor is shown"),
    entry(142, "dropped_file_count", T::Integer, 0, RO, "number of files dropped on the window"),
    entry(144, "cursor_auto_hide", T::Integer, 0, W, "1 hides an idle cursor"),
    entry(145, "cursor_hide_delay", T::Integer, 0, W, "idle ms before the cursor hides"),
    entry(146, "cursor_reappear", T::Integer, 0, W,
          "what shows a hidden cursor: bit 0 movement, bit 1 buttons, bit 2 wheel"),
    entry(276, "mouse_x", T::Integer, 0, W, "mouse x in window 0's logical coordinates"),
    entry(277, "mouse_y", T::Integer, 0, W, "mouse y in window 0's logical coordinates"),
    entry(278, "mouse_outside", T::Integer, 0, W, "1 when the cursor is outside the logical screen"),
    entry(279, "mouse_far_outside", T::Integer, 0, W, "1 when it is also outside the letterbox margin"),
    entry(280, "wheel_delta", T::Integer, 0, W, "wheel delta of the last wheel message"),
    entry(415, "joystick_frames", T::Integer, 576, RO, "frame counter of joystick j control k, element 36 j + k"),
    entry(416, "joystick_press_count", T::Integer, 576, RO, "press count of joystick j control k, element 36 j + k"),
    entry(417, "joystick_answering", T::Integer, 16, RO, "1 when joystick j answered in this frame"),
};

// Two generated entries per input key: with K keys, 2 K entries follow the fixed ones.
constexpr std::size_t kEntryCount = std::size(kFixed) + 2 * kInputKeyCount;

// Runs at compile time; n ends at exactly kEntryCount, so every slot is filled.
constexpr std::array<SystemId, kEntryCount> build() {
    std::array<SystemId, kEntryCount> t{};
    std::size_t n = 0;
    // Fixed entries first, in listed order; the sort below reorders everything.
    for (const SystemId& s : kFixed) t[n++] = s;
    // Key k gets frames id kFirstKeyFramesId + k and presses id kFirstKeyPressesId + k, both
    // writable, named after kInputKeys[k] rather than k.
    for (int k = 0; k < kInputKeyCount; ++k) {
        t[n++] = numbered(static_cast<std::uint16_t>(kFirstKeyFramesId + k), "key_frames_", kInputKeys[k], W,
                          "frames key n has been held (> 0) or released (< 0)");
        t[n++] = numbered(static_cast<std::uint16_t>(kFirstKeyPressesId + k), "key_presses_", kInputKeys[k], W,
                          "number of presses of key n");
    }
    // Sorting during constant evaluation (std::sort is constexpr from C++20) is what allows the
    // binary search; generated ids land between fixed ones wherever their ranges fall.
    std::sort(t.begin(), t.end(), [](const SystemId& a, const SystemId& b) { return a.id < b.id; });
    return t;
}

// Built once by the compiler; no code runs at start-up to fill it.
constexpr std::array<SystemId, kEntryCount> kTable = build();

}  // namespace

// A read-only view of every entry in ascending id order.
std::span<const SystemId> system_ids() { return kTable; }

const SystemId* find_system_id(std::uint32_t id) {
    // Compares an entry against the raw id, giving the first entry whose id is not less than id.
    auto it = std::lower_bound(kTable.begin(), kTable.end(), id,
                               [](const SystemId& s, std::uint32_t v) { return s.id < v; });
    // An absent id lands on the next higher entry or the end, and both give nullptr; a hit points
    // into the static table.
    return it != kTable.end() && it->id == id ? &*it : nullptr;
}

bool system_id_writable(std::uint32_t id) {
    const SystemId* s = find_system_id(id);
    // Unknown ids count as not writable, as do all ReadOnly entries.
    return s != nullptr && s->access == SystemAccess::Writable;
}

}  // namespace kv
