#pragma once
// Loading a game file as a picture (through the file service).
#include <string_view>
#include <vector>

#include "graphics/image/image.h"

namespace kv::image {

// Loads the game file named `name` (probed with the image extensions) and decodes it.
// A name that finds no file gives the empty picture and true. Failures are reported
// (messages shown, codes reported with the name, quit flag left alone) and give false.
bool load_image(std::string_view name, Picture& out, std::vector<GifFrame>* frames = nullptr);

}  // namespace kv::image
