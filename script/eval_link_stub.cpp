// Temporary: constant text literals only, until the full evaluator lands.
#include <cstring>

#include "base/reader.h"
#include "script/eval.h"

namespace kv {
namespace {
bool g_link = false;
bool g_not_constant = false;
}  // namespace

void set_link_mode(bool on) { g_link = on; }
bool not_constant_flag() { return g_not_constant; }
void clear_not_constant_flag() { g_not_constant = false; }

// Walks records made of an op byte, a 16-bit operand length and the operand, and stops at a record
// too short for its header or whose operand overruns length. Only 'M' records add text: operand
// bytes 1 to n-2 (n=5 copies three), up to 4095 characters. Returns the text length.
std::uint32_t evaluate_text(char* buffer, const std::uint8_t* code, std::uint32_t length) {
    std::uint32_t out = 0;
    std::uint32_t pos = 0;
    buffer[0] = 0;
    while (length - pos >= 3) {
        std::uint8_t op = code[pos];
        std::uint16_t n = load_u16(code + pos + 1);
        if (n > length - pos - 3) break;
        const std::uint8_t* operand = code + pos + 3;
        if (op == 'H' || op == 'V' || op == 'v') {
            // An 'H', 'V' or 'v' record sets the flag and stops the walk, keeping the text
            // gathered before it.
            g_not_constant = true;
            break;
        }
        if (op == 'M' && n >= 2) {
            for (std::uint32_t i = 1; i + 1 < n && out < 4095; ++i) buffer[out++] = static_cast<char>(operand[i]);
            buffer[out] = 0;
        }
        pos += 3u + n;
    }
    return out;
}
}  // namespace kv
