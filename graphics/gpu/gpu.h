#pragma once
// The GPU device: GPU sprite layers (gpuKind 1) and animated-character layers (gpuKind 2)
// drawn with OpenGL ES 3 on a context of the device's own (EGL, surfaceless, so that it
// works the same in a window and headless; Mesa's llvmpipe where there is no GPU). The
// frame is drawn into an offscreen render texture and read back into the capture layer
// (LAYER_SET CopyFrame), where the software composition shows it like any image.
//
// The device is on when the character bridge is active or when the title or player asks
// for GPU sprites (--gpu, or the player setting); otherwise nothing here runs and the
// software path draws everything. docs/gpu.md tells authors the differences.
#include <cstdint>
#include <string>
#include <vector>

namespace kv::gpu {

struct GpuRequest {
    bool sprites = false;        // --gpu or the player's setting
    int width = 640, height = 480;  // window 0's logical size
    bool sixteenBitTextures = false;  // the player's settings: sprite tiles of 4 bits a channel,
    bool dither = true;               // dithered when they are made
};

// Start-up: 0 on, 1 fell back to the processor (message shown, drawing goes on), -1 fatal.
// Without a request and without the bridge nothing is created and the result is 0.
int start_device(const GpuRequest& request);
void stop_device();
// For kavrin --doctor: what a device would draw with here, as lines ("GL renderer: ..."),
// from a context made for the question and let go (or the running device's).
std::vector<std::string> describe_device();
// --gpu: the device is wanted for GPU sprites whether or not the bridge is present.
void request_sprites(bool on);
bool sprites_requested();
bool device_on();

// The whole-picture switch (SYSTEM_FUNCTION 80 on, 81 off).
void set_whole_picture(bool on);
bool whole_picture();

// The frame step's GPU frame for window 0: draws the GPU layers and copies the result
// into the capture layer when one is chosen. Nothing while the device is off.
void render_frame();
// The frame step's part: draws a GPU frame when something asked for one (a GPU layer
// changed, a character moves). True when window 0's picture was drawn by the GPU (the
// whole-picture switch) and composition must leave it alone.
bool frame_step();
// Something a GPU frame shows changed.
void request_redraw();
// The last frame drawn (BGRA rows of the logical size), for the whole-picture switch;
// nullptr when none.
const std::uint8_t* frame_pixels(int& width, int& height);

// Binds EMOTE_SET (with the other commands, before the scripts are loaded; it acts only on
// layers with a character player).
void add_emote_command();
// Hooks LAYER_SET's device arguments, the two image operations and the character loader
// (after the device and the bridge started).
void add_gpu_commands();

// The logical size changed (DISPLAY_RESET): the device is reset for the new size.
void resize_device(int width, int height);
// Treats the context as lost before the next frame (the test of the recovery).
void lose_context_for_test();
// Makes the next start_device fail as if no OpenGL were available (tests).
void fail_next_start_for_test();
// Lets only `count` more tile textures be made, as if texture memory ran out after them;
// -1 lifts the limit, and so does stopping the device (tests).
void limit_tile_textures_for_test(int count);
// The driver's next answer to "was the context reset?" is yes (tests; only where the
// driver offers the question).
void report_context_reset_for_test();

// Whether an OpenGL ES 3 context can be had at all (tests skip without one).
bool gl_available(std::string& why);

}  // namespace kv::gpu
