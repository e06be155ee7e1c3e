#pragma once
// FFmpeg, opened when the first movie plays. Linking it would load about 130 shared
// libraries (every codec FFmpeg was built with, and theirs) at every start, for titles
// that may never play a movie; opened here, a start pays nothing for it.
//
// The functions the movie player calls are reached through one table. The libraries are
// opened by the names of the major versions the engine was built against, so their
// structures match the headers it was compiled with; once opened they stay open.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <string>

namespace kv::video {

struct FfmpegLibrary {
    // libavutil
    decltype(&::av_strerror) av_strerror;
    decltype(&::av_log_set_level) av_log_set_level;
    decltype(&::av_malloc) av_malloc;
    decltype(&::av_free) av_free;
    decltype(&::av_freep) av_freep;
    decltype(&::av_strdup) av_strdup;
    decltype(&::av_rescale) av_rescale;
    decltype(&::av_rescale_q) av_rescale_q;
    decltype(&::av_frame_alloc) av_frame_alloc;
    decltype(&::av_frame_free) av_frame_free;
    decltype(&::av_frame_unref) av_frame_unref;
    decltype(&::av_channel_layout_check) av_channel_layout_check;
    decltype(&::av_channel_layout_default) av_channel_layout_default;
    decltype(&::av_channel_layout_copy) av_channel_layout_copy;
    decltype(&::av_channel_layout_uninit) av_channel_layout_uninit;
    // libavcodec
    decltype(&::av_packet_alloc) av_packet_alloc;
    decltype(&::av_packet_free) av_packet_free;
    decltype(&::av_packet_unref) av_packet_unref;
    decltype(&::av_packet_move_ref) av_packet_move_ref;
    decltype(&::avcodec_find_decoder) avcodec_find_decoder;
    decltype(&::avcodec_get_name) avcodec_get_name;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
    decltype(&::avcodec_free_context) avcodec_free_context;
    decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context;
    decltype(&::avcodec_open2) avcodec_open2;
    decltype(&::avcodec_send_packet) avcodec_send_packet;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame;
    // libavformat
    decltype(&::avio_alloc_context) avio_alloc_context;
    decltype(&::avio_context_free) avio_context_free;
    decltype(&::avformat_alloc_context) avformat_alloc_context;
    decltype(&::avformat_open_input) avformat_open_input;
    decltype(&::avformat_find_stream_info) avformat_find_stream_info;
    decltype(&::avformat_close_input) avformat_close_input;
    decltype(&::av_find_best_stream) av_find_best_stream;
    decltype(&::av_read_frame) av_read_frame;
    // libswscale
    decltype(&::sws_getCachedContext) sws_getCachedContext;
    decltype(&::sws_scale) sws_scale;
    decltype(&::sws_freeContext) sws_freeContext;
    // libswresample
    decltype(&::swr_alloc_set_opts2) swr_alloc_set_opts2;
    decltype(&::swr_init) swr_init;
    decltype(&::swr_free) swr_free;
    decltype(&::swr_get_out_samples) swr_get_out_samples;
    decltype(&::swr_convert) swr_convert;
};

// The table, opened on the first call (from any thread; later calls only read it).
// nullptr when a library or one of its functions is missing, with the reason in
// `problem` (the same reason on every later call).
const FfmpegLibrary* ffmpeg_library(std::string& problem);

}  // namespace kv::video
