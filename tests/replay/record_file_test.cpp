// Record files and frame hash files: what a record gives back, the files that are refused
// with the line at fault, and the comparison of two hash lists.
#include <gtest/gtest.h>

#include "replay/frame_hashes.h"
#include "replay/record_file.h"

namespace kv::replay {
namespace {

// One record holds every kind of line once, so a single parse checks that each kind lands in its
// own field of Record.
TEST(RecordFile, ReadsEveryKindOfLine) {
    // The dialog-text line has two blanks after its keyword, and the C++ escapes put a backslash-n
    // and a double backslash into the file text, which the parser turns into a newline and one
    // backslash.
    const std::string text =
        "kavrin-record 1\n"
        "# a comment\n"
        "0 tick 77\n"
        "1 tick 0\n"
        "1 wall 1765690000123\n"
        "1 joysticks 1\n"
        "3 joystick 0 65535 32767 5\n"
        "90 mouse 320 240\n"
        "90 button 1 down\n"
        "95 answer no\n"
        "96 dialog-text  two\\nlines \\\\ here\n"
        "97 dialog-refused\n"
        "98 error-dialog edit\n"
        "99 clipboard \n"
        "99 clipboard-empty\n"
        "end 120\n";
    Record r;
    std::string error;
    ASSERT_TRUE(parse_record(text, r, error)) << error;
    // Ticks are read per frame with at(), so a frame the parser did not store fails the test
    // instead of reading a default.
    EXPECT_EQ(r.ticks.at(0), 77u);
    EXPECT_EQ(r.ticks.at(1), 0u);
    ASSERT_EQ(r.walls.size(), 1u);
    // The wall value is larger than 2^32, so walls must hold 64-bit numbers.
    EXPECT_EQ(r.walls[0], 1765690000123);
    EXPECT_EQ(r.joysticks, 1);
    ASSERT_EQ(r.joystick_readings.size(), 1u);
    // On the joystick line the fields are J X Y BUTTONS: J is 0, X is 65535, Y is 32767 and the
    // buttons are 5.
    EXPECT_EQ(r.joystick_readings[0].x, 65535);
    EXPECT_EQ(r.joystick_readings[0].buttons, 5u);
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(r.answers[0], platform::Answer::No);
    ASSERT_EQ(r.dialog_texts.size(), 2u);
    EXPECT_EQ(r.dialog_texts[0], " two\nlines \\ here");  // the text starts after one blank
    // dialog-refused adds an empty entry to the same list as dialog-text, so the order of the two
    // answers is kept.
    EXPECT_EQ(r.dialog_texts[1], std::nullopt);
    EXPECT_EQ(r.error_edits, std::deque<bool>{true});
    ASSERT_EQ(r.clipboards.size(), 2u);
    // "99 clipboard " with one trailing blank gives an empty text, which is distinct from
    // clipboard-empty's nullopt in the next entry.
    EXPECT_EQ(r.clipboards[0], "");
    EXPECT_EQ(r.clipboards[1], std::nullopt);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.end_frame, 120u);
    // The input lines stay at their own line numbers for the input-file parser.
    EXPECT_EQ(r.input_text, "\n\n\n\n\n\n\n90 mouse 320 240\n90 button 1 down\n\n\n\n\n\n\n\n");
}

// Each damaged text must be refused, and its error must begin with the expected words, which give
// the line at fault.
TEST(RecordFile, DamagedFilesNameTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "an empty file"},
        {"kavrin-frame-hashes 1\n", "line 1: not a record file"},
        {"kavrin-record\n", "line 1: not a record file"},
        {"kavrin-record x\n", "line 1: not a record file"},
        {"kavrin-record 2\n1 tick 0\n", "line 1: a record of version 2, which this engine does not read (it reads version 1)"},
        {"kavrin-record 1\n1 tick\n", "line 2: tick MS"},
        {"kavrin-record 1\n1 tick 4294967296\n", "line 2: tick MS"},
        {"kavrin-record 1\n\n0 wall 5\n", "line 3: only the tick line belongs to frame 0"},
        {"kavrin-record 1\n-1 tick 5\n", "line 2: expected a frame number, not '-1'"},
        {"kavrin-record 1\nx tick 5\n", "line 2: expected a frame number"},
        {"kavrin-record 1\n7\n", "line 2: a frame number without anything"},
        {"kavrin-record 1\n2 answer maybe\n", "line 2: answer ok|yes|no|cancel"},
        {"kavrin-record 1\n2 clipboard a\\b\n", "line 2: clipboard TEXT with a stray backslash"},
        {"kavrin-record 1\n2 dialog-text end\\\n", "line 2: dialog-text TEXT with a stray backslash"},
        {"kavrin-record 1\n2 joystick 16 0 0 0\n", "line 2: joystick J X Y BUTTONS"},
        {"kavrin-record 1\n2 error-dialog maybe\n", "line 2: error-dialog edit|close"},
        {"kavrin-record 1\nend 5\n6 tick 1\n", "line 3: a line after the end line"},
        {"kavrin-record 1\nend\n", "line 2: end FRAME"},
        {"\x89PNG\r\n\x1a\n", "line 1: not a record file"},
    };
    for (const Case& c : cases) {
        Record r;
        std::string error;
        EXPECT_FALSE(parse_record(c.text, r, error)) << c.text;
        // rfind(c.error, 0) can only match at position 0, so this is a starts-with test, and the
        // error may carry more words after the expected prefix.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave: " << error;
    }
}

