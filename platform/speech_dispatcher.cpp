// The reading aid's voice through speech-dispatcher's C library (libspeechd): the
// daemon chooses the output module and the voices installed for each language. The
// library is opened when the aid first asks for a voice (library_table.h): a start without
// the aid never loads it nor GLib, which it brings.
#include <libspeechd.h>

#include <cstdlib>

#include "platform/library_table.h"
#include "platform/speech.h"

namespace kv::platform {

namespace {

#define KV_SPEECHD_FUNCTIONS(X) X(spd_open2) X(spd_close) X(spd_set_language) X(spd_cancel) X(spd_say)

KV_LIBRARY_DEFINE(KV_SPEECHD_FUNCTIONS)

bool open_speechd(std::string& problem) {
    KV_OPEN_LIBRARY_ONCE("libspeechd.so.2", "speech-dispatcher's library", KV_SPEECHD_FUNCTIONS, problem);
}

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
    if (!open_speechd(problem)) return nullptr;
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
