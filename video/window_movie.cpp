// Movies over the window (MCI_PLAY, MCI_STOP, MCI_QUERY): one movie player over FFmpeg
// that keeps the observable ways of the two classic players the user setting
// videoMethod chooses between.
//
// - The rectangle: each way's own rule (movie_geometry.h), in window pixels. The picture
//   is scaled into it and drawn over window 0's picture (and so into screenshots) while
//   the player exists.
// - Completion: with videoMethod 0 (media control interface) playing ends while the
//   device stays open, so the frame step keeps composing suspended and the last picture
//   stays until MCI_STOP; with videoMethod 1 (filter graph) completion tears the player
//   down and composing resumes by itself.
// - Sound: a voice of the engine's mixer, fed from the frame step a quarter of a second
//   ahead, at the movie volume through each way's law.
// - Time: the engine's clock, so a movie plays the same under --virtual-clock.
#include <algorithm>
#include <memory>
#include <vector>

#include "audio/sound_object.h"
#include "base/sjis.h"
#include "core/engine_state.h"
#include "core/engine_windows.h"
#include "platform/platform.h"
#include "script/commands.h"
#include "script/decode.h"
#include "video/movie_player.h"
#include "video/video.h"
#include "video/video_internal.h"

namespace kv::video {

namespace {

constexpr ErrorCode kErrNoMovieFile = 101510;
constexpr ErrorCode kErrMovieNotPlayed = 101520;
constexpr int kMethodMediaControl = 0;
constexpr int kMethodFilterGraph = 1;
constexpr int kPlayStops = 0;
constexpr int kPlayStarts = 1;
// Sound written ahead of the play cursor, in parts of the voice's one-second ring.
constexpr std::uint32_t kSoundAheadDivisor = 4;

struct WindowMovie {
    std::unique_ptr<MoviePlayer> player;  // exists while the device is open / the graph is built
    std::unique_ptr<platform::Voice> voice;
    std::uint32_t writeAt = 0;       // next byte of the voice's ring to write
    bool soundEnded = false;
    std::int64_t soundEndMs = 0;     // the movie time at which the last sound written plays out
    std::uint32_t startTime = 0;
    std::int64_t shownMs = 0;        // the movie time of the frame step
    bool running = false;            // the movie's clock runs
    MovieRect rect;                  // in window pixels
    std::vector<std::uint32_t> picture;  // the current picture scaled into the rectangle's part in the window picture
    std::int64_t pictureW = 0, pictureH = 0;
    int method = kMethodFilterGraph;
    MovieScreen (*screen)() = nullptr;
};

WindowMovie& window_movie() {
    static EngineRecord<WindowMovie> r;
    return *r;
}

std::uint32_t clock_ms() { return os().clock->now_ms(); }

MovieScreen screen_now() {
    WindowMovie& wm = window_movie();
    if (wm.screen != nullptr) return wm.screen();
    MovieScreen s;
    s.logicalWidth = s.displayWidth = s.screenWidth = engine_windows()[0].logicalWidth;
    s.logicalHeight = s.displayHeight = s.screenHeight = engine_windows()[0].logicalHeight;
    return s;
}

std::int32_t attenuation_for(std::int64_t volume, int method) {
    return method == kMethodMediaControl ? attenuation_of_media_control_volume(movie_volume_media_control(volume))
                                         : movie_volume_filter_graph(volume);
}

void apply_volume() {
    WindowMovie& wm = window_movie();
    const std::int64_t volume = movie_playback().volume;
    const std::int32_t level = attenuation_for(volume, wm.method);
    trace("video", "movie volume %lld: %d hundredths of a decibel", static_cast<long long>(volume), level);
    if (wm.voice != nullptr) wm.voice->set_attenuation(level);
}

// Writes the movie's sound into the voice's ring up to a quarter of a second ahead of
// its play cursor; silence once the sound has ended.
void feed_sound() {
    WindowMovie& wm = window_movie();
    if (wm.voice == nullptr || wm.player == nullptr) return;
    const std::uint32_t size = wm.voice->size();
    std::uint32_t play = 0, write = 0;
    if (!wm.voice->cursors(play, write)) return;
    const std::uint32_t ahead = (wm.writeAt + size - play) % size;
    const std::uint32_t wanted = (size / kSoundAheadDivisor) & ~3u;
    if (ahead >= wanted) return;
    const std::uint32_t bytes = (wanted - ahead) & ~3u;
    std::uint8_t *first = nullptr, *second = nullptr;
    std::uint32_t firstBytes = 0, secondBytes = 0;
    if (bytes == 0 || !wm.voice->lock(wm.writeAt, bytes, first, firstBytes, second, secondBytes)) return;
    const std::uint32_t offsets[2] = {wm.writeAt, 0};
    std::uint8_t* const regions[2] = {first, second};
    const std::uint32_t lengths[2] = {firstBytes, secondBytes};
    for (int i = 0; i < 2; ++i) {
        std::uint8_t* at = regions[i];
        const std::uint32_t n = lengths[i];
        if (at == nullptr || n == 0) continue;
        const int frames = static_cast<int>(n / 4);
        const int got = wm.soundEnded ? 0 : wm.player->pull_audio(reinterpret_cast<std::int16_t*>(at), frames);
        if (got >= frames) continue;
        std::fill(at + static_cast<std::size_t>(got) * 4, at + n, std::uint8_t{0});
        if (!wm.soundEnded && wm.player->audio_ended()) {
            wm.soundEnded = true;
            const std::uint32_t silence = offsets[i] + static_cast<std::uint32_t>(got) * 4;
            const std::uint32_t left = (silence + size - play) % size;
            wm.soundEndMs = wm.shownMs + static_cast<std::int64_t>(left) * 1000 / (static_cast<std::int64_t>(size));
        }
    }
    wm.voice->unlock();
    wm.writeAt = (wm.writeAt + bytes) % size;
}

void stop_sound() {
    WindowMovie& wm = window_movie();
    if (wm.voice != nullptr) wm.voice->stop();
    wm.voice.reset();
}

// Tears the player down: no picture over the window any more.
void close_player() {
    WindowMovie& wm = window_movie();
    stop_sound();
    wm.player.reset();
    wm.picture.clear();
    wm.running = false;
}

// The part of the window picture (`width` x `height`, standing for the displayed area)
// the movie's rectangle covers, in picture pixels.
struct PictureRect {
    std::int64_t x = 0, y = 0, w = 0, h = 0;
};
PictureRect picture_rect(const MovieScreen& s, int width, int height) {
    PictureRect r;
    const WindowMovie& wm = window_movie();
    const std::int64_t dw = s.displayWidth > 0 ? s.displayWidth : width;
    const std::int64_t dh = s.displayHeight > 0 ? s.displayHeight : height;
    r.x = (wm.rect.left - s.letterboxX) * width / dw;
    r.y = (wm.rect.top - s.letterboxY) * height / dh;
    r.w = wm.rect.width * width / dw;
    r.h = wm.rect.height * height / dh;
    return r;
}

// Starts the movie of the record from its beginning; false when it cannot be played
// (`why` says why).
bool open_player(std::string& why) {
    WindowMovie& wm = window_movie();
    MoviePlayback& m = movie_playback();
    close_player();
    audio::SoundSystem& ss = audio::sound_system();
    const int rate = ss.mode != 0 && ss.audio != nullptr ? ss.audio->output_rate() : 0;
    auto player = std::make_unique<MoviePlayer>();
    if (!player->open(detail::work_path(m.path), rate)) {
        why = player->what();
        return false;
    }
    trace("video", "movie %s: %d x %d%s", m.path.c_str(), player->width(), player->height(),
          player->has_audio() ? " with sound" : "");
    wm.player = std::move(player);
    if (rate > 0 && wm.player->has_audio()) {
        wm.voice = ss.audio->create_voice(platform::PcmFormat{2, rate, 16});
        wm.writeAt = 0;
        wm.soundEnded = false;
        if (wm.voice != nullptr) {
            apply_volume();
            feed_sound();
            if (!wm.voice->play_looping()) wm.voice.reset();
        }
    }
    wm.startTime = clock_ms();
    wm.shownMs = 0;
    wm.running = true;
    wm.player->advance(0);
    return true;
}

void start_movie() {
    WindowMovie& wm = window_movie();
    MoviePlayback& m = movie_playback();
    const MovieScreen s = screen_now();
    std::string why;
    if (wm.method == kMethodFilterGraph) {
        if (m.path.empty()) {
            reportScriptError(kErrNoMovieFile, 0);
            return;
        }
        wm.rect = movie_rect_filter_graph(s, m.x, m.y, m.w, m.h);
        if (!open_player(why)) {
            noteProblem("the movie " + sjis::to_utf8(m.path) + " does not play: " + why);
            reportScriptError(kErrMovieNotPlayed, 0);
            return;
        }
    } else {
        wm.rect = movie_rect_media_control(s, m.x, m.y, m.w, m.h);
        // A device that does not open is no error: nothing shows, and playing is still set.
        m.deviceOpen = !m.path.empty() && open_player(why);
        if (!m.deviceOpen && !m.path.empty())
            noteProblem("the movie " + sjis::to_utf8(m.path) + " does not play: " + why);
    }
    m.playing = true;
}

}  // namespace

namespace detail {

int cmd_mci_play() {
    namespace pos = arg::MciPlay;
    if (decode_arguments(Slot::MciPlay) != 0) return -1;
    MoviePlayback& m = movie_playback();
    WindowMovie& wm = window_movie();
    set_with_operator(pos::X, m.x);
    set_with_operator(pos::Y, m.y);
    set_with_operator(pos::Width, m.w);
    set_with_operator(pos::Height, m.h);
    if (argument_given(pos::File)) {
        const std::string name = movie_name(argument_string(pos::File));
        if (!argument_given(pos::X) && !argument_given(pos::Y) && !argument_given(pos::Width) &&
            !argument_given(pos::Height)) {
            m.x = 0;
            m.y = 0;
            m.w = engine_windows()[0].logicalWidth;
            m.h = engine_windows()[0].logicalHeight;
        }
        if (!readable(name)) return 0;
        m.path = name;
        m.playing = false;
    }
    if (argument_given(pos::Volume)) {
        m.volume = argument_int(pos::Volume);
        apply_volume();
    }
    if (!argument_given(pos::Play)) return 0;
    const std::int64_t play = argument_int(pos::Play);
    if (play == kPlayStops) {
        // The player stays (the device open, the graph built) with its picture; the
        // clock and the sound stop.
        wm.running = false;
        stop_sound();
        m.playing = false;
        return 0;
    }
    if (play != kPlayStarts) return 0;
    const bool wasPlaying = m.playing;
    start_movie();
    if (wm.method == kMethodFilterGraph && wm.player == nullptr) {
        m.playing = wasPlaying;
        return -1;
    }
    return 0;
}

int cmd_mci_stop() {
    if (decode_arguments(Slot::MciStop) != 0) return -1;
    close_player();
    MoviePlayback& m = movie_playback();
    m.path.clear();
    m.playing = false;
    m.deviceOpen = false;
    m.volume = 256;
    return 0;
}

int cmd_mci_query() {
    namespace pos = arg::MciQuery;
    if (decode_arguments(Slot::MciQuery) != 0) return -1;
    const MoviePlayback& m = movie_playback();
    if (argument_given(pos::Playing)) return store_answer(pos::Result, m.playing ? 1 : 0);
    if (argument_given(pos::X)) return store_answer(pos::Result, m.x);
    if (argument_given(pos::Y)) return store_answer(pos::Result, m.y);
    if (argument_given(pos::Width)) return store_answer(pos::Result, m.w);
    if (argument_given(pos::Height)) return store_answer(pos::Result, m.h);
    if (argument_given(pos::Volume)) return store_answer(pos::Result, m.volume);
    if (argument_given(pos::MpegType)) return store_answer(pos::Result, mpeg_stream_type(argument_string(pos::MpegType)));
    return 0;
}

// The frame step's part: the movie's clock, its pictures, its sound and its end.
void movie_step() {
    WindowMovie& wm = window_movie();
    if (wm.player == nullptr || !wm.running) return;
    wm.shownMs = static_cast<std::int64_t>(static_cast<std::uint32_t>(clock_ms() - wm.startTime));
    if (wm.player->advance(wm.shownMs)) wm.picture.clear();  // scaled again when drawn
    feed_sound();
    const bool soundDone = wm.voice == nullptr || (wm.soundEnded && wm.shownMs >= wm.soundEndMs);
    if (!wm.player->ended(wm.shownMs) || !soundDone) return;
    trace("video", "movie %s ended", movie_playback().path.c_str());
    MoviePlayback& m = movie_playback();
    m.playing = false;
    if (wm.method == kMethodFilterGraph) {
        close_player();
        return;
    }
    // The device stays open with its last picture.
    wm.running = false;
    stop_sound();
}

void shutdown_movie() {
    close_player();
    MoviePlayback& m = movie_playback();
    m.playing = false;
    m.deviceOpen = false;
}

}  // namespace detail

bool video_blocks_drawing() {
    const MoviePlayback& m = movie_playback();
    return window_movie().method == kMethodMediaControl ? m.deviceOpen : m.playing;
}

void set_movie_method(int method) {
    window_movie().method = method == kMethodMediaControl ? kMethodMediaControl : kMethodFilterGraph;
}

void set_movie_screen_source(MovieScreen (*source)()) { window_movie().screen = source; }

bool movie_shown() {
    const WindowMovie& wm = window_movie();
    return wm.player != nullptr && wm.player->has_picture();
}

void draw_movie_over(std::uint32_t* pixels, int width, int height) {
    WindowMovie& wm = window_movie();
    if (!movie_shown() || pixels == nullptr || width <= 0 || height <= 0) return;
    const PictureRect r = picture_rect(screen_now(), width, height);
    if (r.w <= 0 || r.h <= 0 || r.w > MoviePlayer::kMaxSide || r.h > MoviePlayer::kMaxSide) return;
    const std::size_t count = static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h);
    if (wm.picture.size() != count || wm.pictureW != r.w || wm.pictureH != r.h) {
        wm.pictureW = r.w;
        wm.pictureH = r.h;
        wm.picture.assign(count, 0xFF000000u);
        if (!wm.player->draw(wm.picture.data(), static_cast<int>(r.w), static_cast<int>(r.h), static_cast<int>(r.w))) {
            wm.picture.clear();
            return;
        }
    }
    const std::int64_t x0 = std::max<std::int64_t>(r.x, 0), x1 = std::min<std::int64_t>(r.x + r.w, width);
    const std::int64_t y0 = std::max<std::int64_t>(r.y, 0), y1 = std::min<std::int64_t>(r.y + r.h, height);
    if (x0 >= x1 || y0 >= y1) return;
    for (std::int64_t y = y0; y < y1; ++y)
        std::copy_n(wm.picture.data() + (y - r.y) * r.w + (x0 - r.x), x1 - x0,
                    pixels + y * static_cast<std::int64_t>(width) + x0);
}

}  // namespace kv::video
