/*
 * Runs the sound tree on a thread of its own. Commands post requests into a fixed ring under the
 * engine lock. Each pass of the thread holds that lock while it does four things: it follows
 * window focus for a global pause, executes the waiting requests in order, steps the volume ramps,
 * and advances play positions and refills the output halves. Sound records hang on tree nodes, and
 * a group's volume, on switch and pause reach every sound below it. With a real clock, passes run
 * every 3 or 20 ms; with a virtual clock, only when a caller asks for one through the Pacer
 * counters.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "audio/decoder.h"
#include "audio/laws.h"
#include "audio/sound.h"
#include "base/sjis.h"
#include "core/engine_state.h"
#include "core/engine_windows.h"
#include "core/errors.h"
#include "core/title_config.h"
#include "script/runtime.h"
#include "script/system_values.h"

namespace kv::audio {

namespace {

constexpr ErrorCode kErrRingOverrun = 110200;

// Thread errors are negative and are shown as their absolute value, so -310 appears as 310.
constexpr int kErrNoOutputAtStart = -1;
constexpr int kErrStartFromIdle = -110;
constexpr int kErrStartFromLoaded = -120;
constexpr int kErrTrackNoOutput = -310;
constexpr int kErrTrackCursor = -320;
constexpr int kErrRefillNoOutput = -330;
constexpr int kErrRefillCursor = -340;
constexpr int kErrPauseNoOutput = -410;
constexpr int kErrPauseCursor = -420;
constexpr int kErrResumeNoOutput = -430;
constexpr int kErrResumeStart = -440;

// The keep-alive sound plays at 2 of 256; a Ramping sound whose ramp start is still ahead of the
// clock is also held at this level.
constexpr std::int32_t kKeepAliveVolume = 2;
constexpr int kBusyPollMs = 3;   // while requests wait
constexpr int kIdlePollMs = 20;

SoundSystem g_sound;

// When the sound thread runs a pass: on its own rhythm with a real clock; with a virtual
// clock only when the clock has advanced or a command waits for its request.
struct Pacer {
    std::mutex mutex;
    std::condition_variable cv;
    // `requested` counts the passes that waiters have asked for, and `completed` is the highest of
    // those counts that a finished pass has served. `finished` is true while no thread runs, so
    // waits return at once.
    std::uint64_t requested = 0;
    std::uint64_t completed = 0;
    bool stop = false;
    bool finished = true;
    bool virtualClock = false;
};
Pacer g_pacer;
std::thread g_thread;

std::uint32_t now_ms() { return os().clock->now_ms(); }
// A stamp that is never 0 (0 means "none").
std::uint32_t stamp() { return std::max<std::uint32_t>(now_ms(), 1); }

// Installed by attach_sound as the node's freePayload, so freeing a node deletes its record.
void free_payload(NamedNode* node) {
    delete static_cast<SoundObject*>(node->payload);
    node->payload = nullptr;
}

bool is_group(const NamedNode* n) { return n->isSet != 0; }
bool is_root(const NamedNode* n) { return n->parent == nullptr; }

// E(node): the node's volume (0 when its on switch is off) scaled by its ancestors'.
std::int64_t effective_volume(const NamedNode* node) {
    // The root counts as 256, and so does a node without a record. For example, a sound at 128
    // under a group at 128 under S0 at 256: S0 gives (256*256)>>8 = 256, the group (128*256)>>8 =
    // 128, and the sound (128*128)>>8 = 64.
    if (node == nullptr || is_root(node)) return 256;
    const SoundObject* s = sound_of(node);
    const std::int64_t own = s == nullptr ? 256 : (s->on == 1 ? s->volume : 0);
    return (own * effective_volume(node->parent)) >> 8;
}

template <typename Fn>
void for_each_below(NamedNode* node, Fn&& fn) {
    for (NamedNode* c = node->firstChild; c != nullptr; c = c->next) {
        fn(c);
        for_each_below(c, fn);
    }
}

// Walks the whole tree depth first; stops at the first negative answer.
template <typename Fn>
int walk(NamedNode* node, Fn&& fn) {
    if (int r = fn(node); r < 0) return r;
    for (NamedNode* c = node->firstChild; c != nullptr; c = c->next)
        if (int r = walk(c, fn); r < 0) return r;
    return 0;
}

void set_output_volume(SoundObject& s, std::int64_t v) {
    if (s.output) s.output->set_attenuation(volume_attenuation(v));
}

// Applies volume v: a sound plays at v scaled by its ancestors; a group passes its new
// effective volume on to every node below it.
void apply_volume(NamedNode* node, std::int64_t v) {
    // For a group, `v` is not used: the group's own volume is already in its record, so each sound
    // below is recomputed from its whole chain. For a sound, `v` stands in for its own volume,
    // which lets a ramp apply levels before s.volume is updated.
    if (is_group(node)) {
        for_each_below(node, [](NamedNode* d) {
            if (SoundObject* s = sound_of(d); s != nullptr && !is_group(d)) set_output_volume(*s, effective_volume(d));
        });
        return;
    }
    if (SoundObject* s = sound_of(node)) set_output_volume(*s, (v * effective_volume(node->parent)) >> 8);
}

void apply_pan(SoundObject& s) {
    if (s.output) s.output->set_pan(pan_value(s.pan));
}
void apply_frequency(SoundObject& s) {
    if (s.output) s.output->set_frequency(frequency_hz(s.frequency, s.format.samplesPerSecond));
}

// Frees the output and the file image; the next start begins at the beginning.
void release_sound(SoundObject& s) {
    // The loop end and the other settings stay; only start and loop start go back to 0. The
    // callers set the state.
    release_output(s);
    s.fileImage.reset();
    s.startMs = 0;
    s.loopStartMs = 0;
}

// A sound counts as paused while a pause flag above it (or its own, or the global one)
// is set, and while it holds a pause stamp: a sound whose resume was refused (a group
// switched off) has no output until it resumes.
bool counts_as_paused(const NamedNode* node) {
    if (g_sound.globalPause) return true;
    if (const SoundObject* s = sound_of(node); s != nullptr && s->pauseStamp != 0) return true;
    for (const NamedNode* n = node; n != nullptr; n = n->parent)
        if (const SoundObject* s = sound_of(n); s != nullptr && s->paused != 0) return true;
    return false;
}

bool sounding(const SoundObject& s) {
    return s.state == SoundState::Ramping || s.state == SoundState::Playing || s.state == SoundState::FadingOut;
}

std::int64_t cursor_delta(const SoundObject& s, std::uint32_t cursor) {
    // Bytes played since lastCursor in the circular output of bufferBytes. With a 88200-byte
    // buffer, a last cursor of 80000 and a new cursor of 1000 give 1000 - 80000 + 88200 = 9200.
    std::int64_t d = static_cast<std::int64_t>(cursor) - s.lastCursor;
    if (cursor < s.lastCursor) d += s.bufferBytes;
    return d;
}

// ---- starting ----------------------------------------------------------------------------

int start_steps(SoundObject& s, std::int32_t fade, int start_error) {
    // Shared by Play from Idle and Play from Loaded; start_error tells their play failures apart.
    // It seeks to startMs, fills the first half, starts the output muted and ramps from 0 to the
    // target.
    s.lastCursor = 0;
    s.carryBytes = 0;
    s.silenceBytes = 0;
    s.reachedStamp = 0;
    s.rampStart = now_ms();
    std::int64_t position = s.startMs;
    if (position >= s.loopEndMs) position = 0;
    if (int r = seek_source(s, position); r < 0) return r;
    // Positions count from what the seek decoded, not from zero.
    s.playedBytes = s.decodedBytes;
    s.nextHalf = 1;
    s.writeOffset = 0;
    if (int r = fill_half(s); r < 0) return r;
    // The output starts silent; ramp_step raises it on later passes.
    set_output_volume(s, 0);
    apply_pan(s);
    if (!s.output) return kErrNoOutputAtStart;
    if (!s.output->play_looping()) return start_error;
    s.rampFrom = 0;
    // The slope is volume per millisecond times 1024. Target 256 over 1000 ms gives 262, so after
    // 500 ms the level is 500*262/1024 = 127.
    s.slope = fade > 0 ? static_cast<std::int32_t>(static_cast<std::int64_t>(s.target) * 1024 / fade) : s.target * 1024;
    s.state = SoundState::Ramping;
    return kDone;
}

int handle_play(NamedNode* node, SoundObject& s, std::int32_t fade) {
    fade = std::max(fade, 0);
    s.fadeMs = fade;
    auto slope_to = [&](std::int64_t delta) {
        return static_cast<std::int32_t>(fade > 0 ? delta * 1024 / fade : delta * 1024);
    };
    switch (s.state) {
        case SoundState::Idle:
            // Without a file (never loaded, or released), Play does nothing.
            if (s.file.empty()) return kDone;
            s.nextHalf = 1;
            s.startMs = 0;
            s.playedBytes = 0;
            if (int r = open_source(node, s, g_sound.audio); r < 0) return r;
            return start_steps(s, fade, kErrStartFromIdle);
        case SoundState::Loaded:
            return start_steps(s, fade, kErrStartFromLoaded);
        case SoundState::Ramping:
        case SoundState::Playing:
            s.rampStart = now_ms();
            s.reachedStamp = 0;
            s.rampFrom = s.volume;
            // While Ramping, the distance is measured from base, the level before the last
            // SetTargetVolume, and otherwise from the current volume; the new ramp itself starts
            // at the current volume.
            s.slope = slope_to(static_cast<std::int64_t>(s.target) - (s.state == SoundState::Ramping ? s.base : s.volume));
            s.state = SoundState::Ramping;
            return kDone;
        case SoundState::FadingOut:
            // A fading sound is released and made Idle, and kRetry leaves this Play in the ring;
            // the next pass runs it again through the Idle case, which reopens the file.
            std::swap(s.rampFrom, s.target);
            set_output_volume(s, 0);
            release_sound(s);
            s.state = SoundState::Idle;
            return kRetry;
    }
    return kDone;
}

int handle_fade_stop(SoundObject& s, std::int32_t ms) {
    // Only a sounding sound fades. From 200 over 400 ms the slope is -200*1024/400 = -512, half a
    // step per ms; ramp_step makes the sound Idle when it reaches 0.
    if (!sounding(s)) return kDone;
    ms = std::max(ms, 0);
    const std::int64_t from = s.state == SoundState::Ramping ? s.base : s.volume;
    s.rampFrom = s.volume;
    s.target = 0;
    s.slope = static_cast<std::int32_t>(ms > 0 ? -from * 1024 / ms : -from * 1024);
    s.fadeMs = ms;
    s.rampStart = now_ms();
    s.reachedStamp = 0;
    s.state = SoundState::FadingOut;
    return kDone;
}

// ---- pause and resume ------------------------------------------------------------------------

int pause_one(SoundObject& s) {
    // Records how far the output had played, then frees the output entirely. The pause stamp,
    // which is never 0, marks the sound paused until resume_one rebuilds it. A sound that is
    // already paused or not sounding is left alone.
    if (!sounding(s) || s.pauseStamp != 0) return 0;
    if (!s.output) return kErrPauseNoOutput;
    std::uint32_t play = 0, write = 0;
    if (!s.output->cursors(play, write)) return kErrPauseCursor;
    s.playedBytes += cursor_delta(s, play);
    s.lastCursor = play;
    release_output(s);
    s.pauseStamp = stamp();
    return 0;
}

bool may_resume(const NamedNode* node) {
    // Every node from the sound up to just below the root must be switched on (1) and not paused,
    // and the global pause must be off.
    for (const NamedNode* n = node; n != nullptr && !is_root(n); n = n->parent) {
        const SoundObject* s = sound_of(n);
        if (s == nullptr) continue;
        if (s->on != 1 || s->paused != 0) return false;
    }
    return !g_sound.globalPause;
}

int resume_one(NamedNode* node, SoundObject& s) {
    if (!may_resume(node) || !sounding(s) || s.pauseStamp == 0) return 0;
    // Rebuilds the output from the file image. The played bytes become milliseconds (132300 bytes
    // at 44100 per second give 3000), then the source is reopened, sought there and refilled from
    // the first half; the loop end is kept across the reopen, and a position at or past it
    // restarts at 0.
    std::int64_t r = s.bytesPerSecond > 0 ? s.playedBytes * 1000 / s.bytesPerSecond : 0;
    s.nextHalf = 1;
    s.playedBytes = 0;
    s.lastCursor = 0;
    s.carryBytes = 0;
    s.silenceBytes = 0;
    const std::int32_t loop_end = s.loopEndMs;
    if (int rc = reopen_source(s, g_sound.audio); rc < 0) return rc;
    s.loopEndMs = loop_end;
    if (r >= s.loopEndMs) r = 0;
    if (int rc = seek_source(s, r); rc < 0) return rc;
    s.playedBytes = s.decodedBytes;
    s.writeOffset = 0;
    if (int rc = fill_half(s); rc < 0) return rc;
    apply_volume(node, s.target);
    apply_pan(s);
    apply_frequency(s);
    if (!s.output) return kErrResumeNoOutput;
    if (!s.output->play_looping()) return kErrResumeStart;
    s.pauseStamp = 0;
    return 0;
}

int pause_tree(NamedNode* node, bool pause) {
    // Groups are only walked through. The walk stops at the first error.
    return walk(node, [pause](NamedNode* n) {
        SoundObject* s = sound_of(n);
        if (s == nullptr || is_group(n)) return 0;
        return pause ? pause_one(*s) : resume_one(n, *s);
    });
}

// ---- requests ----------------------------------------------------------------------------------

int handle_request(SoundRequest& q) {
    // Returns kDone to consume the request, kRetry to leave it for the next pass, or a negative
    // error. A node without a record consumes the request with nothing done.
    NamedNode* node = q.target;
    SoundObject* sp = sound_of(node);
    if (sp == nullptr) return kDone;
    SoundObject& s = *sp;
    const bool idle = s.state == SoundState::Idle;
    switch (q.op) {
        case Opcode::Load:
            // Loading over a sound in use releases it first and retries, so every load starts from
            // Idle; pan and frequency go back to the centre, 256.
            if (!idle) {
                set_output_volume(s, 0);
                release_sound(s);
                s.state = SoundState::Idle;
                return kRetry;
            }
            s.file = q.text;
            s.source = q.image;
            s.decoderRepeats = 0;
            s.nextHalf = 1;
            s.pan = 256;
            s.frequency = 256;
            s.startMs = s.loopStartMs = s.loopEndMs = 0;
            s.playedBytes = 0;
            s.wrapStartMs = s.wrapEndMs = 0;
            if (int r = open_source(node, s, g_sound.audio); r < 0) return r;
            s.state = SoundState::Loaded;
            return kDone;
        case Opcode::Play: return handle_play(node, s, q.param);
        case Opcode::Pause:
            s.paused = static_cast<std::uint8_t>(q.param == 1 ? 1 : 0);
            return pause_tree(node, q.param == 1);
        case Opcode::FadeStop: return handle_fade_stop(s, q.param);
        case Opcode::SetVolume:
            // Sets the level, the ramp base and the target together; on a group, apply_volume
            // rescales every sound below it.
            s.volume = s.base = s.target = q.param;
            apply_volume(node, q.param);
            return kDone;
        case Opcode::SetTargetVolume:
            // Only moves the target, keeping the old target as base; a Play that follows ramps
            // towards it.
            s.base = s.target;
            s.target = q.param;
            return kDone;
        case Opcode::SetRepeats:
            // This setting and those down to SetFrequency need a sound that is not Idle; while
            // Idle they are dropped.
            if (!idle) s.decoderRepeats = q.param;
            return kDone;
        case Opcode::SetLoopEnd:
            // The loop end is capped at the length, so with totalMs 5000 a value of 9000 becomes
            // 5000; start and loop start beyond the length fall back to 0.
            if (!idle) s.loopEndMs = q.param >= s.totalMs ? static_cast<std::int32_t>(std::min<std::int64_t>(s.totalMs, INT32_MAX)) : q.param;
            return kDone;
        case Opcode::SetStart:
            if (!idle) s.startMs = q.param < s.totalMs ? q.param : 0;
            return kDone;
        case Opcode::SetLoopStart:
            if (!idle) s.loopStartMs = q.param < s.totalMs ? q.param : 0;
            return kDone;
        case Opcode::SetPan:
            if (!idle) {
                s.pan = q.param;
                apply_pan(s);
            }
            return kDone;
        case Opcode::SetFrequency:
            if (!idle) {
                s.frequency = q.param;
                apply_frequency(s);
            }
            return kDone;
        case Opcode::Noop: return kDone;
        case Opcode::Release:
            if (!idle) {
                // Clearing the file makes a later Play without a Load do nothing.
                s.file.clear();
                s.source.reset();
                set_output_volume(s, 0);
                release_sound(s);
                s.state = SoundState::Idle;
            }
            return kDone;
    }
    return kDone;
}

int execute_requests() {
    // Runs the requests in ring order. A kRetry ends this pass's execution with the request still
    // at readIndex, so the requests behind it wait. A failure also keeps it, and records the file
    // to name in the message: the Load's own text, or else the sound's file.
    while (g_sound.readIndex != g_sound.writeIndex) {
        SoundRequest& q = g_sound.ring[static_cast<std::size_t>(g_sound.readIndex)];
        const int r = q.target == nullptr ? kDone : handle_request(q);
        if (r == kRetry) return 0;
        if (r < 0) {
            const SoundObject* s = q.target == nullptr ? nullptr : sound_of(q.target);
            g_sound.failedFile = q.op == Opcode::Load ? q.text : s != nullptr ? s->file : std::string();
            return r;
        }
        q.done = 1;
        // A done request drops its image and text at once, so the ring keeps no copy of the file.
        q.image.reset();
        q.text.clear();
        g_sound.readIndex = (g_sound.readIndex + 1) % kRingSize;
        // Requests are numbered from `posted`, so request n is done once `executed` exceeds n.
        ++g_sound.executed;
    }
    return 0;
}

// ---- the per-sound steps -------------------------------------------------------------------------

void ramp_step(NamedNode* node, SoundObject& s) {
    // While the sound counts as paused and holds a stamp, rampStart moves forward by the time
    // since the stamp, and the stamp is renewed; the ramp therefore resumes at the level where it
    // stopped.
    if (s.state != SoundState::Ramping && s.state != SoundState::FadingOut) return;
    const std::uint32_t now = now_ms();
    bool reached = false;
    if (counts_as_paused(node)) {
        if (s.pauseStamp != 0) {
            s.rampStart += now - s.pauseStamp;
            s.pauseStamp = std::max<std::uint32_t>(now, 1);
        }
    } else {
        const auto elapsed = static_cast<std::int32_t>(now - s.rampStart);
        if (s.state == SoundState::Ramping && elapsed < 0) {
            apply_volume(node, kKeepAliveVolume);
        } else {
            std::int64_t v = s.rampFrom + static_cast<std::int64_t>(elapsed) * s.slope / 1024;
            // The level stops at the target, whichever way the slope runs.
            if ((s.slope >= 0 && v >= s.target) || (s.slope < 0 && v <= s.target)) {
                v = s.target;
                s.reachedStamp = stamp();
                reached = true;
            }
            apply_volume(node, v);
            s.volume = static_cast<std::int32_t>(v);
        }
    }
    if (!reached) return;
    s.reachedStamp = 0;
    // A finished ramp-in becomes Playing; a finished fade-out releases the sound and resets its
    // volumes to 256 for the next start.
    if (s.state == SoundState::Ramping) {
        s.state = SoundState::Playing;
    } else {
        s.volume = 256;
        s.rampFrom = 0;
        s.target = 256;
        s.base = 256;
        release_sound(s);
        s.state = SoundState::Idle;
    }
}

int track_position(NamedNode* node, SoundObject& s) {
    // Adds the bytes played since the last cursor and compares the position in ms with the loop
    // end, or with wrapEndMs when that is set. Past it, one play is counted. At the limit the
    // sound is released; otherwise the position jumps to the loop start, so 1000 ms at 176400
    // bytes per second gives 176400. A limit of 0 never equals playsDone + 1, so such a sound
    // repeats until stopped.
    if (!sounding(s) || counts_as_paused(node)) return 0;
    if (!s.output) return kErrTrackNoOutput;
    std::uint32_t play = 0, write = 0;
    if (!s.output->cursors(play, write)) return kErrTrackCursor;
    const std::int64_t b = s.playedBytes + cursor_delta(s, play);
    s.lastCursor = play;
    const bool wrapped = s.wrapEndMs != 0;
    const std::int64_t end = wrapped ? s.wrapEndMs : s.loopEndMs;
    const std::int64_t start = wrapped ? s.wrapStartMs : s.loopStartMs;
    if (s.bytesPerSecond > 0 && b * 1000 / s.bytesPerSecond < end) {
        s.playedBytes = b;
        return 0;
    }
    s.wrapStartMs = s.wrapEndMs = 0;
    if (s.playsDone + 1 == s.playLimit) {
        s.playsDone = 0;
        s.playLimit = 0;
        s.playedBytes = 0;
        release_sound(s);
        s.state = SoundState::Idle;
    } else {
        s.playsDone += 1;
        s.playedBytes = start * s.bytesPerSecond / 1000;
    }
    return 0;
}

int refill_check(NamedNode* node, SoundObject& s) {
    // Double buffering: while the write cursor is in the first half, the second half (from
    // half_start) is filled; once the cursor is in the second half, the first half is. nextHalf
    // makes each half fill once per lap.
    if (!sounding(s) || counts_as_paused(node)) return 0;
    if (!s.output) return kErrRefillNoOutput;
    std::uint32_t play = 0, write = 0;
    if (!s.output->cursors(play, write)) return kErrRefillCursor;
    const std::uint32_t half = half_start(s);
    if (s.nextHalf == 1 && write < half) {
        s.nextHalf = 2;
        s.writeOffset = half;
        return fill_half(s);
    }
    if (s.nextHalf == 2 && write >= half) {
        s.nextHalf = 1;
        s.writeOffset = 0;
        return fill_half(s);
    }
    return 0;
}

void focus_pausing() {
    // With runWhileInactive, only the script pause counts; otherwise an inactive first window
    // pauses as well. The tree is paused or resumed only when the global flag changes.
    const ScriptRuntime& runtime = script_runtime();
    const bool suspended = runtime.paused;
    bool pause_now = false, resume_now = false;
    if (runtime.runWhileInactive) {
        pause_now = suspended;
        resume_now = !suspended;
    } else {
        const bool active = engine_windows()[0].active;
        pause_now = suspended || !active;
        resume_now = !suspended && active;
    }
    if (pause_now && !g_sound.globalPause) {
        g_sound.globalPause = true;
        pause_tree(g_sound.root, true);
    } else if (resume_now && g_sound.globalPause) {
        g_sound.globalPause = false;
        pause_tree(g_sound.root, false);
    }
}

// One pass of the sound thread (engine lock held).
int pass_locked() {
    // The order matters. The focus pause comes first so requests see it, then the requests, then
    // the ramps, then the positions, which may release a finished sound, and last the refills,
    // which skip sounds that are no longer sounding.
    if (g_sound.root == nullptr) return 0;
    focus_pausing();
    if (int r = execute_requests(); r < 0) return r;
    walk(g_sound.root, [](NamedNode* n) {
        if (SoundObject* s = sound_of(n); s != nullptr && !is_group(n)) ramp_step(n, *s);
        return 0;
    });
    if (int r = walk(g_sound.root, [](NamedNode* n) {
            SoundObject* s = sound_of(n);
            const int t = s != nullptr && !is_group(n) ? track_position(n, *s) : 0;
            if (t < 0) g_sound.failedFile = s->file;
            return t;
        });
        r < 0)
        return r;
    return walk(g_sound.root, [](NamedNode* n) {
        SoundObject* s = sound_of(n);
        const int t = s != nullptr && !is_group(n) ? refill_check(n, *s) : 0;
        if (t < 0) g_sound.failedFile = s->file;
        return t;
    });
}

const char* error_message(int number) {
    // Maps a positive error number to its message; any number not listed gets the general
    // internal-error text.
    switch (number) {
        case 1: case 310: case 330: case 410: case 430: case 1010: return "サウンドバッファがありませんでした。";
        case 110: case 120: case 440: return "サウンド再生エラーです。";
        case 320: case 340: case 420: return "サウンド再生位置取得エラーです。";
        case 1020: return "ファイルが開けませんでした。";
        case 1030: return "oggファイルとして正しく認識できませんでした。";
        case 1040: return "シークできないoggファイルでした。";
        case 1050: return "oggファイルの詳細を取得できませんでした。";
        case 1060: case 1080: return "DirectSoundバッファエラーです。";
        case 1070: case 1090: return "DirectSoundバッファが確保できませんでした。";
        case 1120: return "DirectSoundバッファ作成エラーです。";
        case 2010: case 3010: return "oggファイルを正しく開けませんでした。";
        case 2020: case 3020: return "oggファイルをシークできませんでした。";
        case 3030: return "サウンドバッファに書き込みできませんでした。";
        case 90001: case 90002: return "oggデコードエラーです。";
        default:
            return "サウンド関係で内部エラーが発生しました。処理を停止します。\n\n"
                   "このエラーが発生した場合、宜しければエラー番号と一緒に\n"
                   "システム制作者までご報告いただけますと非常に助かります。";
    }
}

void show_thread_error(int error) {
    // The chained-Ogg error gets its own text in place of the number and message.
    const int number = -error;
    std::string text;
    if (number == -kErrChainedOgg) text = "複数曲連結OGGには対応していません。";
    else text = "エラー番号：" + std::to_string(number) + "\n\n" + error_message(number);
    // The sound's file, so that the author knows which one to look at.
    if (!g_sound.failedFile.empty()) text += "\n\n[" + sjis::to_utf8(g_sound.failedFile) + "]";
    os().dialogs->message_box("DEBUG Message", text, platform::Buttons::Ok);
}

// Mutes and releases every sound at the end of the thread; groups are skipped.
void release_all_sounds() {
    if (g_sound.root == nullptr) return;
    walk(g_sound.root, [](NamedNode* n) {
        if (SoundObject* s = sound_of(n); s != nullptr && !is_group(n)) {
            set_output_volume(*s, 0);
            release_sound(*s);
            s->state = SoundState::Idle;
        }
        return 0;
    });
}

bool ring_waiting() { return g_sound.readIndex != g_sound.writeIndex; }

void thread_main() {
    EngineState& e = engine();
    int error = 0;
    // Refills must not wait behind the frame's work; where raising is not permitted the
    // thread runs at the priority it has.
    std::string problem;
    if (!platform::raise_thread_priority(problem))
        trace("sound", "the sound thread keeps its normal priority (%s)", problem.c_str());
    // Each round waits for its turn outside the engine lock, then runs one pass under it.
    // `serving` is the request count seen before the pass, and completed is raised to it
    // afterwards, which wakes every waiter up to that count.
    for (;;) {
        std::uint64_t serving = 0;
        {
            std::unique_lock lock(g_pacer.mutex);
            auto due = [] { return g_pacer.stop || g_pacer.requested > g_pacer.completed; };
            if (g_pacer.virtualClock) {
                g_pacer.cv.wait(lock, due);
            } else {
                bool busy = false;
                {
                    std::lock_guard engine_lock(e.engineLock);
                    // A quick look at the ring chooses the short poll while requests wait.
                    busy = ring_waiting();
                }
                g_pacer.cv.wait_for(lock, std::chrono::milliseconds(busy ? kBusyPollMs : kIdlePollMs), due);
            }
            if (g_pacer.stop) break;
            serving = g_pacer.requested;
        }
        {
            std::lock_guard engine_lock(e.engineLock);
            // A halt or a quit request ends the loop without a pass.
            if (g_sound.halt || e.quitRequested) break;
            error = pass_locked();
        }
        {
            std::lock_guard lock(g_pacer.mutex);
            g_pacer.completed = std::max(g_pacer.completed, serving);
        }
        g_pacer.cv.notify_all();
        if (error < 0) break;
    }
    // After a failure, the message is shown before the engine lock is taken; then the engine is
    // halted, the error is marked as reported and a quit is requested.
    if (error < 0) {
        show_thread_error(error);
        std::lock_guard engine_lock(e.engineLock);
        g_sound.halt = true;
        error_state().errorReported = true;
        request_quit();
    }
    {
        std::lock_guard engine_lock(e.engineLock);
        // The last sounds fade in the device's buffers before they are released.
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs));
        release_all_sounds();
        // threadState 1 marks the thread as ended.
        g_sound.threadState = 1;
    }
    {
        std::lock_guard lock(g_pacer.mutex);
        // Setting `finished` releases every pass_and_wait and makes sound_thread_running false.
        g_pacer.finished = true;
    }
    g_pacer.cv.notify_all();
}

// Asks for a pass and waits until one has run (or the thread has ended).
void pass_and_wait() {
    // `want` is this caller's request number. Only a pass that read `requested` after the
    // increment satisfies it, unless the thread ends first. It returns at once when no thread runs
    // or a stop is set.
    std::unique_lock lock(g_pacer.mutex);
    if (g_pacer.finished || g_pacer.stop) return;
    const std::uint64_t want = ++g_pacer.requested;
    g_pacer.cv.notify_all();
    g_pacer.cv.wait(lock, [want] { return g_pacer.finished || g_pacer.completed >= want; });
}

// Registered as the virtual clock's advance listener: the advancing thread waits for one pass.
void on_clock_advance(void*) { pass_and_wait(); }

void clear_ring() {
    g_sound.ring.assign(kRingSize, SoundRequest{});
    g_sound.readIndex = g_sound.writeIndex = 0;
    g_sound.posted = g_sound.executed = 0;
}

}  // namespace

SoundSystem& sound_system() { return g_sound; }

SoundObject* sound_of(const NamedNode* node) {
    return node == nullptr ? nullptr : static_cast<SoundObject*>(node->payload);
}

SoundObject* attach_sound(NamedNode* node) {
    // Gives nullptr when the allocation fails; otherwise the node owns the record through
    // free_payload.
    auto* s = new (std::nothrow) SoundObject;
    if (s == nullptr) return nullptr;
    node->payload = s;
    node->freePayload = free_payload;
    return s;
}

int volume_attenuation(std::int64_t volume) {
    // Example: 128 gives 4000*log10(0.5) = -1204.1, truncated to -1204. Zero or less gives -10000,
    // and anything above 256 is capped at 0.
    if (volume <= 0) return -10000;
    const double a = 4000.0 * std::log10(static_cast<double>(volume) / 256.0);
    return static_cast<int>(std::clamp(std::trunc(a), -10000.0, 0.0));
}

int pan_value(std::int64_t pan) {
    // Example: pan 128 gives volume_attenuation(128) = -1204, pan 384 mirrors to 128 and gives
    // +1204, and 256 gives 0.
    if (pan < 0 || pan > 512) return 0;
    const std::int64_t c = pan <= 256 ? pan : 512 - pan;
    const int a = volume_attenuation(c);
    return pan <= 256 ? a : -a;
}

std::uint32_t frequency_hz(std::int64_t frequency, std::uint32_t rate) {
    // Example at 44100 Hz: 512 gives 44100 + 256*22050/256 = 66150, and 0 gives 22050; the result
    // is never below 1.
    if (frequency < 0 || frequency > 512) frequency = 256;
    const std::int64_t r = rate;
    return static_cast<std::uint32_t>(std::max<std::int64_t>(r + ((frequency - 256) * (r / 2)) / 256, 1));
}

void set_capture_path(const std::string& path) { g_sound.capturePath = path; }

bool create_sound_tree() {
    // The root and S0 both get records; S0 becomes the folder against which command paths are
    // resolved.
    g_sound.root = create_root();
    if (g_sound.root == nullptr || attach_sound(g_sound.root) == nullptr) return false;
    g_sound.folder = create_node(g_sound.root, "S0", true, kSoundPriority);
    if (g_sound.folder == nullptr || attach_sound(g_sound.folder) == nullptr) return false;
    g_sound.folderPath = "S0";
    tree_base_paths().sound = g_sound.folderPath;
    clear_ring();
    return true;
}

bool start_sound_output() {
    EngineState& e = engine();
    e.soundAvailable = false;
    g_sound.mode = title_config().soundSetting;
    // Any mode other than 0 that opens the device is stored as mode 1. On failure the mode becomes
    // 0, and only a required mode 2 shows the message and fails the start.
    if (g_sound.mode == 0) return true;
    std::string problem = "this platform has no sound output";
    platform::Audio* audio = os().audio.get();
    if (audio != nullptr && audio->open(g_sound.capturePath, problem)) {
        g_sound.audio = audio;
        g_sound.mode = 1;
        e.soundAvailable = true;
        return true;
    }
    trace("sound", "%s; the title runs without sound", problem.c_str());
    const bool required = g_sound.mode == 2;
    g_sound.mode = 0;
    if (required)
        showMessage(sj("サウンド初期化エラー"),
                    sj("利用可能なサウンドドライバが存在しませんでした。起動にはサウンド機能が正常に動作している必要があります。"));
    return !required;
}

bool start_sound_thread() {
    EngineState& e = engine();
    if (g_sound.root == nullptr) return false;
    clear_ring();
    g_sound.halt = false;
    g_sound.failedFile.clear();
    g_sound.globalPause = false;
    {
        // `finished` is cleared before the thread starts, so waits that begin right away block
        // until a pass has run.
        std::lock_guard lock(g_pacer.mutex);
        g_pacer.stop = false;
        g_pacer.finished = false;
        g_pacer.requested = g_pacer.completed = 0;
        g_pacer.virtualClock = os().clock->is_virtual();
    }
    {
        std::lock_guard lock(e.engineLock);
        g_sound.threadState = 0;
    }
    g_thread = std::thread(thread_main);
    if (g_pacer.virtualClock) os().clock->set_advance_listener(on_clock_advance, nullptr);
    if (g_sound.mode != 1) return true;
    // The keep-alive sound: a silent sound looping for ever at volume 2.
    NamedNode* keep = create_node(g_sound.root, "ROOT", false, kKeepAlivePriority);
    if (keep == nullptr) return false;
    SoundObject* s = attach_sound(keep);
    if (s == nullptr) return false;
    std::lock_guard lock(e.engineLock);
    s->file.assign(1, ' ');  // (assign: GCC 12 misjudges a copy of " " at -O3)
    // The single space gives the record a non-empty file, which handle_play needs before it will
    // start.
    s->kind = SoundKind::Wav;
    return post_request(keep, Opcode::SetVolume, kKeepAliveVolume) >= 0 && post_request(keep, Opcode::Load, 0, " ") >= 0 &&
           post_request(keep, Opcode::Play, 0) >= 0;
}

void stop_sound_thread() {
    if (!g_thread.joinable()) return;
    // The clock listener is removed first, then stop is set and the thread is joined.
    os().clock->set_advance_listener(nullptr, nullptr);
    {
        std::lock_guard lock(g_pacer.mutex);
        g_pacer.stop = true;
    }
    g_pacer.cv.notify_all();
    g_thread.join();
}

bool sound_tree_exists() { return g_sound.root != nullptr; }

void release_sound_output() {
    if (g_sound.root != nullptr) {
        // Freeing the root frees every node and, through free_payload, every record.
        free_node(g_sound.root);
        g_sound.root = nullptr;
        g_sound.folder = nullptr;
    }
    clear_ring();
    if (g_sound.audio != nullptr) {
        g_sound.audio->close();
        g_sound.audio = nullptr;
    }
    engine().soundAvailable = false;
    g_sound.mode = 1;
}

std::int64_t post_request(NamedNode* target, Opcode op, std::int32_t param, std::string text,
                          std::shared_ptr<const std::vector<std::uint8_t>> image) {
    // The slot at writeIndex is filled before the full check. One slot always stays empty, so
    // equal indexes mean an empty ring and at most kRingSize - 1 requests wait. The number
    // returned comes from `posted`, matching `executed`.
    if (g_sound.ring.size() != static_cast<std::size_t>(kRingSize)) clear_ring();
    SoundRequest& q = g_sound.ring[static_cast<std::size_t>(g_sound.writeIndex)];
    q.target = target;
    q.op = op;
    q.param = param;
    q.text = std::move(text);
    q.image = std::move(image);
    q.done = 0;
    const int next = (g_sound.writeIndex + 1) % kRingSize;
    if (next == g_sound.readIndex) {
        // The ring is full: the request is not taken.
        q = SoundRequest{};
        reportScriptError(kErrRingOverrun, 1);
        return -1;
    }
    g_sound.writeIndex = next;
    return static_cast<std::int64_t>(g_sound.posted++);
}

bool sound_thread_running() {
    std::lock_guard lock(g_pacer.mutex);
    return !g_pacer.finished;
}

void wait_for_request(std::int64_t sequence) {
    // A failed post (negative sequence) returns at once. Each round checks `executed` under the
    // lock, then asks for a pass without it.
    if (sequence < 0) return;
    for (;;) {
        {
            std::lock_guard lock(engine().engineLock);
            if (g_sound.executed > static_cast<std::uint64_t>(sequence)) return;
        }
        if (!sound_thread_running()) return;
        pass_and_wait();
    }
}

void wait_until_idle(NamedNode* node) {
    for (;;) {
        {
            std::lock_guard lock(engine().engineLock);
            const SoundObject* s = sound_of(node);
            // A node without a record counts as Idle.
            if (s == nullptr || s->state == SoundState::Idle) return;
        }
        if (!sound_thread_running()) return;
        pass_and_wait();
    }
}

void free_sound_node(NamedNode* node) {
    // Requests still aimed at the node or below it count as done.
    for (SoundRequest& q : g_sound.ring) {
        for (NamedNode* n = q.target; n != nullptr; n = n->parent) {
            if (n == node) {
                q.target = nullptr;
                break;
            }
        }
    }
    free_node(node);
}

int run_sound_pass_for_test() {
    // Takes the engine lock as the thread would, and returns the pass's result.
    std::lock_guard lock(engine().engineLock);
    return pass_locked();
}

}  // namespace kv::audio
