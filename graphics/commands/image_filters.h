#pragma once
// The pixel operations of LAYER_IMAGE_OP: colour and tone filters, brightness,
// threshold, flips, inversion, fills and the alpha ramp, cell shuffle, waves and
// twirl, trimming and padding, rectangle copies and the exchange of two layers.
// image_ops.cpp registers them.
#include <cstdint>

#include "graphics/commands/image_ops.h"

namespace kv::layer {

constexpr ErrorCode kErrRangeError = 101000;
constexpr ErrorCode kErrExchangeGeometry = 101281;
constexpr ErrorCode kErrMosaicRectangle = 101283;
constexpr ErrorCode kErrShuffleRectangle = 101284;
constexpr ErrorCode kErrExchangeNeedsDestination = 101297;

// The operations of this file, one per operation argument; image_ops.cpp lists them
// in its table with their ranges and checks.
int op_saturation(ImageOp& op);
int op_tone(ImageOp& op);
int op_sepia(ImageOp& op);
int op_brightness(ImageOp& op);
int op_threshold(ImageOp& op);
int op_flip_vertical(ImageOp& op);
int op_flip_horizontal(ImageOp& op);
int op_mosaic(ImageOp& op);
int op_blur(ImageOp& op);
int op_blur_horizontal(ImageOp& op);
int op_blur_vertical(ImageOp& op);
int op_box_blur(ImageOp& op);
int op_alpha_blur(ImageOp& op);
int op_alpha_box_blur(ImageOp& op);
int op_shuffle(ImageOp& op);
int op_wave_horizontal(ImageOp& op);
int op_wave_vertical(ImageOp& op);
int op_wave(ImageOp& op);
int op_twirl(ImageOp& op);
int op_invert(ImageOp& op);
int op_fill_colour(ImageOp& op);
int op_set_alpha(ImageOp& op);
int op_fill_value(ImageOp& op);
int op_alpha_ramp(ImageOp& op);
int op_trim(ImageOp& op);
int op_pad(ImageOp& op);
int op_copy_with_properties(ImageOp& op);  // the rectangle copy that takes the layer properties too
int op_copy(ImageOp& op);
int op_exchange(ImageOp& op);
int op_exchange_all(ImageOp& op);

// The halving kernel of radius f (f = 0 counts as 1): 2f + 1 weights, a plateau of
// 512 around the centre 2 * (2f / 8) + 1 wide, halving per step outward.
void halving_kernel(int f, int* weights);

}  // namespace kv::layer
