#pragma once
// LAYER_IMAGE_OP (slot 2): one image operation on a source layer, written into the
// source or into a destination layer.
//
// The command reads its common arguments into an ImageOp (source, up to three
// destinations, level and second operand, text, source rectangle, target size),
// then runs the first present operation argument in the engine's fixed order. The
// operations themselves are functions registered per argument position; an
// operation argument without a registered function reports our code 109010, so a
// script never silently gets a picture it did not ask for.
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
    std::int64_t level = 0, second = 0;  // args 9 and 10 (0 when absent)
    bool hasLevel = false, hasSecond = false;
    std::string text;  // arg 11
    // Source rectangle, inclusive, in pixels (args 12-15) and hundredths (18-21);
    // clamped to the image except for the geometry operations.
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;
    std::int64_t leftFine = 0, topFine = 0, rightFine = 0, bottomFine = 0;
    // Target size in pixels (16, 17) and hundredths (22, 23).
    std::int64_t width = 0, height = 0, widthFine = 0, heightFine = 0;
    bool rectGiven = false;  // any of 12-15, 18-21
    bool sizeGiven = false;  // any of 16, 17, 22, 23
};

// An operation: 0 when done, -1 after reporting its failure.
using ImageOperation = int (*)(ImageOp& op);

// The operation argument positions in the order the command looks at them.
inline constexpr int kImageOperationOrder[] = {24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 42, 43, 44, 45,
                                               46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 62, 57, 58,
                                               59, 60, 61, 63, 64, 34, 35, 36, 37, 38, 39, 40, 41, 65,
                                               66, 67, 68, 69, 70};
// Font slot and text (63, 64): drawn by the text work through this hook, after which
// the later operation arguments are still looked at.
inline constexpr int kTextOperationFont = 63;
inline constexpr int kTextOperationText = 64;
// Pad or crop: the rectangle arguments are margins.
inline constexpr int kPadOperation = 41;

// Registers (or with nullptr removes) the operation of argument `position`.
void set_image_operation(int position, ImageOperation fn);
ImageOperation image_operation(int position);
// The text operation; nullptr until the text work installs it.
void set_text_operation(ImageOperation fn);

// The geometry operations (resizing, rotating, pasting, keying, padding) see the
// rectangle as given; the others see it clamped to the source image.
bool unclamped_rectangle(int position);

// The command handler.
int cmd_layer_image_op();

// The operations this build carries out, registered by add_layer_commands():
// the pixel operations of image_filters.h (rectangle copies 65 and 66, colour, tone,
// brightness, threshold, flips, mosaic, blurs, inversion, fills, alpha ramp, trim, pad, exchange) and the
// geometry operations of image_geometry.h (resizing, rotation, pastes, cross-fade, keys).
void register_builtin_image_operations();

}  // namespace kv::layer
