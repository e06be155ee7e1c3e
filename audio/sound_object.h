#pragma once
// The records of the sound engine: one SoundObject per node of the sound tree, the
// request ring the commands post into, and the subsystem's global state. Everything
// here is guarded by the engine lock (EngineState::engineLock); the sound thread holds
// it for a whole pass.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/node_tree.h"
#include "platform/platform.h"

namespace kv::audio {

enum class SoundKind : std::uint8_t { None = 0, Ogg = 1, Wav = 2 };
enum class SoundState : std::uint8_t { Idle = 0, Loaded = 1, Ramping = 2, Playing = 3, FadingOut = 4 };

// How the source reached its PCM.
enum DecodeStatus : std::uint8_t { kWavInPlace = 0, kOggStream = 1, kWavConverted = 2 };

// The ordering key of the keep-alive sound "ROOT"; its source is a built-in silent WAV.
constexpr std::int64_t kKeepAlivePriority = 999999999;
// Nodes the commands create.
constexpr std::int64_t kSoundPriority = 1;

struct WaveFormat {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSecond = 0;
    std::uint32_t avgBytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
};

struct SoundObject {
    std::string file;  // resolved path of the loaded file; empty = none
    SoundKind kind = SoundKind::None;
    std::uint8_t on = 1;
    std::uint8_t decodeStatus = 0;
    SoundState state = SoundState::Idle;
    std::uint8_t paused = 0;
    std::int32_t playLimit = 0;
    std::int32_t playsDone = 0;
    std::int32_t decoderRepeats = 0;
    std::int64_t playedBytes = 0;
    std::int64_t totalMs = 0;
    std::int32_t startMs = 0;
    std::int32_t loopStartMs = 0;
    std::uint32_t pauseStamp = 0;
    std::int32_t loopEndMs = 0;
    std::int32_t wrapStartMs = 0, wrapEndMs = 0;
    std::int32_t pan = 256;
    std::int32_t frequency = 256;
    std::int32_t volume = 256;
    std::int32_t rampFrom = 0;
    std::int32_t target = 256;
    std::int32_t base = 256;
    std::int32_t fadeMs = 0;
    std::int32_t slope = 0;
    std::uint32_t rampStart = 0;
    std::uint32_t reachedStamp = 0;
    // The file as loaded (kept while the sound keeps its file, so that a stopped sound can
    // start again without the file service) and the image the decoder works on: the same
    // bytes, or the PCM a WAV was converted to.
    std::shared_ptr<const std::vector<std::uint8_t>> source;
    std::shared_ptr<const std::vector<std::uint8_t>> fileImage;
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint8_t> carry;
    bool hasScratch = false, hasCarry = false;
    std::uint32_t writeOffset = 0;
    std::uint32_t lastCursor = 0;
    std::int64_t decodedBytes = 0;
    std::uint8_t nextHalf = 0;
    std::int64_t decoderPos = 0;
    std::int32_t carryBytes = 0;
    std::int64_t silenceBytes = 0;
    std::int64_t bytesPerSecond = 0;
    std::unique_ptr<platform::Voice> output;
    std::int64_t readPos = 0;
    std::uint32_t pcmOffset = 0;  // WAV sample data: offset into fileImage and size in bytes
    std::uint32_t pcmSize = 0;
    std::uint32_t bufferBytes = 0;
    WaveFormat format;
    // The Ogg decoder of the last refill, kept while it stands where the next refill begins
    // (opening one for every half costs more than decoding the half).
    std::shared_ptr<void> oggDecoder;
    // What the last refills wrote into the output, for the level query.
    std::vector<std::uint8_t> heard;
};

SoundObject* sound_of(const NamedNode* node);

enum class Opcode : std::uint8_t {
    Load = 1,
    Play = 2,
    Pause = 3,
    FadeStop = 4,
    SetVolume = 5,
    SetTargetVolume = 6,
    SetRepeats = 7,
    SetLoopEnd = 8,
    SetStart = 9,
    SetLoopStart = 10,
    SetPan = 11,
    SetFrequency = 12,
    Noop = 13,
    Release = 14,
};

constexpr int kRingSize = 1024;

struct SoundRequest {
    NamedNode* target = nullptr;
    Opcode op = Opcode::Noop;
    std::string text;  // LOAD: the resolved path
    std::shared_ptr<const std::vector<std::uint8_t>> image;  // LOAD: the file's bytes
    std::int32_t param = 0;
    std::int32_t done = 0;
};

// The answers of a request handler besides negative error numbers.
constexpr int kDone = 0;
constexpr int kRetry = 1;

struct SoundSystem {
    NamedNode* root = nullptr;
    NamedNode* folder = nullptr;  // "S0"
    std::string folderPath = "S0";
    std::unique_ptr<platform::Audio> ownedAudio;  // tests may provide their own
    platform::Audio* audio = nullptr;             // the open output; nullptr when sound is off
    std::vector<SoundRequest> ring;
    int readIndex = 0;
    int writeIndex = 0;
    std::uint64_t posted = 0;    // requests posted so far
    std::uint64_t executed = 0;  // requests the thread has finished
    bool globalPause = false;
    bool halt = false;
    std::string capturePath;
    std::string failedFile;       // the file of the sound whose step failed on the thread (engine name)
    std::uint8_t mode = 1;        // the title's sound setting as it runs: 0 when no output opened
    std::int8_t threadState = -1; // -1 not started, 0 running, 1 finished
};

SoundSystem& sound_system();

}  // namespace kv::audio
