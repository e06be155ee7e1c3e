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

// The operand checks of operation `position`, made before any destination is
// created: a level outside the operation's range (101000 with the argument, the
// value and the range), a rectangle or size where none is allowed, a missing
// destination, a resize target size (whole pixels) outside 1..8192. 0 when the
// operation may run, -1 after the report (stop flag).
int check_operands(int position, std::int64_t level, bool rect_given, bool size_given, bool has_dest,
                   std::int64_t target_w = 0, std::int64_t target_h = 0);

// Registers the operations of this file.
void register_filter_operations();

// The halving kernel of radius f (f = 0 counts as 1): 2f + 1 weights, a plateau of
// 512 around the centre 2 * (2f / 8) + 1 wide, halving per step outward.
void halving_kernel(int f, int* weights);

}  // namespace kv::layer
