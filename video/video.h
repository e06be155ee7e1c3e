#pragma once
// Video: clips played into a layer (VIDEO_PLAY, VIDEO_STOP, VIDEO_QUERY), the movie
// record that MCI_PLAY, MCI_STOP and MCI_QUERY keep, and the Flash commands, which
// answer as for a missing player (Flash movies do not play on Linux).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "video/movie_geometry.h"

namespace kv::video {

// Our own codes.
constexpr ErrorCode kErrDamagedVideo = 100219;  // file name, what is wrong

// The movie over the window, in logical screen pixels. VIDEO_PLAY's width and height
// arguments write w and h too, and VIDEO_QUERY reads them back.
struct MoviePlayback {
    std::string path;
    std::int64_t x = 0, y = 0, w = 0, h = 0;
    std::int64_t volume = 256;  // 0..256
    bool playing = false;
    bool deviceOpen = false;
};
MoviePlayback& movie_playback();

// Binds the nine commands into the command table.
void add_video_commands();

// The frame step's part: shows the picture that belongs to the time played (30 per
// second on the engine's clock) and ends the clip after its last picture.
void video_step();
// True while a movie over the window keeps the frame step from composing: with
// videoMethod 0 while the device is open (until MCI_STOP, also after the movie ended),
// with videoMethod 1 while the movie plays.
bool video_blocks_drawing();

// The way movies over the window play, from the user setting videoMethod: 0 the media
// control interface, 1 the filter graph (the default).
void set_movie_method(int method);
// What the window says about window 0's picture, for the movie's rectangle (the shell
// supplies it).
void set_movie_screen_source(MovieScreen (*source)());
// True while a movie's picture lies over window 0.
bool movie_shown();
// Draws the movie's picture over window 0's picture: `width` x `height` BGRA pixels of
// the logical size, which stand for the displayed area of the window.
void draw_movie_over(std::uint32_t* pixels, int width, int height);
// Stops what plays (shutdown).
void shutdown_video();

// The state of the clip in a layer, for tests and the debug log.
bool video_playing();
std::int64_t video_picture();        // the picture shown last (-1 before the first)
std::int64_t video_picture_count();

// The picture to show after `elapsed` milliseconds: elapsed x 30 / 1000, in 64 bits.
inline std::int64_t picture_at(std::uint32_t elapsed) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(elapsed) * 30 / 1000);
}

// The MPEG stream type of a file's first five bytes (MCI_QUERY and VIDEO_QUERY):
// 1 an MPEG-1 system stream, 2 an MPEG-2 program stream, 255 anything else; 0 when
// the file cannot be read (fewer than five bytes read count as anything else).
int mpeg_stream_type(std::string_view path);

}  // namespace kv::video
