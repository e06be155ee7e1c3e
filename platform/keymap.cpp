// SDL scancodes (USB HID usage ids) to Windows virtual-key codes: the one table
// by which physical keys become the engine's key numbers. docs/input.md lists it.
#include <SDL2/SDL_scancode.h>

#include <array>

#include "platform/platform_impl.h"

namespace kv::platform {

namespace {

// One fixed scancode-to-key-number assignment, applied after the ranges in build(), so it wins
// over any range entry for the same scancode.
struct Pair {
    SDL_Scancode scancode;
    unsigned char vk;
};

// Keys with no regular run of codes. Several scancodes share a number (RETURN and KP_ENTER give
// 0x0D, BACKSLASH and INTERNATIONAL3 give 0xDC, NONUSBACKSLASH and INTERNATIONAL1 give 0xE2), so a
// key number cannot be turned back into one scancode.
constexpr Pair kPairs[] = {
    {SDL_SCANCODE_BACKSPACE, 0x08}, {SDL_SCANCODE_TAB, 0x09},        {SDL_SCANCODE_RETURN, 0x0D},
    {SDL_SCANCODE_KP_ENTER, 0x0D},  {SDL_SCANCODE_PAUSE, 0x13},      {SDL_SCANCODE_CAPSLOCK, 0x14},
    {SDL_SCANCODE_ESCAPE, 0x1B},    {SDL_SCANCODE_SPACE, 0x20},      {SDL_SCANCODE_PAGEUP, 0x21},
    {SDL_SCANCODE_PAGEDOWN, 0x22},  {SDL_SCANCODE_END, 0x23},        {SDL_SCANCODE_HOME, 0x24},
    {SDL_SCANCODE_LEFT, 0x25},      {SDL_SCANCODE_UP, 0x26},         {SDL_SCANCODE_RIGHT, 0x27},
    {SDL_SCANCODE_DOWN, 0x28},      {SDL_SCANCODE_PRINTSCREEN, 0x2C}, {SDL_SCANCODE_INSERT, 0x2D},
    {SDL_SCANCODE_DELETE, 0x2E},    {SDL_SCANCODE_HELP, 0x2F},       {SDL_SCANCODE_LGUI, 0x5B},
    {SDL_SCANCODE_RGUI, 0x5C},      {SDL_SCANCODE_APPLICATION, 0x5D}, {SDL_SCANCODE_KP_MULTIPLY, 0x6A},
    {SDL_SCANCODE_KP_PLUS, 0x6B},   {SDL_SCANCODE_KP_MINUS, 0x6D},   {SDL_SCANCODE_KP_PERIOD, 0x6E},
    {SDL_SCANCODE_KP_DIVIDE, 0x6F}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x90}, {SDL_SCANCODE_SCROLLLOCK, 0x91},
    {SDL_SCANCODE_LSHIFT, 0xA0},    {SDL_SCANCODE_RSHIFT, 0xA1},     {SDL_SCANCODE_LCTRL, 0xA2},
    {SDL_SCANCODE_RCTRL, 0xA3},     {SDL_SCANCODE_LALT, 0xA4},       {SDL_SCANCODE_RALT, 0xA5},
    {SDL_SCANCODE_SEMICOLON, 0xBA}, {SDL_SCANCODE_EQUALS, 0xBB},     {SDL_SCANCODE_COMMA, 0xBC},
    {SDL_SCANCODE_MINUS, 0xBD},     {SDL_SCANCODE_PERIOD, 0xBE},     {SDL_SCANCODE_SLASH, 0xBF},
    {SDL_SCANCODE_GRAVE, 0xC0},     {SDL_SCANCODE_LEFTBRACKET, 0xDB}, {SDL_SCANCODE_BACKSLASH, 0xDC},
    {SDL_SCANCODE_RIGHTBRACKET, 0xDD}, {SDL_SCANCODE_APOSTROPHE, 0xDE}, {SDL_SCANCODE_NONUSBACKSLASH, 0xE2},
    {SDL_SCANCODE_INTERNATIONAL3, 0xDC},  // the yen key
    {SDL_SCANCODE_INTERNATIONAL1, 0xE2},  // the ro key (backslash, underscore)
    {SDL_SCANCODE_LANG1, 0x15},     {SDL_SCANCODE_LANG2, 0x19},
};

// Runs at compile time. t{} starts every entry at 0, the answer for any scancode that neither a
// range nor kPairs sets; the loops rely on SDL numbering A to Z, 1 to 9, F1 to F12, F13 to F24 and
// keypad 1 to 9 consecutively.
constexpr std::array<unsigned char, SDL_NUM_SCANCODES> build() {
    std::array<unsigned char, SDL_NUM_SCANCODES> t{};
    for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = static_cast<unsigned char>('A' + i);
    for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_1 + i] = static_cast<unsigned char>('1' + i);
    // 0 follows 9 in SDL's order but must give '0', not '1' + 9, so it is set alone; keypad 0
    // likewise gets 0x60 while keypad 1 to 9 get 0x61 to 0x69.
    t[SDL_SCANCODE_0] = '0';
    for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F1 + i] = static_cast<unsigned char>(0x70 + i);
    // F13 gets 0x7C, right after F12's 0x7B, and F24 gets 0x87.
    for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F13 + i] = static_cast<unsigned char>(0x7C + i);
    for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_KP_1 + i] = static_cast<unsigned char>(0x61 + i);
    t[SDL_SCANCODE_KP_0] = 0x60;
    for (const Pair& p : kPairs) t[p.scancode] = p.vk;
    return t;
}

constexpr std::array<unsigned char, SDL_NUM_SCANCODES> kTable = build();

}  // namespace

// Out-of-range input gives 0 like an unmapped key; SDL_SCANCODE_A gives 'A' (0x41).
int virtual_key_of_scancode(int scancode) {
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return 0;
    return kTable[static_cast<std::size_t>(scancode)];
}

}  // namespace kv::platform
