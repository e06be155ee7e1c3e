// The reading aid's voice through speech-dispatcher's C library (libspeechd): the
// daemon chooses the output module and the voices installed for each language.
#include <libspeechd.h>

#include <cstdlib>

#include "platform/speech.h"

namespace kv::platform {

namespace {

class SpeechDispatcher final : public Speech {
public:
    explicit SpeechDispatcher(SPDConnection* connection) : connection_(connection) {}
    ~SpeechDispatcher() override { spd_close(connection_); }
    SpeechDispatcher(const SpeechDispatcher&) = delete;
    SpeechDispatcher& operator=(const SpeechDispatcher&) = delete;

    bool say(std::string_view utf8, SpeechLanguage language) override {
        const char* code = language == SpeechLanguage::Japanese ? "ja" : "en";
        if (language != language_) {
            spd_set_language(connection_, code);
            language_ = language;
        }
        spd_cancel(connection_);
        const std::string text(utf8);
        return spd_say(connection_, SPD_MESSAGE, text.c_str()) >= 0;
    }

private:
    SPDConnection* connection_;
    SpeechLanguage language_ = SpeechLanguage::English;
};

}  // namespace

std::unique_ptr<Speech> make_speech_dispatcher(std::string& problem) {
    char* error = nullptr;
    SPDConnection* c = spd_open2("kavrin", "reading-aid", nullptr, SPD_MODE_THREADED, nullptr, 1, &error);
    if (c == nullptr) {
        problem = error != nullptr ? error : "speech-dispatcher cannot be reached";
        std::free(error);
        while (!problem.empty() && (problem.back() == '\n' || problem.back() == ' ')) problem.pop_back();
        return nullptr;
    }
    std::free(error);
    spd_set_language(c, "en");
    return std::make_unique<SpeechDispatcher>(c);
}

}  // namespace kv::platform
