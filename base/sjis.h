#pragma once
// Shift-JIS (code page 932) helpers. Engine texts stay Shift-JIS inside the
// engine; conversion to UTF-8 happens only where text leaves it (window
// titles, message boxes, stderr, font lookup).
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::sjis {

// Lead bytes of double-byte characters: 0x81-0x9F and 0xE0-0xFC.
constexpr bool is_lead(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
constexpr bool is_lead(char c) { return is_lead(static_cast<std::uint8_t>(c)); }

// Lower-cases ASCII A-Z only, never touching the trail byte of a double-byte character.
void to_lower_ascii(std::string& s);
std::string lower_ascii(std::string_view s);

// Replaces every `from` byte outside double-byte characters with `to`.
void replace_single(std::string& s, char from, char to);

// True when position i of s is the trail byte of a double-byte character.
bool is_trail_at(std::string_view s, std::size_t i);

// CP932 <-> UTF-8 through iconv. Unconvertible bytes become U+FFFD / '?'.
std::string to_utf8(std::string_view cp932);
std::string from_utf8(std::string_view utf8);
// The same, but stops at the first character without a CP932 form (or an
// invalid UTF-8 sequence): false, with its byte offset in utf8.
bool from_utf8_checked(std::string_view utf8, std::string& out, std::size_t& bad_offset);

// CP932 character -> Unicode code point, indexed by the byte of a one-byte
// character or by lead << 8 | trail of a two-byte one (65536 entries; 0 where
// CP932 has no character). Built once through iconv, on first use.
const char32_t* cp932_unicode_table();

}  // namespace kv::sjis
