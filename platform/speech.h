#pragma once
// A speech synthesiser, for the reading aid: our own small interface, so that the engine
// can speak through speech-dispatcher (speech_dispatcher.cpp) and tests through a fake.
#include <memory>
#include <string>
#include <string_view>

namespace kv::platform {

enum class SpeechLanguage : unsigned char { English, Japanese };

class Speech {
public:
    virtual ~Speech() = default;
    // Speaks `utf8` in a voice of `language` (where one is installed), cutting off
    // what is still being spoken. False when the synthesiser refused the text.
    virtual bool say(std::string_view utf8, SpeechLanguage language) = 0;
};

// Connects to speech-dispatcher (starting it when it is installed and not running);
// nullptr with `problem` when that fails.
std::unique_ptr<Speech> make_speech_dispatcher(std::string& problem);

}  // namespace kv::platform
