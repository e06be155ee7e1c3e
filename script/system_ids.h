#pragma once
// The system value table: every variable id below 1000 that has a meaning,
// with the name script authors use for it, its element type, its shape and
// whether scripts may write it. The engine's getters and system_assign follow
// it, and the script compiler writes its system-variable definitions into
// kvv.kbn from it, so both always agree. docs/system-values.md lists it.
//
// Ids without an entry are reserved: they read 0, 0.0 or the empty text and
// are not writable.
#include <cstdint>
#include <span>

namespace kv {

enum class SystemType : std::uint8_t { Integer = 1, Real = 2, Text = 3 };

enum class SystemAccess : std::uint8_t {
    ReadOnly,
    Writable,  // element assignment with an operator
};

// The integer getter answers ids below this; ids up to 999 read 0.
constexpr std::uint32_t kSystemIntegerIds = 548;
constexpr std::uint32_t kHighestSystemId = 999;

// Key numbers (input key space) with an input entry, in entry order: key 0
// (any keyboard key), the mouse keys 1, 2, 4, 5 (wheel up), 6 (wheel down),
// 7 (moved), then the 117 keyboard keys the input step processes.
constexpr int kInputKeyCount = 124;
inline constexpr std::uint8_t kInputKeys[kInputKeyCount] = {
    0,   1,   2,   4,   5,   6,   7,                                   // any key, mouse
    8,   9,   13,  16,  17,  18,  19,  27,                              // editing and modifiers
    32,  33,  34,  35,  36,  37,  38,  39,  40,                         // space, paging, arrows
    44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  // print .. digits
    65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,
    78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,   // letters
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,  // keypad
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,
    128, 129, 130, 131, 132, 133, 134, 135,                             // F1..F24
    144, 145, 160, 161, 162, 163, 164, 165,                             // locks, left/right modifiers
    186, 187, 188, 189, 190, 191, 192, 219, 220, 221, 222, 226,         // punctuation
};

// Ids of the input entries.
constexpr std::uint32_t kFirstKeyFramesId = 147;      // 147..270: frame counter of kInputKeys[id - 147]
constexpr std::uint32_t kFirstKeyPressesId = 281;     // 281..404: press count of kInputKeys[id - 281]
constexpr std::uint32_t kFirstMouseId = 276;          // 276..280: window 0 mouse x, y, outside, far outside, wheel delta
constexpr std::uint32_t kFirstInputEntryId = 147;     // the writable input entries: 147..414
constexpr std::uint32_t kLastInputEntryId = 414;

struct SystemId {
    std::uint16_t id = 0;
    char name[24]{};               // lower_snake_case, unique
    SystemType type = SystemType::Integer;
    std::uint16_t elements = 0;    // 0: a scalar; otherwise one dimension of this size
    SystemAccess access = SystemAccess::ReadOnly;
    const char* meaning = "";      // one line, English
};

// Every entry, in ascending id order.
std::span<const SystemId> system_ids();
// The entry of an id, or nullptr for a reserved id.
const SystemId* find_system_id(std::uint32_t id);
bool system_id_writable(std::uint32_t id);

}  // namespace kv
