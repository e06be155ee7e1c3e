#pragma once
// Builds compiled expression code for tests: (u8 operator, u16 operand length,
// operand bytes) records, either one by one or from a compact postfix notation:
//   7  -3  9000000000   integer pushes (B, W, I or L by size)
//   7.5                 real push (F)
//   "text"              text literal (M, delimiter "), no spaces inside
//   $1000  `$1000  #$1000   whole variable (H) with prefix none, ` or #
//   $1000[  ...  ]      array access (V ... ))
//   v$1000              lvalue marker (v)
//   + - * / % = ! < S > Z & | A O ^ s i R ,   operators without operand
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace kv::testing {

struct Expr {
    std::vector<std::uint8_t> code;

    // One operator record whose length field says `length` (normally operand.size()).
    Expr& raw(char op, const std::string& operand, int length = -1) {
        std::uint16_t n = static_cast<std::uint16_t>(length < 0 ? static_cast<int>(operand.size()) : length);
        code.push_back(static_cast<std::uint8_t>(op));
        code.push_back(static_cast<std::uint8_t>(n & 0xFF));
        code.push_back(static_cast<std::uint8_t>(n >> 8));
        code.insert(code.end(), operand.begin(), operand.end());
        return *this;
    }
    Expr& op(char c) { return raw(c, ""); }
    Expr& integer(std::int64_t v) {
        char op = 'L';
        std::size_t width = 8;
        if (v >= -128 && v <= 127) {
            op = 'B';
            width = 1;
        } else if (v >= -32768 && v <= 32767) {
            op = 'W';
            width = 2;
        } else if (v >= INT32_MIN && v <= INT32_MAX) {
            op = 'I';
            width = 4;
        }
        std::string bytes;
        for (std::size_t k = 0; k < width; ++k) bytes += static_cast<char>(static_cast<std::uint64_t>(v) >> (8 * k));
        return raw(op, bytes);
    }
    Expr& real(double v) {
        std::string bytes(8, '\0');
        std::memcpy(bytes.data(), &v, 8);
        return raw('F', bytes);
    }
    // Text literal: body is put between the delimiters as written (escapes included).
    Expr& text(const std::string& body, char delimiter = '"') {
        return raw('M', delimiter + body + delimiter);
    }
    Expr& variable(char op, std::uint16_t id, char prefix = ' ') {
        std::string operand;
        operand += prefix;
        operand += static_cast<char>(id & 0xFF);
        operand += static_cast<char>(id >> 8);
        return raw(op, operand);
    }

    // Appends the records of a postfix program in the notation above.
    Expr& postfix(const std::string& program) {
        std::istringstream in(program);
        std::string t;
        while (in >> t) {
            if (t.size() == 1 && !(t[0] >= '0' && t[0] <= '9')) {
                op(t[0] == ']' ? ')' : t[0]);
            } else if (t[0] == '"') {
                text(t.substr(1, t.size() - 2));
            } else if (t[0] == 'v' && t[1] == '$') {
                variable('v', static_cast<std::uint16_t>(std::atoi(t.c_str() + 2)));
            } else if (t[0] == '$' || t[0] == '`' || t[0] == '#') {
                char prefix = t[0] == '$' ? ' ' : t[0];
                std::size_t at = t.find('$') + 1;
                bool open = t.back() == '[';
                std::uint16_t id = static_cast<std::uint16_t>(std::atoi(t.c_str() + at));
                variable(open ? 'V' : 'H', id, prefix);
            } else if (t.find('.') != std::string::npos) {
                real(std::strtod(t.c_str(), nullptr));
            } else {
                integer(std::strtoll(t.c_str(), nullptr, 10));
            }
        }
        return *this;
    }

    const std::uint8_t* data() const { return code.data(); }
    std::uint32_t size() const { return static_cast<std::uint32_t>(code.size()); }
};

inline Expr postfix(const std::string& program) { return Expr{}.postfix(program); }

}  // namespace kv::testing
