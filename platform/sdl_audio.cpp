// The SDL sound output: one device, opened at its preferred rate (48 kHz when the
// output is captured, SDL converting for the device), whose callback runs the mixer.
#include "platform/mixer.h"
#include "platform/platform_impl.h"
#include "platform/sdl_library.h"

namespace kv::platform {

namespace {

class SdlAudio final : public Audio {
public:
    ~SdlAudio() override { close(); }

    // Without a capture path, the device's preferred rate is used if it lies between 8000 and
    // 384000 Hz and SDL may open at another rate; with one, 48000 Hz is requested and SDL may not
    // change it, so it converts for the device.
    bool open(const std::string& capture_path, std::string& problem) override {
        // Reopening first releases any earlier device, mixer, capture and subsystem reference.
        close();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            problem = std::string("no sound device (") + SDL_GetError() + ")";
            return false;
        }
        subsystem_ = true;
        int rate = 48000;
        int changes = 0;
        if (capture_path.empty()) {
            SDL_AudioSpec preferred{};
            char* name = nullptr;
            if (SDL_GetDefaultAudioInfo(&name, &preferred, 0) == 0 && preferred.freq >= 8000 && preferred.freq <= 384000)
                rate = preferred.freq;
            SDL_free(name);
            changes = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE;
        }
        SDL_AudioSpec want{};
        want.freq = rate;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = &SdlAudio::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, changes);
        if (device_ == 0) {
            problem = std::string("the sound device cannot be opened (") + SDL_GetError() + ")";
            close();
            return false;
        }
        // The mixer runs at the rate actually obtained in have, not the one requested.
        mixer_ = std::make_unique<Mixer>(have.freq);
        if (!capture_path.empty()) {
            if (!capture_.open(capture_path, have.freq, problem)) {
                close();
                return false;
            }
            mixer_->set_capture(&capture_);
        }
        // Unpausing comes last because the callback dereferences mixer_ unchecked, so the mixer
        // and capture must already exist.
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    void close() override {
        // The device is closed before the mixer is reset, so no callback can run on a destroyed
        // mixer.
        if (device_ != 0) {
            SDL_CloseAudioDevice(device_);
            device_ = 0;
        }
        mixer_.reset();
        capture_.close();
        // subsystem_ pairs each successful init with exactly one quit, even across repeated close
        // calls.
        if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystem_ = false;
    }

    std::unique_ptr<Voice> create_voice(const PcmFormat& format) override {
        return mixer_ ? mixer_->create_voice(format) : nullptr;
    }
    // Reports 0 while no device is open.
    int output_rate() const override { return mixer_ ? mixer_->rate() : 0; }

private:
    static void callback(void* self, Uint8* stream, int len) {
        auto* audio = static_cast<SdlAudio*>(self);
        // Each stereo 16-bit frame is 4 bytes, so a 4096-byte request asks the mixer for 1024
        // frames.
        audio->mixer_->mix(reinterpret_cast<std::int16_t*>(stream), len / 4);
    }

    SDL_AudioDeviceID device_ = 0;
    bool subsystem_ = false;
    std::unique_ptr<Mixer> mixer_;
    WavCapture capture_;
};

}  // namespace

std::unique_ptr<Audio> make_sdl_audio() { return std::make_unique<SdlAudio>(); }

}  // namespace kv::platform
