#pragma once
// Composition: drawing a set's children, bottom to top, into a canvas, limited
// to the dirty rectangle, on the pixel worker pool.
//
// Direct mode (a window's picture): the children of nested sets are drawn
// straight into the shown set's canvas at their accumulated offsets; a 0 x 0
// set is a transparent container. Indirect mode (compose_set_canvas): every set
// is composed into its own canvas, which is then drawn into its parent like an
// opaque layer.
#include <cstddef>
#include <cstdint>

#include "graphics/layer/layer.h"
#include "core/node_tree.h"

namespace kv::layer {

// Composes `set` into `target`'s canvas. (ox, oy) is where the set's top-left
// pixel lies in the target; clip limits the area, in the set's coordinates.
// False when a buffer could not be allocated (reported; the composition ends).
bool compose_layer_set(NamedNode* set, NamedNode* target, bool direct, bool nested, std::int64_t ox,
                       std::int64_t oy, const Rect& clip);

// Composes the set's dirty area into its own canvas at once (indirect mode).
bool compose_set_canvas(NamedNode* set);

// The frame step's composition of window w: when it shows a visible set whose
// changed flag is set, the set's dirty area is recomposed in direct mode.
bool compose_window(int window);

// Tone and saturation of a BGRA image (alpha bytes untouched), in place.
void apply_tone(std::uint8_t* pixels, std::size_t count, std::int32_t tone);
void apply_saturation(std::uint8_t* pixels, std::size_t count, std::int32_t saturation);

// ---- the window picture ------------------------------------------------------------
// The canvas of the set window w shows: what composition drew and presentation reads.
struct WindowPicture {
    const std::uint32_t* pixels = nullptr;  // BGRA rows, stride width
    int width = 0;
    int height = 0;
    bool changed = false;  // composed this frame
    bool visible = false;  // the set is visible (an invisible set leaves the window blank)
    std::int64_t x = 0, y = 0;  // the set's position: the picture's offset in the client area
};
WindowPicture window_picture(int window);

// Today's presentation: hands window w's picture, when it changed, to the
// platform window as it is (no scaling).
void hand_over_picture(int window);

}  // namespace kv::layer
