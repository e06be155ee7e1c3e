// The video commands. A clip is loaded whole through the file service and decoded by
// the Theora module into a frame buffer of its own size; every frame step copies the
// picture that belongs to the time played into the target layer. Only the overlap of
// picture and layer is copied: the layer keeps its size, a larger picture is cut at the
// layer's right and bottom edges, a smaller one leaves the rest of the layer as it was.
// The target is found again by its path each time, so a layer deleted while the clip
// plays is simply no longer drawn into.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "archive/file_service.h"
#include "audio/sound.h"
#include "audio/sound_object.h"
#include "base/file_io.h"
#include "core/engine_state.h"
#include "core/engine_windows.h"
#include "graphics/commands/layer_commands.h"
#include "graphics/layer/layer_tree.h"
#include "script/commands.h"
#include "script/decode.h"
#include "script/system_values.h"
#include "video/theora_clip.h"
#include "video/video.h"
#include "video/video_internal.h"

namespace kv::video {

using namespace detail;

namespace {

constexpr ErrorCode kErrLayerMissing = 101250;
constexpr int kPicturesPerSecond = 30;

// The decoder's frame buffer: width x height BGRA pixels, rows one after the other.
struct FrameBuffer : PictureSink {
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0;
    bool resize(int w, int h) override {
        if (w == width && h == height) return true;
        trace("video", "frame buffer %d x %d", w, h);
        if (!checked_resize(pixels, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4)) {
            showMessage("", sj("メモリ確保失敗. OGV_SX = " + std::to_string(w) + ", OGV_SY = " + std::to_string(h)));
            width = height = 0;
            pixels.clear();
            return false;
        }
        width = w;
        height = h;
        return true;
    }
    std::uint8_t* row(int index) override { return pixels.data() + static_cast<std::size_t>(index) * width * 4; }
};

struct VideoPlayback {
    std::vector<std::uint8_t> fileData;
    TheoraClip clip;
    FrameBuffer frame;
    std::int64_t pictureCount = 0;
    std::int64_t pictureNumber = 0;
    std::uint32_t startTime = 0;
    std::uint32_t elapsed = 0;
    std::string target;  // the layer's path; empty without a target
    bool playing = false;
};

VideoPlayback& playback() {
    static EngineRecord<VideoPlayback> r;
    return *r;
}

struct FlashPlayer {
    std::string path;
    std::int64_t x = 0, y = 0, w = 0, h = 0;
    std::int64_t tag = 0;
    std::int64_t totalFrames = 0;
    bool open = false;
};

FlashPlayer& flash() {
    static EngineRecord<FlashPlayer> r;
    return *r;
}

std::uint32_t now() { return os().clock->now_ms(); }

// Copies the frame buffer's overlap with the layer into the layer and marks it dirty.
void show_frame_buffer(VideoPlayback& v) {
    if (v.target.empty()) return;
    NamedNode* node = layer::find_layer(v.target);
    layer::Layer* l = layer::layer_of(node);
    if (l == nullptr || layer::is_set(node) || !l->ownPixels) return;
    const int w = std::min(v.frame.width, l->ownPixels.width());
    const int h = std::min(v.frame.height, l->ownPixels.height());
    for (int y = 0; y < h; ++y) std::copy_n(v.frame.row(y), static_cast<std::size_t>(w) * 4, l->ownPixels.row(y));
    layer::mark_dirty(node);
}

// Decodes picture n (unless it is in the frame buffer already) and shows it.
void show_picture(VideoPlayback& v, std::int64_t n) {
    if (n != v.clip.current() && !v.clip.decode(n, v.frame)) return;
    show_frame_buffer(v);
}

// The clip's Vorbis track plays as the sound "kvmovie" of the sound tree (in S0), once, at
// full volume, from the moment the clip starts; it goes with the clip.
constexpr std::string_view kMovieSound = "kvmovie";

NamedNode* movie_sound_node() {
    audio::SoundSystem& ss = audio::sound_system();
    if (ss.root == nullptr) return nullptr;
    const ResolvedPath p = resolve_path(kMovieSound, ss.folderPath, false);
    if (p.kind != PathKind::Plain) return nullptr;
    std::lock_guard lock(engine().engineLock);
    return find_node(ss.root, p.path, PathKind::Plain);
}

void stop_movie_sound() {
    NamedNode* node = movie_sound_node();
    if (node == nullptr) return;
    {
        std::lock_guard lock(engine().engineLock);
        audio::post_request(node, audio::Opcode::Release, 0);
    }
    audio::wait_until_idle(node);
    std::lock_guard lock(engine().engineLock);
    audio::free_sound_node(node);
}

void start_movie_sound(const TheoraClip& clip) {
    audio::SoundSystem& ss = audio::sound_system();
    if (!clip.has_audio() || ss.mode == 0 || ss.root == nullptr || ss.audio == nullptr ||
        !audio::sound_thread_running())
        return;
    const ResolvedPath p = resolve_path(kMovieSound, ss.folderPath, false);
    auto image = std::make_shared<const std::vector<std::uint8_t>>(clip.audio_stream());
    NamedNode* node = nullptr;
    std::int64_t sequence = -1;
    {
        std::lock_guard lock(engine().engineLock);
        node = create_node(ss.root, p.path, false, audio::kSoundPriority);
        if (node == nullptr) return;
        audio::SoundObject* s = audio::attach_sound(node);
        if (s == nullptr) return;
        s->kind = audio::SoundKind::Ogg;
        sequence = audio::post_request(node, audio::Opcode::Load, 0, std::string(kMovieSound), std::move(image));
    }
    if (sequence < 0) return;
    audio::wait_for_request(sequence);
    {
        std::lock_guard lock(engine().engineLock);
        audio::sound_of(node)->playLimit = 1;
        if (audio::post_request(node, audio::Opcode::SetRepeats, 1) < 0) return;
        sequence = audio::post_request(node, audio::Opcode::Play, 0);
    }
    if (sequence >= 0) audio::wait_for_request(sequence);
}

void stop_video() {
    stop_movie_sound();
    VideoPlayback& v = playback();
    v.clip.close();
    v.frame = {};
    v.fileData.clear();
    v.fileData.shrink_to_fit();
    v.pictureCount = 0;
    v.target.clear();
    v.playing = false;
}

// Loads the clip; false when it failed (reported).
bool load_video(VideoPlayback& v, const std::string& name) {
    FileLocation loc;
    const int r = locate_file(name, loc, false);
    if (r <= 0) {
        report_locate_failure(r, name);
        return false;
    }
    if (load_file(loc, name) != 0) return false;
    v.fileData = std::move(loc.data);
    trace("video", "loading %s (%zu bytes)", name.c_str(), v.fileData.size());
    const ClipStatus s = v.clip.open(v.fileData.data(), v.fileData.size());
    if (s != ClipStatus::Ok) {
        reportScriptErrorf(kErrDamagedVideo, 1, {name, v.clip.what()});
        stop_video();
        return false;
    }
    v.pictureCount = v.clip.picture_count();
    return true;
}

int cmd_video_play() {
    namespace pos = arg::VideoPlay;
    if (decode_arguments(Slot::VideoPlay) != 0) return -1;
    std::string target;
    if (argument_given(pos::Layer)) {
        target = layer::numbered_path(argument_string(pos::Layer), argument_given(pos::Number), argument_int(pos::Number));
        NamedNode* node = layer::find_layer(target);
        if (node == nullptr || layer::is_set(node)) {
            reportScriptErrorf(kErrLayerMissing, 1, {"VIDEO_PLAY", target});
            return -1;
        }
    }
    MoviePlayback& m = movie_playback();
    set_with_operator(pos::Width, m.w);
    set_with_operator(pos::Height, m.h);
    if (!argument_given(pos::File)) return 0;
    const std::string name = movie_name(argument_string(pos::File));
    if (!argument_given(pos::Width) && !argument_given(pos::Height)) {
        m.w = engine_windows()[0].logicalWidth;
        m.h = engine_windows()[0].logicalHeight;
    }
    FileLocation probe;
    if (locate_file(name, probe, false) == 0) return 0;  // no such file: nothing plays
    // A clip that still plays is released before the next is loaded.
    stop_video();
    VideoPlayback& v = playback();
    if (!load_video(v, name)) return -1;
    v.target = target;
    v.pictureNumber = 0;
    v.startTime = now();
    v.elapsed = 0;
    show_picture(v, 0);
    v.playing = true;
    start_movie_sound(v.clip);
    return 0;
}

int cmd_video_stop() {
    if (decode_arguments(Slot::VideoStop) != 0) return -1;
    stop_video();
    return 0;
}

int cmd_video_query() {
    namespace pos = arg::VideoQuery;
    if (decode_arguments(Slot::VideoQuery) != 0) return -1;
    const MoviePlayback& m = movie_playback();
    const VideoPlayback& v = playback();
    if (argument_given(pos::Playing)) return store_answer(pos::Result, m.playing ? 1 : 0);
    if (argument_given(pos::Sample)) {
        // The sound track's clock: the samples played in the time the clip has run.
        std::int64_t sample = 0;
        if (v.playing && v.clip.has_audio()) {
            sample = static_cast<std::int64_t>(static_cast<std::uint64_t>(v.elapsed) * v.clip.audio_rate() / 1000);
            sample = std::min(sample, v.clip.audio_samples());
        }
        return store_answer(pos::Result, sample);
    }
    if (argument_given(pos::Height)) return store_answer(pos::Result, m.h);
    if (argument_given(pos::Volume)) return store_answer(pos::Result, m.volume);
    if (argument_given(pos::MpegType)) return store_answer(pos::Result, mpeg_stream_type(argument_string(pos::MpegType)));
    return 0;
}

// Flash: there is no Flash player on Linux. FLASH_OPEN keeps the rectangle and tag,
// says once per opening that Flash movies do not play, and the queries answer as for a
// player that could not be made (total frames 0, no current frame, not playing).
int cmd_flash_open() {
    namespace pos = arg::FlashOpen;
    if (decode_arguments(Slot::FlashOpen) != 0) return -1;
    FlashPlayer& f = flash();
    set_with_operator(pos::X, f.x);
    set_with_operator(pos::Y, f.y);
    set_with_operator(pos::Width, f.w);
    set_with_operator(pos::Height, f.h);
    const std::int64_t tag = argument_given(pos::Tag) ? argument_int(pos::Tag) : 0;
    if (argument_given(pos::File)) {
        const std::string name = movie_name(argument_string(pos::File));
        if (!argument_given(pos::X) && !argument_given(pos::Y) && !argument_given(pos::Width) &&
            !argument_given(pos::Height)) {
            f.x = 0;
            f.y = 0;
            f.w = engine_windows()[0].logicalWidth;
            f.h = engine_windows()[0].logicalHeight;
        }
        if (!readable(name)) {
            report_locate_failure(0, name);
            return -1;
        }
        f.path = name;
        f.open = false;
    }
    if (!argument_given(pos::Open) || argument_int(pos::Open) != 1) return 0;
    showMessage("", sj("Flash movies are not supported: \"" + f.path + "\" is not shown."));
    f.totalFrames = 0;
    f.tag = tag;
    f.open = true;
    return 0;
}

int cmd_flash_close() {
    if (decode_arguments(Slot::FlashClose) != 0) return -1;
    FlashPlayer& f = flash();
    f.path.clear();
    f.open = false;
    f.tag = 0;
    f.totalFrames = 0;
    return 0;
}

int cmd_flash_query() {
    namespace pos = arg::FlashQuery;
    if (decode_arguments(Slot::FlashQuery) != 0) return -1;
    const FlashPlayer& f = flash();
    if (argument_given(pos::Playing) || argument_given(pos::MovieValue)) return store_answer(pos::Result, 0);
    if (argument_given(pos::X)) return store_answer(pos::Result, f.x);
    if (argument_given(pos::Y)) return store_answer(pos::Result, f.y);
    if (argument_given(pos::Width)) return store_answer(pos::Result, f.w);
    if (argument_given(pos::Height)) return store_answer(pos::Result, f.h);
    if (argument_given(pos::Frame)) return store_answer(pos::Result, 0);
    if (argument_given(pos::Tag)) return store_answer(pos::Result, f.open ? f.tag : 0);
    if (argument_given(pos::TotalFrames)) return store_answer(pos::Result, f.open ? f.totalFrames : 0);
    return 0;
}

}  // namespace

namespace detail {


void set_with_operator(int position, std::int64_t& value) {
    if (argument_given(position)) value = apply_operator(argument_operator(position), value, argument_int(position));
}

int store_answer(int result_position, std::int64_t value) {
    if (!argument_given(result_position)) return 0;
    const VariableTarget d = argument_target(result_position);
    return store_result_number(d.id, d.element, value) ? 0 : -1;
}

std::string movie_name(std::string_view name) { return normalize_name(name); }

std::string work_path(const std::string& name) {
    // The name is normalised ("." and ".." resolved, never above the folder); the file's
    // components match ignoring case, as on the classic system.
    std::string found = find_loose_file(file_sources().workFolder, name);
    if (!found.empty()) return found;
    std::string path = file_sources().workFolder;
    if (!path.empty() && path.back() != '/') path += '/';
    for (char c : name) path += c == '\\' ? '/' : c;
    return path;
}

bool readable(const std::string& name) {
    std::ifstream f(work_path(name), std::ios::binary);
    return f.good();
}

}  // namespace detail

MoviePlayback& movie_playback() {
    static EngineRecord<MoviePlayback> r;
    return *r;
}

void add_video_commands() {
    static const CommandBinding kVideoCommands[] = {
        {Slot::VideoPlay, cmd_video_play}, {Slot::VideoStop, cmd_video_stop}, {Slot::VideoQuery, cmd_video_query},
        {Slot::MciPlay, cmd_mci_play},     {Slot::MciStop, cmd_mci_stop},     {Slot::MciQuery, cmd_mci_query},
        {Slot::FlashOpen, cmd_flash_open}, {Slot::FlashClose, cmd_flash_close}, {Slot::FlashQuery, cmd_flash_query},
    };
    add_command_bindings(kVideoCommands, static_cast<int>(std::size(kVideoCommands)));
}

void video_step() {
    movie_step();
    VideoPlayback& v = playback();
    if (!v.playing) return;
    v.elapsed = now() - v.startTime;
    v.pictureNumber = picture_at(v.elapsed);
    if (v.pictureNumber < v.pictureCount) {
        show_picture(v, v.pictureNumber);
        return;
    }
    stop_video();  // the last picture stays in the layer
}

void shutdown_video() {
    stop_video();
    shutdown_movie();
    flash() = {};
}

bool video_playing() { return playback().playing; }
std::int64_t video_picture() { return playback().clip.current(); }
std::int64_t video_picture_count() { return playback().pictureCount; }

int mpeg_stream_type(std::string_view name) {
    std::ifstream f(work_path(movie_name(name)), std::ios::binary);
    if (!f) return 0;
    unsigned char b[5] = {};
    f.read(reinterpret_cast<char*>(b), 5);
    if (f.gcount() < 5) return 255;
    if (b[0] == 0x00 && b[1] == 0x00 && b[2] == 0x01 && b[3] == 0xba) {
        if ((b[4] & 0xf0) == 0x20) return 1;
        if ((b[4] & 0xc0) == 0x40) return 2;
    }
    return 255;
}

}  // namespace kv::video
