#pragma once
// The geometry operations of LAYER_IMAGE_OP: resizing by five methods, rotation, and
// the operations between layers (pastes, cross-fade, difference and equality keys).
// image_ops.cpp registers them.
#include <cstdint>

#include "graphics/commands/image_ops.h"

namespace kv::layer {

constexpr ErrorCode kErrRotateRectangle = 101282;
constexpr ErrorCode kErrNeedsPasteDestination = 101298;
// Target sizes of a resize, in whole pixels.
constexpr std::int64_t kMaxTargetSize = 8192;

// The operations of this file; image_ops.cpp lists them in its table with their
// checks. A resize takes its method from the operation argument that selected it.
int op_resize(ImageOp& op);
int op_rotate(ImageOp& op);
int op_paste(ImageOp& op);
int op_paste_both(ImageOp& op);
int op_cross_fade(ImageOp& op);
int op_nothing(ImageOp& op);
int op_difference_key(ImageOp& op);
int op_equality_key(ImageOp& op);

// The bicubic kernel (a = -1) at distance i / 256 pixels (0 <= i <= 512), times 256.
int bicubic_weight(int i);
// The Lanczos window sinc(x) sinc(x / 2) for |x| < 2, 0 beyond.
double lanczos_window(double x);

}  // namespace kv::layer
