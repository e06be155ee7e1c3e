// The reading aid on a headless engine: the units that TEXT_FLUSH ends reach a fake
// synthesiser and the (headless, recorded) clipboard as UTF-8, and the repeat key says
// the last one again.
#include "reading/reading_aid.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "command_fixture.h"
#include "core/engine_state.h"
#include "script/tasks.h"
#include "script/text_buffer.h"

namespace kv {
namespace {

using testing::arg_bytes;
using testing::Program;

struct Said {
    std::string text;
    platform::SpeechLanguage language;
};

class FakeSpeech final : public platform::Speech {
public:
    explicit FakeSpeech(std::vector<Said>* said) : said_(said) {}
    bool say(std::string_view utf8, platform::SpeechLanguage language) override {
        said_->push_back({std::string(utf8), language});
        return true;
    }

private:
    std::vector<Said>* said_;
};

constexpr std::uint8_t kTextAppend = 108;
constexpr std::uint8_t kTextFlush = 81;

class ReadingAid : public testing::CommandEngine {
protected:
    void SetUp() override {
        CommandEngine::SetUp();
        clear_text_buffer_now();
        use_catalogue({kTextFlush, kTextAppend});
    }
    void TearDown() override {
        reading::stop_reading_aid();
        CommandEngine::TearDown();
    }
    void start(const char* setting) {
        reading::ReadingAidSettings s;
        std::string error;
        ASSERT_TRUE(reading::parse_reading_aid(setting, s, error)) << error;
        reading::start_reading_aid(s, std::make_unique<FakeSpeech>(&said_));
    }
    // Runs the script: each line is appended and flushed; the flush yields to the next frame.
    void read_lines(std::vector<std::string_view> lines) {
        Program p;
        for (std::string_view line : lines) {
            p.add(kTextAppend, {arg_bytes(0, line)});
            p.add(kTextFlush);
        }
        p.end();
        ASSERT_EQ(run(p, static_cast<int>(lines.size()) + 2), 0) << log_;
    }
    std::optional<std::string> clipboard() { return engine().os->clipboard->get_text(); }

    std::vector<Said> said_;
};

TEST_F(ReadingAid, FlushedUnitsReachTheVoiceAndTheClipboardAsUtf8) {
    start("clipboard,speech");
    // Shift-JIS "こんにちは" with blanks around it, then an English line.
    read_lines({"  \x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd ", "Hello there."});
    ASSERT_EQ(said_.size(), 2u);
    EXPECT_EQ(said_[0].text, "こんにちは");
    EXPECT_EQ(said_[0].language, platform::SpeechLanguage::Japanese);
    EXPECT_EQ(said_[1].text, "Hello there.");
    EXPECT_EQ(said_[1].language, platform::SpeechLanguage::English);
    EXPECT_EQ(clipboard(), "Hello there.");
    // The repeat key (F9 by default) says the last line again and is taken from the scripts.
    EXPECT_TRUE(reading::take_key(reading::kDefaultRepeatKey, true));
    EXPECT_TRUE(reading::take_key(reading::kDefaultRepeatKey, false));
    EXPECT_FALSE(reading::take_key(0x41, true));
    ASSERT_EQ(said_.size(), 3u);
    EXPECT_EQ(said_[2].text, "Hello there.");
}

TEST_F(ReadingAid, EachWayAlone) {
    struct Case {
        const char* setting;
        bool spoken;
        bool copied;
    } cases[] = {{"off", false, false}, {"clipboard", false, true}, {"speech:key=118", true, false}};
    for (const Case& c : cases) {
        said_.clear();
        engine().os->clipboard->set_text("before");
        clear_text_buffer_now();
        start(c.setting);
        text_buffer_append("Line", false);
        text_buffer_end_unit();  // what TEXT_FLUSH does
        EXPECT_EQ(said_.size(), c.spoken ? 1u : 0u) << c.setting;
        EXPECT_EQ(clipboard(), c.copied ? "Line" : "before") << c.setting;
        // The aid takes its key only while it is on.
        EXPECT_EQ(reading::take_key(c.spoken ? 118 : reading::kDefaultRepeatKey, true), c.spoken || c.copied) << c.setting;
        reading::stop_reading_aid();
    }
}

TEST(ReadingAidSetting, BadValuesAreRefused) {
    for (const char* bad : {"", "loud", "clipboard,", "speech:key=0", "speech:key=256", "speech:F9", "off,speech"}) {
        reading::ReadingAidSettings s;
        std::string error;
        EXPECT_FALSE(reading::parse_reading_aid(bad, s, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

}  // namespace
}  // namespace kv
