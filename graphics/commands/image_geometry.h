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

// The operand checks of the geometry operations (part of check_operands): a target
// size outside 1..kMaxTargetSize (101000), a rectangle given to a rotation (101282),
// a paste, cross-fade or key without a destination (101298). 0 when the operation
// may run, -1 after the report (stop flag).
int check_geometry_operands(int position, bool rect_given, bool has_dest, std::int64_t target_w,
                            std::int64_t target_h);

// Registers the operations of this file.
void register_geometry_operations();

// The bicubic kernel (a = -1) at distance i / 256 pixels (0 <= i <= 512), times 256.
int bicubic_weight(int i);
// The Lanczos window sinc(x) sinc(x / 2) for |x| < 2, 0 beyond.
double lanczos_window(double x);

}  // namespace kv::layer
