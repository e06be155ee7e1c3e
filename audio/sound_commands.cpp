// SOUND_SET, SOUND_DELETE and SOUND_QUERY. The commands never touch an output: they
// change a sound's record under the engine lock and post requests for the sound thread,
// waiting (without the lock) for those that must be done before the script goes on.
#include <algorithm>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "archive/file_service.h"
#include "audio/sound.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "script/commands.h"
#include "script/decode.h"
#include "script/system_values.h"
#include "script/variables.h"

namespace kv::audio {

namespace {

constexpr ErrorCode kErrNoMemory = 100010;
constexpr ErrorCode kErrNotSound = 100030;
constexpr ErrorCode kErrFileForGroup = 101292;
constexpr ErrorCode kErrPositionType = 101140;


// Clamps the 64-bit script value into int32 range, so 5000000000 becomes INT32_MAX instead of
// wrapping when it is posted as a request parameter.
std::int32_t int_arg(int position) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(argument_int(position), INT32_MIN, INT32_MAX));
}

// Resolves the path argument against the current sound folder; false only when the resolved kind
// is Error.
bool resolve(int position, ResolvedPath& out) {
    out = resolve_path(argument_string(position), sound_system().folderPath, false);
    return out.kind != PathKind::Error;
}

// Looks the path up under the sound root, or gives nullptr while no tree exists; every caller
// holds the engine lock, because the sound thread walks the same tree.
NamedNode* find(const ResolvedPath& p) {
    return sound_system().root == nullptr ? nullptr : find_node(sound_system().root, p.path, p.kind);
}

