/*
 * Opens the five FFmpeg shared libraries, each by the name built from its header's major version,
 * and fills one table of function pointers from them. load() makes one LibraryOpener per library
 * and takes every function into the FfmpegLibrary table through KV_TAKE. It then asks the openers,
 * in dependency order, for the first problem any of them met. ffmpeg_library() runs load() once,
 * through a function-local static, and hands out either the table or that reason.
 */
#include "video/ffmpeg_library.h"

#include "platform/library_table.h"

namespace kv::video {

namespace {

// "libavformat.so.59" from the header's LIBAVFORMAT_VERSION_MAJOR.
#define KV_SONAME(base, major) ("lib" base ".so." KV_STRING(major))
// Two levels are needed so the argument is expanded before # turns it into text:
// KV_STRING_(LIBAVUTIL_VERSION_MAJOR) alone would give the text "LIBAVUTIL_VERSION_MAJOR" rather
// than its number.
#define KV_STRING(x) KV_STRING_(x)
#define KV_STRING_(x) #x

// The five libraries, in the order they depend on each other.
enum FfmpegPart { kAvutil, kSwresample, kSwscale, kAvcodec, kAvformat, kPartCount };
// Indexed by FfmpegPart, so the entries must stay in the enum's order.
constexpr const char* kSonames[kPartCount] = {
    KV_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
    KV_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
    KV_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
    KV_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    KV_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
};

// The outcome of one load: `problem` is empty exactly when `ok` is true, and the table is only
// handed out in that case.
struct Loaded {
    FfmpegLibrary table{};
    bool ok = false;
    std::string problem;
};

// Looks up the function named fn in library `part` and stores it in the table field of the same
// name; it relies on the locals `parts` and `t` of load().
#define KV_TAKE(part, fn) parts[part].take(#fn, t.fn)

Loaded load() {
    Loaded loaded;
    // Each opener gets its library's name and the label "FFmpeg"; any failure is read afterwards
    // through problem().
    platform::LibraryOpener parts[kPartCount] = {{kSonames[kAvutil], "FFmpeg"},
                                                 {kSonames[kSwresample], "FFmpeg"},
                                                 {kSonames[kSwscale], "FFmpeg"},
                                                 {kSonames[kAvcodec], "FFmpeg"},
                                                 {kSonames[kAvformat], "FFmpeg"}};
    // The alias KV_TAKE writes through.
    FfmpegLibrary& t = loaded.table;
    KV_TAKE(kAvutil, av_strerror);
    KV_TAKE(kAvutil, av_log_set_level);
    KV_TAKE(kAvutil, av_malloc);
    KV_TAKE(kAvutil, av_free);
    KV_TAKE(kAvutil, av_freep);
    KV_TAKE(kAvutil, av_strdup);
    KV_TAKE(kAvutil, av_rescale);
    KV_TAKE(kAvutil, av_rescale_q);
    KV_TAKE(kAvutil, av_frame_alloc);
    KV_TAKE(kAvutil, av_frame_free);
    KV_TAKE(kAvutil, av_frame_unref);
    KV_TAKE(kAvutil, av_channel_layout_check);
    KV_TAKE(kAvutil, av_channel_layout_default);
    KV_TAKE(kAvutil, av_channel_layout_copy);
    KV_TAKE(kAvutil, av_channel_layout_uninit);
    KV_TAKE(kAvcodec, av_packet_alloc);
    KV_TAKE(kAvcodec, av_packet_free);
    KV_TAKE(kAvcodec, av_packet_unref);
    KV_TAKE(kAvcodec, av_packet_move_ref);
    KV_TAKE(kAvcodec, avcodec_find_decoder);
    KV_TAKE(kAvcodec, avcodec_get_name);
    KV_TAKE(kAvcodec, avcodec_alloc_context3);
    KV_TAKE(kAvcodec, avcodec_free_context);
    KV_TAKE(kAvcodec, avcodec_parameters_to_context);
    KV_TAKE(kAvcodec, avcodec_open2);
    KV_TAKE(kAvcodec, avcodec_send_packet);
    KV_TAKE(kAvcodec, avcodec_receive_frame);
    KV_TAKE(kAvformat, avio_alloc_context);
    KV_TAKE(kAvformat, avio_context_free);
    KV_TAKE(kAvformat, avformat_alloc_context);
    KV_TAKE(kAvformat, avformat_open_input);
    KV_TAKE(kAvformat, avformat_find_stream_info);
    KV_TAKE(kAvformat, avformat_close_input);
    KV_TAKE(kAvformat, av_find_best_stream);
    KV_TAKE(kAvformat, av_read_frame);
    KV_TAKE(kSwscale, sws_getCachedContext);
    KV_TAKE(kSwscale, sws_scale);
    KV_TAKE(kSwscale, sws_freeContext);
    KV_TAKE(kSwresample, swr_alloc_set_opts2);
    KV_TAKE(kSwresample, swr_init);
    KV_TAKE(kSwresample, swr_free);
    KV_TAKE(kSwresample, swr_get_out_samples);
    KV_TAKE(kSwresample, swr_convert);
    // The first library or function missing, in the order the libraries depend on each other,
    // is the reason. The libraries stay open either way: FFmpeg is not unloaded.
    for (const platform::LibraryOpener& part : parts)
        if (loaded.problem.empty()) loaded.problem = part.problem();
    loaded.ok = loaded.problem.empty();
    return loaded;
}

#undef KV_TAKE

}  // namespace

const FfmpegLibrary* ffmpeg_library(std::string& problem) {
    // A function-local static is initialised once even under concurrent first calls, and a failed
    // load is kept as it is and never retried.
    static const Loaded loaded = load();  // opened once, by the first caller
    if (!loaded.ok) {
        // Every caller after a failure gets the same reason.
        problem = loaded.problem;
        return nullptr;
    }
    return &loaded.table;
}

}  // namespace kv::video
