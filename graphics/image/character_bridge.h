#pragma once
// The animated-character bridge as the image loader sees it. The bridge is not active
// in this engine yet, so a character file loads as a blank 2 x 2 picture.
#include "graphics/image/image.h"

namespace kv::image::bridge {

bool active();
// Loads a character file (.psb) into a layer picture.
Status load_character(Bytes data, Picture& out);

}  // namespace kv::image::bridge