// escape_text followed by unescape_text must give back each sample unchanged, including the empty
// text, backslashes, CR LF, a leading blank and UTF-8.
TEST(RecordFile, TextsRoundTrip) {
    for (std::string_view t : {"", "plain", "a\\b", "line\nbreak\r\n", " lead", "日本語\\n"}) {
        std::string back;
        ASSERT_TRUE(unescape_text(escape_text(t), back)) << t;
        EXPECT_EQ(back, t);
        // The escaped form holds no newline, so a text always fits on one record line.
        EXPECT_EQ(escape_text(t).find('\n'), std::string::npos);
    }
}

// Builds a frame hash file: the header line, then one line per hash in the given order, each
// ending in a newline.
std::string hash_file(std::vector<FrameHash> hashes) {
    std::string s = frame_hash_header() + "\n";
    for (const FrameHash& h : hashes) s += frame_hash_line(h) + "\n";
    return s;
}

TEST(FrameHashes, WrittenLinesReadBackAndCompare) {
    const std::uint32_t black[4] = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    const std::uint32_t clear[4] = {0, 0, 0, 0};
    // white differs from black only in the colour bytes of its first pixel.
    const std::uint32_t white[4] = {0xFFFFFFFFu, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    // Alpha is not part of the picture; the size is.
    EXPECT_EQ(picture_hash(black, 2, 2), picture_hash(clear, 2, 2));
    EXPECT_NE(picture_hash(black, 2, 2), picture_hash(white, 2, 2));
    // The same four pixels read as 4x1 instead of 2x2 must give another hash, so the size goes
    // into the hash.
    EXPECT_NE(picture_hash(black, 2, 2), picture_hash(black, 4, 1));

    // The entries are {frame, width, height, hash}; frame 3's hash 7 is a literal, not from
    // picture_hash, because the comparison works on the stored values.
    const std::vector<FrameHash> a = {{1, 2, 2, picture_hash(black, 2, 2)}, {2, 2, 2, picture_hash(white, 2, 2)},
                                      {3, 2, 2, 7}};
    std::vector<FrameHash> back;
    std::string error;
    ASSERT_TRUE(parse_frame_hashes(hash_file(a), back, error)) << error;
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1].hash, a[1].hash);

    // Each b is compared with a: status 0 with "agree" when every frame matches, status 1 with the
    // first difference otherwise.
    struct Case {
        std::vector<FrameHash> b;
        int status;
        const char* report;
    } cases[] = {
        {a, 0, "the 3 frames agree"},
        {{a[0], {2, 2, 2, 1}, a[2]}, 1, "frame 2 differs: "},
        {{a[0], {2, 4, 1, a[1].hash}, a[2]}, 1, "frame 2 differs: "},
        {{a[0], a[1]}, 1, "frame 3 is only in the first file (the other ends after 2 frames)"},
        {{a[0], a[1], a[2], {4, 2, 2, 7}}, 1, "frame 4 is only in the second file"},
        {{a[0], a[2]}, 1, "frame 2 is in only one of the files"},
    };
    for (const Case& c : cases) {
        std::string report;
        // a is passed first, so "the first file" in the reports means a.
        EXPECT_EQ(compare_frame_hashes(a, c.b, report), c.status) << report;
        EXPECT_EQ(report.rfind(c.report, 0), 0u) << report;
    }
}

// Frame hash files that must be refused: wrong header, unknown version, a bad hash field, and a
// frame number that does not go up.
TEST(FrameHashes, DamagedFilesNameTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "an empty file"},
        {"kavrin-record 1\n", "line 1: not a frame hash file"},
        {"kavrin-frame-hashes 9\n", "line 1: frame hashes of version 9, which this engine does not read"},
        {"kavrin-frame-hashes 1\n1 2x2 00000000000000zz\n", "line 2: expected FRAME WIDTHxHEIGHT HASH"},
        {"kavrin-frame-hashes 1\n1 2x 0000000000000001\n", "line 2: expected FRAME WIDTHxHEIGHT HASH"},
        {"kavrin-frame-hashes 1\n1 2x2 01\n", "line 2: expected FRAME WIDTHxHEIGHT HASH"},
        {"kavrin-frame-hashes 1\n2 2x2 0000000000000001\n2 2x2 0000000000000001\n", "line 3: the frames must go up"},
    };
    for (const Case& c : cases) {
        std::vector<FrameHash> out;
        std::string error;
        EXPECT_FALSE(parse_frame_hashes(c.text, out, error)) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave: " << error;
    }
}

}  // namespace
}  // namespace kv::replay