// Suffix test that lowers only the ASCII capitals of `s`, so `tail` must be written in lower case:
// "BGM.OGG" matches ".ogg".
bool ends_with(const std::string& s, std::string_view tail) {
    if (s.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = s[s.size() - tail.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

// Loads the File argument into the sound: false ends the command with failure.
bool load_file_argument(NamedNode* node, bool& ended) {
    namespace pos = arg::SoundSet;
    EngineState& e = engine();
    {
        std::unique_lock lock(e.engineLock);
        if (sound_of(node)->state != SoundState::Idle) {
            post_request(node, Opcode::Release, 0);
            // The lock is dropped before waiting: the sound thread takes it for each pass, so a
            // wait that kept it would never see the sound become Idle.
            lock.unlock();
            wait_until_idle(node);
        }
    }
    const std::string name = argument_string(pos::File);
    FileLocation loc;
    std::string found;
    // Negative: a failure, already handled; positive: the file does not exist and the command ends
    // quietly through `ended`; zero: `found` holds the name to load.
    const int r = resolve_media_name(loc, name, kMediaSound, found);
    if (r < 0) return false;
    if (r > 0) {
        ended = true;  // no such file: nothing happens
        return true;
    }
    // The kind comes from the extension of the found name alone; anything other than .wav or .ogg
    // is reported as not a sound.
    SoundKind kind = SoundKind::None;
    if (ends_with(found, ".wav")) kind = SoundKind::Wav;
    else if (ends_with(found, ".ogg")) kind = SoundKind::Ogg;
    if (kind == SoundKind::None) {
        reportScriptErrorf(kErrNotSound, 1, {"SOUND_SET", name});
        return false;
    }
    if (load_file(loc, found) != kLoadOk) return false;
    // The image goes to the thread through the request; Load then stores the same pointer as the
    // sound's source, and the ring's copy is dropped once the request is done.
    auto image = std::make_shared<const std::vector<std::uint8_t>>(std::move(loc.data));
    std::int64_t sequence = -1;
    {
        std::lock_guard lock(e.engineLock);
        sound_of(node)->kind = kind;
        sequence = post_request(node, Opcode::Load, 0, found, std::move(image));
    }
    if (sequence < 0) return false;
    // Waits for Load so that the settings posted next find a loaded sound; the thread drops Start,
    // Pan, Frequency and the like while a sound is Idle.
    wait_for_request(sequence);
    return true;
}

// Returns 0 on success or when there is nothing to do, -1 after an error. With sound mode 0 or no
// tree, the arguments are decoded and then ignored.
int cmd_sound_set() {
    namespace pos = arg::SoundSet;
    if (decode_arguments(Slot::SoundSet) != 0) return -1;
    EngineState& e = engine();
    if (sound_system().mode == 0 || sound_system().root == nullptr) return 0;
    ResolvedPath path;
    if (!resolve(pos::Path, path)) return -1;
    const bool file_given = argument_given(pos::File);
    NamedNode* node = nullptr;
    {
        std::lock_guard lock(e.engineLock);
        node = find(path);
        if (node == nullptr) {
            // A missing group path is created only without File, and a missing sound path only
            // with File; a new sound path without a file ends the command with nothing done.
            const bool group = path.kind == PathKind::Set;
            if (group && file_given) {
                reportScriptErrorf(kErrFileForGroup, 1, {"SOUND_SET"});
                return -1;
            }
            if (!group && !file_given) return 0;
            node = create_node(sound_system().root, path.path, group, kSoundPriority);
            if (node == nullptr) return -1;
            if (attach_sound(node) == nullptr) {
                reportScriptError(kErrNoMemory, 1);
                return -1;
            }
        }
    }
    if (file_given) {
        bool ended = false;
        if (!load_file_argument(node, ended)) return -1;
        if (ended) return 0;
    }
    // The other arguments in the order the sound thread must see them.
    auto post = [&](Opcode op, std::int32_t param) {
        std::lock_guard lock(e.engineLock);
        return post_request(node, op, param);
    };
    if (argument_given(pos::On)) {
        std::int64_t sequence = 0;
        {
            std::lock_guard lock(e.engineLock);
            SoundObject* s = sound_of(node);
            // Only the low byte is kept (257 becomes 1). Re-posting the current volume makes the
            // thread recompute the output level, and effective_volume treats any on value other
            // than 1 as volume 0.
            s->on = static_cast<std::uint8_t>(argument_int(pos::On) & 0xFF);
            sequence = post_request(node, Opcode::SetVolume, s->volume);
        }
        if (sequence < 0) return -1;
    }
    // Start, loop start and loop end are posted unchanged; the thread checks them against the
    // sound's length.
    static constexpr struct {
        int position;
        Opcode op;
    } kPlain[] = {{pos::Start, Opcode::SetStart}, {pos::LoopStart, Opcode::SetLoopStart}, {pos::LoopEnd, Opcode::SetLoopEnd}};
    for (const auto& a : kPlain)
        if (argument_given(a.position) && post(a.op, int_arg(a.position)) < 0) return -1;
    if (argument_given(pos::PlayCount)) {
        std::int64_t sequence = 0;
        {
            std::lock_guard lock(e.engineLock);
            // The play limit is also written to the record directly, so a query sees it at once;
            // the thread's SetRepeats only sets decoderRepeats, and only when the sound is not
            // Idle.
            sound_of(node)->playLimit = int_arg(pos::PlayCount);
            sequence = post_request(node, Opcode::SetRepeats, int_arg(pos::PlayCount));
        }
        if (sequence < 0) return -1;
    }
    if (argument_given(pos::Pan) && post(Opcode::SetPan, int_arg(pos::Pan)) < 0) return -1;
    if (argument_given(pos::Frequency) && post(Opcode::SetFrequency, int_arg(pos::Frequency)) < 0) return -1;
    if (argument_given(pos::Noop) && post(Opcode::Noop, int_arg(pos::Noop)) < 0) return -1;
    if (argument_given(pos::Volume)) {
        // With Play also given, the volume becomes the ramp target, and Play fades the sound
        // towards it; without Play the level changes at once.
        const Opcode op = argument_given(pos::Play) ? Opcode::SetTargetVolume : Opcode::SetVolume;
        if (post(op, int_arg(pos::Volume)) < 0) return -1;
    }
    // With no fade, the ramp slope is the whole distance per millisecond, so the target is reached
    // on the next pass.
    const std::int32_t fade = argument_given(pos::Fade) ? int_arg(pos::Fade) : 0;
    if (argument_given(pos::Play)) {
        // Play 1 starts the sound and waits until the thread has executed the request; any other
        // value fades out over `fade` ms without waiting.
        if (argument_int(pos::Play) == 1) {
            const std::int64_t sequence = post(Opcode::Play, fade);
            if (sequence < 0) return -1;
            wait_for_request(sequence);
        } else if (post(Opcode::FadeStop, fade) < 0) {
            return -1;
        }
    }
    if (argument_given(pos::Pause)) {
        // Any value but 1 resumes. The wait makes the pause take effect before the script goes on.
        const std::int64_t sequence = post(Opcode::Pause, argument_int(pos::Pause) == 1 ? 1 : 0);
        if (sequence < 0) return -1;
        wait_for_request(sequence);
    }
    return 0;
}

// Releases every sound below `node` (depth first) and then the node itself.
void release_below(NamedNode* node) {
    // Children are released before their parent, and each release is followed by a wait without
    // the lock until that node is Idle, so no sound under the node still holds an output when it
    // is freed.
    for (NamedNode* c = node->firstChild; c != nullptr; c = c->next) release_below(c);
    {
        std::lock_guard lock(engine().engineLock);
        post_request(node, Opcode::Release, 0);
    }
    wait_until_idle(node);
}

// A path that does not exist, or a missing tree, makes the command do nothing.
int cmd_sound_delete() {
    namespace pos = arg::SoundDelete;
    if (decode_arguments(Slot::SoundDelete) != 0) return -1;
    if (sound_system().root == nullptr) return 0;
    ResolvedPath path;
    if (!resolve(pos::Path, path)) return -1;
    NamedNode* node = nullptr;
    {
        std::lock_guard lock(engine().engineLock);
        node = find(path);
    }
    if (node == nullptr) return 0;
    release_below(node);
    std::lock_guard lock(engine().engineLock);
    // The current folder stays; deleting it empties it.
    if (node == sound_system().folder) {
        while (node->firstChild != nullptr) free_sound_node(node->firstChild);
    } else {
        free_sound_node(node);
    }
    return 0;
}

// The level of one channel at the last play cursor, from what the refills wrote.
std::int64_t level(const SoundObject& s, bool right) {
    // Reads the copy `heard` at lastCursor. It gives -1 without an output, for a format that is
    // not 8- or 16-bit mono or stereo, or when the frame lies beyond the copy. 8-bit samples are
    // unsigned around 128, so 0 gives 128 and 255 gives 127; 16-bit samples are little-endian
    // signed, so -32768 gives 32768. A mono sound answers the same for both sides.
    const WaveFormat& f = s.format;
    if (!s.output || (f.channels != 1 && f.channels != 2) || (f.bitsPerSample != 8 && f.bitsPerSample != 16)) return -1;
    const std::size_t at = s.lastCursor;
    if (at + f.blockAlign > s.heard.size()) return -1;
    const std::uint8_t* p = s.heard.data() + at;
    const int channel = right && f.channels == 2 ? 1 : 0;
    if (f.bitsPerSample == 8) return std::abs(static_cast<int>(p[channel]) - 128);
    const auto v = static_cast<std::int16_t>(p[channel * 2] | (p[channel * 2 + 1] << 8));
    return std::abs(static_cast<int>(v));
}

using Answer = std::variant<std::monostate, std::int64_t, std::string>;

// The answer at one position (monostate: clear the variable).
Answer answer_at(int position, const SoundObject& s) {
    namespace pos = arg::SoundQuery;
    switch (position) {
        case pos::Loaded: return std::int64_t{s.kind != SoundKind::None ? 1 : 0};
        case pos::On: return std::int64_t{s.on};
        case pos::Playing:
            // Ramping in and fading out both count as playing.
            return std::int64_t{s.state == SoundState::Ramping || s.state == SoundState::Playing ||
                                        s.state == SoundState::FadingOut
                                    ? 1
                                    : 0};
        case pos::Paused: return std::int64_t{s.paused};
        case pos::Volume: return std::int64_t{s.volume};
        case pos::Pan: return std::int64_t{s.pan};
        case pos::Frequency: return std::int64_t{s.frequency};
        case pos::File: return s.file;
        case pos::Kind: return static_cast<std::int64_t>(s.kind);
        case pos::Start: return std::int64_t{s.startMs};
        case pos::LoopStart: return std::int64_t{s.loopStartMs};
        case pos::LoopEnd: return std::int64_t{s.loopEndMs};
        case pos::PlayCount: return std::int64_t{s.playLimit};
        case pos::PlaysDone: return std::int64_t{s.playsDone};
        case pos::Position:
            // Milliseconds from bytes: 88200 played bytes at 44100 bytes per second give 2000.
            // While no format is known (0 bytes per second) the variable is cleared instead.
            if (s.bytesPerSecond == 0) return std::monostate{};
            return s.playedBytes * 1000 / s.bytesPerSecond;
        case pos::Length: return s.totalMs;
        case pos::Channels: return std::int64_t{s.format.channels};
        case pos::Bits: return std::int64_t{s.format.bitsPerSample};
        case pos::SampleRate: return std::int64_t{s.format.samplesPerSecond};
        case pos::LevelLeft: return level(s, false);
        case pos::LevelRight: return level(s, true);
        case pos::DecodeStatus: return std::int64_t{s.decodeStatus};
        default: return std::monostate{};
    }
}

// Without a Result variable, nothing is answered.
int cmd_sound_query() {
    namespace pos = arg::SoundQuery;
    if (decode_arguments(Slot::SoundQuery) != 0) return -1;
    if (!argument_given(pos::Result)) return 0;
    const VariableTarget d = argument_target(pos::Result);
    ResolvedPath path;
    if (!resolve(pos::Path, path)) return -1;
    // The answers are taken under the lock and stored after it (storing may report).
    std::vector<std::pair<int, Answer>> answers;
    bool found = false;
    {
        std::lock_guard lock(engine().engineLock);
        const NamedNode* node = find(path);
        if (const SoundObject* s = sound_of(node)) {
            found = true;
            // Of the positions from Loaded to Frequency, only the first one given is answered,
            // because the loop stops once `answers` holds one. Only when none of them is given are
            // the later positions answered in kOrder, each stored into the same Result in turn, so
            // the last one given is what remains.
            for (int p = pos::Loaded; p <= pos::Frequency && answers.empty(); ++p)
                if (argument_given(p)) answers.emplace_back(p, answer_at(p, *s));
            if (answers.empty()) {
                static constexpr int kOrder[] = {pos::Kind,      pos::File,       pos::Start,    pos::LoopStart,
                                                 pos::LoopEnd,   pos::PlayCount,  pos::PlaysDone, pos::Position,
                                                 pos::Length,    pos::Channels,   pos::Bits,     pos::SampleRate,
                                                 pos::LevelLeft, pos::LevelRight, pos::DecodeStatus};
                for (int p : kOrder)
                    if (argument_given(p)) answers.emplace_back(p, answer_at(p, *s));
            }
        }
    }
    // An unknown path, or a node without a record, stores zero.
    if (!found) return store_result_zero(d.id, d.element) ? 0 : -1;
    for (const auto& [p, a] : answers) {
        bool ok = true;
        if (const auto* n = std::get_if<std::int64_t>(&a)) {
            ok = store_result_number(d.id, d.element, *n);
        } else if (const auto* t = std::get_if<std::string>(&a)) {
            ok = store_result_text(d.id, d.element, t->data(), static_cast<std::uint32_t>(t->size()));
        } else {
            // A cleared answer: Position with no known rate is an error unless the variable holds
            // an integer or a real; any other cleared answer stores zero.
            const std::uint8_t type = result_type(d.id, d.element);
            if (p == pos::Position && type != kTypeInteger && type != kTypeReal) {
                reportScriptError(kErrPositionType, 1);
                return -1;
            }
            ok = store_result_zero(d.id, d.element);
        }
        if (!ok) return -1;
    }
    return 0;
}

}  // namespace

void add_sound_commands() {
    static const CommandBinding kSoundCommands[] = {
        {Slot::SoundSet, cmd_sound_set}, {Slot::SoundDelete, cmd_sound_delete}, {Slot::SoundQuery, cmd_sound_query}};
    add_command_bindings(kSoundCommands, static_cast<int>(std::size(kSoundCommands)));
}

}  // namespace kv::audio
