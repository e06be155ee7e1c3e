#pragma once
// LAYER_IMAGE_OP (slot 2): one image operation on a source layer, written into the
// source or into a destination layer.
//
// The command reads its common arguments into an ImageOp (source, up to three
// destinations, level and second operand, text, source rectangle, target size),
// then runs the first present operation argument in the engine's fixed order. One
// table in image_ops.cpp lists the operations in that order, each with its level
// range, its operand checks and its function (image_filters.h, image_geometry.h); an
// operation argument without a function reports our code 109010, so a script never
// silently gets a picture it did not ask for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "graphics/layer/layer.h"
#include "core/node_tree.h"
#include "core/errors.h"

namespace kv::layer {

constexpr ErrorCode kErrDestinationIsSet = 101291;
constexpr ErrorCode kErrNeedsDestination = 101296;

struct ImageOp {
    int operation = 0;  // argument position that selected the operation
    std::int64_t value = 0;  // the operation argument's own value
    NamedNode* source = nullptr;
    NamedNode* dest[3] = {nullptr, nullptr, nullptr};
    int destCount = 0;  // destinations given (dest[0] is dst1 when > 0)
    std::int64_t level = 0, second = 0;  // arguments Level and Second (0 when absent)
    bool hasLevel = false, hasSecond = false;
    std::string text;  // argument Text
    // Source rectangle, inclusive, in pixels (Left to Bottom) and hundredths (LeftFine to
    // BottomFine); clamped to the image except for the geometry operations.
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;
    std::int64_t leftFine = 0, topFine = 0, rightFine = 0, bottomFine = 0;
    // Target size in pixels (Width, Height) and hundredths (WidthFine, HeightFine).
    std::int64_t width = 0, height = 0, widthFine = 0, heightFine = 0;
    bool rectGiven = false;  // any rectangle argument
    bool sizeGiven = false;  // any size argument
};

// An operation: 0 when done, -1 after reporting its failure.
using ImageOperation = int (*)(ImageOp& op);

// The text operation (font slot and text arguments); nullptr until the text work
// installs it. It draws before the operation the table picks, which still runs.
void set_text_operation(ImageOperation fn);
// The sprite paste (GpuPaste) and layer render (Capture) of the GPU device; nullptr
// (the default) makes both do nothing, as they do while the device is off.
void set_gpu_operations(ImageOperation paste, ImageOperation capture);

// Hands an animated character's player from the source layer to dst1 after the two
// copy operations; nullptr (the default, no character bridge) leaves players alone.
using PlayerMove = void (*)(NamedNode* source, NamedNode* dest);
void set_player_move(PlayerMove fn);

// The command handler.
int cmd_layer_image_op();

// Shared by the operations. The layer an operation reads: nullptr when there is nothing to
// do. A set without a destination is left alone: its canvas is the composition's.
Layer* readable_source(const ImageOp& op);
// Pixels in a w x h picture (or the offset of row h), without int overflow.
inline std::size_t count_of(int w, int h) { return static_cast<std::size_t>(w) * static_cast<std::size_t>(h); }

}  // namespace kv::layer
