#include <gtest/gtest.h>

#include "base/hash.h"
#include "base/sjis.h"

namespace kv {
namespace {

TEST(Sjis, LeadBytes) {
    struct Case { std::uint8_t b; bool lead; } cases[] = {
        {0x80, false}, {0x81, true}, {0x9F, true}, {0xA0, false}, {0xDF, false},
        {0xE0, true},  {0xFC, true}, {0xFD, false}, {0x41, false},
    };
    for (auto c : cases) EXPECT_EQ(sjis::is_lead(c.b), c.lead) << int(c.b);
}

TEST(Sjis, LowerCasingSkipsTrailBytes) {
    // 0x83 0x41 is katakana "ァ": its trail byte 'A' must stay upper case.
    std::string s = "ABC\x83\x41Z\\";
    sjis::to_lower_ascii(s);
    EXPECT_EQ(s, "abc\x83\x41z\\");
}

TEST(Sjis, ReplaceSkipsTrailBytes) {
    // 0x95 0x5C is "表", whose trail byte is the backslash.
    std::string s = "a\\\x95\x5C\\b";
    sjis::replace_single(s, '\\', ':');
    EXPECT_EQ(s, "a:\x95\x5C:b");
    EXPECT_TRUE(sjis::is_trail_at(s, 3));
    EXPECT_FALSE(sjis::is_trail_at(s, 4));
}

TEST(Sjis, ConvertsCodePage932BothWays) {
    // "表" (with a 0x5C trail byte), NEC circled one (0x87 0x40), and a plain backslash.
    std::string cp = "\x95\x5C\x87\x40\\";
    std::string utf = sjis::to_utf8(cp);
    EXPECT_EQ(utf, "表①\\");
    EXPECT_EQ(sjis::from_utf8(utf), cp);
    // A lone lead byte at the end does not crash and is replaced.
    EXPECT_EQ(sjis::to_utf8("a\x81"), "a\xEF\xBF\xBD");
}

TEST(Hash, MurmurHash2MatchesReferenceValues) {
    struct Case { const char* s; std::uint32_t h; } cases[] = {
        {"", 0x0},
        {"a", 0x92685f5e},
        {"ab", 0x1aa14063},
        {"abc", 0x13577c9b},
        {"abcd", 0x26873021},
        {"SYSTEM_START", 0x674e0092},
        {"The quick brown fox jumps over the lazy dog", 0x212729d0},
    };
    for (auto c : cases) EXPECT_EQ(murmur2(c.s), c.h) << c.s;
}

TEST(Hash, Crc32CheckValue) {
    EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
    // Continuation over pieces gives the same value.
    EXPECT_EQ(crc32("6789", 4, crc32("12345", 5)), 0xCBF43926u);
}

}  // namespace
}  // namespace kv
