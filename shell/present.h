#pragma once
// Software presentation: the finished picture of a window (its canvas, BGRA at
// the window's logical size) goes to the screen 1:1, scaled by the engine's own
// scalers into the display size where window 0 is shown at another size, at
// the letterbox offset. A hidden window shows black.
#include <cstdint>

#include "graphics/layer/compose.h"
#include "video/movie_geometry.h"

namespace kv {

// Presents window `window` from its canvas. `changed`: the canvas changed in this
// frame (an unchanged picture is only presented again when a repaint is pending).
void present_engine_window(int window, const std::uint32_t* canvas, int width, int height, bool changed);

// The frame step's present of window `window`: the canvas of the layer set it shows
// (blank when it shows none or the set is invisible).
void present_window_layers(int window);

// The picture window `window` shows: its layer set's, with a window movie's picture and
// the open menu drawn over it for window 0 (the screenshot takes the same picture).
layer::WindowPicture shown_picture(int window);

// Where window 0's picture is shown, for the rectangle of a movie over the window.
video::MovieScreen movie_screen();

// The input step of the open menu: pointer, left press and the menu keys; F10 or Alt
// opens window 0's menu bar.
void menu_input_step();

}  // namespace kv
