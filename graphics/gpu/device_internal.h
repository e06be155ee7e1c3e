#pragma once
// Shared between the device and the character bridge: the device record and the GPU
// resources of a layer.
#include <cstdint>
#include <vector>

#include "core/node_tree.h"
#include "graphics/gpu/gl_library.h"
#include "graphics/gpu/tiles.h"
#include "graphics/layer/layer.h"

namespace kv::gpu {

// A layer's tiles (row-major, across then down) and, for an animated character, its player.
struct LayerTiles : layer::GpuResources {
    ~LayerTiles() override;
    void release_textures();
    std::uint64_t generation = 0;  // the device the textures belong to
    layer::Layer* owner = nullptr;
    std::vector<int> widths, heights;
    std::vector<GLuint> textures;
    GLuint framebuffer = 0;    // characters draw into their single tile through it
    bool sixteenBit = false;   // the tiles hold 4 bits a channel
    std::uint32_t player = 0;  // the character player, 0 = none
};

// The tiles of a layer, made (empty) on first use.
LayerTiles& tiles_of(layer::Layer& l);
LayerTiles* existing_tiles(layer::Layer& l);

// The live device's generation, 0 while the device is off.
std::uint64_t live_generation();

// Uploads the layer's image into tiles within the given limits: 0, -1 after the message.
int upload_layer(layer::Layer& l, int level_selector, int width_limit, int height_limit);
// Draws one layer with its transform into the current framebuffer (the caller set it up).
void draw_layer(layer::Layer& l, layer::Layer* rule, layer::Layer* second);

int device_width();
int device_height();
GLuint render_framebuffer();

}  // namespace kv::gpu
