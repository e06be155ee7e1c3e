/*
 * Runs one LAYER_IMAGE_OP command: it decodes the arguments, finds the source layer, picks the
 * operation from the first given row of kOperations, checks that row's operands, then creates or
 * finds the destinations and fills an ImageOp for the operation's function. Every refusal
 * (unsupported operation, bad level or target size, forbidden rectangle, missing destination, a
 * set as destination) comes before any destination layer is created. Text, GPU and player moves go
 * through hook pointers that the set_* functions install. When a text argument and another
 * operation are both given, the text hook runs first. A failing text hook stops the other
 * operation.
 */
#include "graphics/commands/image_ops.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "graphics/layer/compose.h"
#include "graphics/commands/image_filters.h"
#include "graphics/commands/image_geometry.h"
#include "graphics/commands/layer_commands.h"
#include "graphics/layer/layer_tree.h"
#include "script/decode.h"
#include "script/script_set.h"

namespace kv::layer {

namespace {

namespace pos = arg::LayerImageOp;

// The level argument's allowed values; hi < lo: any level.
struct LevelRange {
    // The default hi of -1 lies below lo, so a row that leaves `level` unset accepts any level.
    std::int64_t lo = 0, hi = -1;
};

// One operation argument: what it checks before anything changes, and what runs.
struct OperationRow {
    int position = 0;
    ImageOperation run = nullptr;  // nullptr: this build does not carry it out (109010)
    LevelRange level{};
    bool targetSize = false;          // the target size must be 1..kMaxTargetSize
    ErrorCode rectangleError = 0;     // a rectangle given is this error
    bool sizeIsRectangle = false;     // so is a target size given
    ErrorCode destinationError = 0;   // no destination given is this error
    bool unclamped = false;           // sees the rectangle as given, not clamped to the source
    bool margins = false;             // the rectangle arguments are margins
    bool text = false;                // drawn by the text hook; the next operation still runs
};

// Level ranges shared by several rows: 0..256 for factors, 0..0xFFFFFF for colour levels, 0..1 for
// on/off switches.
constexpr LevelRange k256{0, 256}, kColour{0, 0xFFFFFF}, kSwitch{0, 1};

// The two operations of the GPU device; without a device they do nothing.
ImageOperation g_gpu_paste = nullptr;
ImageOperation g_gpu_capture = nullptr;
// A missing hook counts as success, so GpuPaste and Capture are accepted and change nothing.
int op_gpu_paste(ImageOp& op) { return g_gpu_paste != nullptr ? g_gpu_paste(op) : 0; }
int op_gpu_capture(ImageOp& op) { return g_gpu_capture != nullptr ? g_gpu_capture(op) : 0; }

// The copy operations take an animated character's player along to dst1.
PlayerMove g_player_move = nullptr;
// The copy function is a template argument, so each table row gets its own plain function pointer.
// The player moves only after a successful copy (0) that has a destination.
template <ImageOperation kCopy>
int copy_with_player(ImageOp& op) {
    const int r = kCopy(op);
    if (r == 0 && g_player_move != nullptr && op.destCount > 0) g_player_move(op.source, op.dest[0]);
    return r;
}

// In the order the command looks at them: the first one given runs.
constexpr OperationRow kOperations[] = {
    {.position = pos::ResizeNearest, .run = op_resize, .targetSize = true, .unclamped = true},
    {.position = pos::ResizeBilinear, .run = op_resize, .targetSize = true, .unclamped = true},
    {.position = pos::ResizeBicubic, .run = op_resize, .targetSize = true, .unclamped = true},
    {.position = pos::ResizeSupersample, .run = op_resize, .targetSize = true, .unclamped = true},
    {.position = pos::ResizeLanczos, .run = op_resize, .targetSize = true, .unclamped = true},
    {.position = pos::Rotate, .run = op_rotate, .rectangleError = kErrRotateRectangle},
    {.position = pos::RotateSmooth, .run = op_rotate, .rectangleError = kErrRotateRectangle},
    {.position = pos::Saturation, .run = op_saturation, .level = k256},
    {.position = pos::Tone, .run = op_tone, .level = kColour},
    {.position = pos::Sepia, .run = op_sepia, .level = kColour},
    {.position = pos::Brightness, .run = op_brightness, .level = k256},
    {.position = pos::Threshold, .run = op_threshold, .level = k256},
    {.position = pos::FlipVertical, .run = op_flip_vertical, .level = kSwitch},
    {.position = pos::FlipHorizontal, .run = op_flip_horizontal, .level = kSwitch},
    {.position = pos::Mosaic, .run = op_mosaic, .level = k256, .rectangleError = kErrMosaicRectangle},
    {.position = pos::Blur, .run = op_blur, .level = k256},
    {.position = pos::BlurHorizontal, .run = op_blur_horizontal, .level = k256},
    {.position = pos::BlurVertical, .run = op_blur_vertical, .level = k256},
    {.position = pos::BoxBlur, .run = op_box_blur, .level = k256},
    {.position = pos::AlphaBlur, .run = op_alpha_blur, .level = k256},
    {.position = pos::AlphaBoxBlur, .run = op_alpha_box_blur, .level = k256},
    {.position = pos::Shuffle, .run = op_shuffle, .level = k256, .rectangleError = kErrShuffleRectangle},
    {.position = pos::WaveHorizontal, .run = op_wave_horizontal},
    {.position = pos::WaveVertical, .run = op_wave_vertical},
    {.position = pos::Wave, .run = op_wave},
    {.position = pos::Twirl, .run = op_twirl},
    {.position = pos::Invert, .run = op_invert, .level = kSwitch},
    {.position = pos::FillColour, .run = op_fill_colour},
    {.position = pos::SetAlpha, .run = op_set_alpha},
    {.position = pos::FillValue, .run = op_fill_value},
    {.position = pos::AlphaRamp, .run = op_alpha_ramp},
    {.position = pos::Font, .text = true},
    {.position = pos::DrawText, .text = true},
    {.position = pos::Paste, .run = op_paste, .destinationError = kErrNeedsPasteDestination, .unclamped = true},
    {.position = pos::PasteBoth, .run = op_paste_both, .destinationError = kErrNeedsPasteDestination, .unclamped = true},
    {.position = pos::CrossFade, .run = op_cross_fade, .destinationError = kErrNeedsPasteDestination, .unclamped = true},
    {.position = pos::Nothing, .run = op_nothing, .destinationError = kErrNeedsPasteDestination, .unclamped = true},
    {.position = pos::DifferenceKey, .run = op_difference_key, .destinationError = kErrNeedsPasteDestination,
     .unclamped = true},
    {.position = pos::EqualityKey, .run = op_equality_key, .destinationError = kErrNeedsPasteDestination,
     .unclamped = true},
    {.position = pos::Trim, .run = op_trim, .level = {0, 15}},
    {.position = pos::Pad, .run = op_pad, .unclamped = true, .margins = true},
    {.position = pos::CopyWithProperties, .run = copy_with_player<op_copy_with_properties>,
     .destinationError = kErrNeedsDestination},
    {.position = pos::Copy, .run = copy_with_player<op_copy>, .destinationError = kErrNeedsDestination},
    {.position = pos::Exchange, .run = op_exchange, .rectangleError = kErrExchangeGeometry, .sizeIsRectangle = true,
     .destinationError = kErrExchangeNeedsDestination},
    {.position = pos::ExchangeAll, .run = op_exchange_all, .rectangleError = kErrExchangeGeometry,
     .sizeIsRectangle = true, .destinationError = kErrExchangeNeedsDestination},
    {.position = pos::GpuPaste, .run = op_gpu_paste, .unclamped = true},
    {.position = pos::Capture, .run = op_gpu_capture, .unclamped = true},
};

// Set by set_text_operation; while it is null, a Font or DrawText argument makes the command
// report kErrNotImplemented.
ImageOperation g_text_operation = nullptr;

std::int64_t int_or(int position, std::int64_t fallback) {
    return argument_given(position) ? argument_int(position) : fallback;
}

bool any_given(std::initializer_list<int> positions) {
    for (int p : positions)
        if (argument_given(p)) return true;
    return false;
}
// True if any of the eight edge arguments is given, in whole pixels or in hundredths.
bool rectangle_given() {
    return any_given({pos::Left, pos::Top, pos::Right, pos::Bottom, pos::LeftFine, pos::TopFine, pos::RightFine,
                      pos::BottomFine});
}
bool size_given() { return any_given({pos::Width, pos::Height, pos::WidthFine, pos::HeightFine}); }

// Returns -1 so that a caller can pass the report's result straight back as the stop flag.
int report_at(ErrorCode code, int position) {
    reportScriptErrorf(code, 1, {command_name(Slot::LayerImageOp), position});
    return -1;
}

// The operand checks of the operation, made before any destination is created: 0 when
// it may run, -1 after the report (stop flag). The target size is in whole pixels.
int check_operands(const OperationRow& row, bool has_dest, std::int64_t target_w, std::int64_t target_h) {
    // An absent level counts as 0 for the check. Trim (0..15) passes without one, but a Tone level
    // of 0x1000000 is reported with its range 0..0xFFFFFF.
    const std::int64_t level = int_or(pos::Level, 0);
    if (row.level.hi >= row.level.lo && (level < row.level.lo || level > row.level.hi)) {
        reportScriptErrorf(kErrRangeError, 1,
                           {command_name(Slot::LayerImageOp), argument_name(Slot::LayerImageOp, pos::Level),
                            static_cast<long long>(level), static_cast<long long>(row.level.lo),
                            static_cast<long long>(row.level.hi)});
        return -1;
    }
    // Width is checked before height and only the first bad size is reported. For example, a width
    // of 0 is reported as 0 against 1..8192.
    if (row.targetSize) {
        const std::int64_t sizes[2] = {target_w, target_h};
        const int names[2] = {pos::Width, pos::Height};
        for (int i = 0; i < 2; ++i) {
            if (sizes[i] >= 1 && sizes[i] <= kMaxTargetSize) continue;
            reportScriptErrorf(kErrRangeError, 1,
                               {command_name(Slot::LayerImageOp), argument_name(Slot::LayerImageOp, names[i]),
                                static_cast<long long>(sizes[i]), 1LL, static_cast<long long>(kMaxTargetSize)});
            return -1;
        }
    }
    // Rows with a rectangle error refuse any edge argument. Exchange rows also refuse any size
    // argument.
    if (row.rectangleError != 0 && (rectangle_given() || (row.sizeIsRectangle && size_given())))
        return report_at(row.rectangleError, row.position);
    // Only paste-like, copy and exchange rows carry a destination error; other rows may run with
    // no destination.
    if (row.destinationError != 0 && !has_dest) return report_at(row.destinationError, row.position);
    return 0;
}

// Reads the rectangle and size arguments of `op` against the source image.
void read_geometry(ImageOp& op, const Layer& src, const OperationRow* row) {
    // A source without pixels counts as 0 x 0, so the default right and bottom become -1, an empty
    // rectangle.
    const std::int64_t w = src.ownPixels ? src.ownPixels.width() : 0;
    const std::int64_t h = src.ownPixels ? src.ownPixels.height() : 0;
    op.left = int_or(pos::Left, 0);
    op.top = int_or(pos::Top, 0);
    // Padding reads the four as margins, 0 when absent.
    const bool margins = row != nullptr && row->margins;
    // By default the rectangle covers the whole image. A width of 640 gives right 639 and, below,
    // rightFine 63900.
    op.right = int_or(pos::Right, margins ? 0 : w - 1);
    op.bottom = int_or(pos::Bottom, margins ? 0 : h - 1);
    op.width = int_or(pos::Width, 0);
    op.height = int_or(pos::Height, 0);
    // Hundredths default to the pixels, limited first so that any script value fits.
    op.leftFine = int_or(pos::LeftFine, limit_position(op.left) * 100);
    op.topFine = int_or(pos::TopFine, limit_position(op.top) * 100);
    op.rightFine = int_or(pos::RightFine, limit_position(op.right) * 100);
    op.bottomFine = int_or(pos::BottomFine, limit_position(op.bottom) * 100);
    op.widthFine = int_or(pos::WidthFine, limit_position(op.width) * 100);
    op.heightFine = int_or(pos::HeightFine, limit_position(op.height) * 100);
    op.rectGiven = rectangle_given();
    op.sizeGiven = size_given();
    // Resizes, pastes, keys, padding and the GPU rows keep the values as given and deal with
    // positions outside the image themselves.
    if (row != nullptr && row->unclamped) return;
    // Left and top land inside the image, while right and bottom may reach -1. With w = 100, left
    // -5 becomes 0, right 500 becomes 99, and rightFine is limited to -100..9900.
    op.left = std::clamp<std::int64_t>(op.left, 0, std::max<std::int64_t>(w - 1, 0));
    op.top = std::clamp<std::int64_t>(op.top, 0, std::max<std::int64_t>(h - 1, 0));
    op.right = std::clamp<std::int64_t>(op.right, -1, w - 1);
    op.bottom = std::clamp<std::int64_t>(op.bottom, -1, h - 1);
    op.leftFine = std::clamp<std::int64_t>(op.leftFine, 0, std::max<std::int64_t>(w - 1, 0) * 100);
    op.topFine = std::clamp<std::int64_t>(op.topFine, 0, std::max<std::int64_t>(h - 1, 0) * 100);
    op.rightFine = std::clamp<std::int64_t>(op.rightFine, -100, (w - 1) * 100);
    op.bottomFine = std::clamp<std::int64_t>(op.bottomFine, -100, (h - 1) * 100);
}

}  // namespace

// Returns null when the layer is missing or has no pixels. It also returns null when the source is
// a set and no destination is given, because the result would then be written into the source
// itself.
Layer* readable_source(const ImageOp& op) {
    Layer* src = layer_of(op.source);
    if (src == nullptr || !src->ownPixels) return nullptr;
    if (op.destCount == 0 && is_set(op.source)) return nullptr;
    return src;
}

void set_text_operation(ImageOperation fn) { g_text_operation = fn; }
void set_player_move(PlayerMove fn) { g_player_move = fn; }

void set_gpu_operations(ImageOperation paste, ImageOperation capture) {
    g_gpu_paste = paste;
    g_gpu_capture = capture;
}

// Returns 0 when done or when nothing applies, and -1 after a reported error.
int cmd_layer_image_op() {
    if (decode_arguments(Slot::LayerImageOp) != 0) return -1;
    ImageOp op;
    op.source = find_layer(numbered_path(argument_string(pos::Source), argument_given(pos::SourceNumber),
                                         argument_int(pos::SourceNumber)));
    Layer* src = layer_of(op.source);
    // A missing source layer ends the command with no report and nothing changed.
    if (src == nullptr) return 0;

    // Which operation runs, known before anything changes: an operation this build
    // does not carry out stops the command with nothing done.
    bool text = false;
    const OperationRow* row = nullptr;
    // Table order decides which operation runs: the first given non-text row wins and later given
    // rows are ignored.
    for (const OperationRow& r : kOperations) {
        if (!argument_given(r.position)) continue;
        // Text rows only raise the flag and the scan goes on, so a text argument and one further
        // operation can both run.
        if (r.text) {
            text = true;
            continue;
        }
        row = &r;
        op.operation = r.position;
        op.value = argument_int(r.position);
        break;
    }
    // When both are given, Font takes precedence over DrawText for the error report and for the
    // operation the hook sees.
    const int text_position = argument_given(pos::Font) ? pos::Font : pos::DrawText;
    if (text && g_text_operation == nullptr) {
        reportScriptErrorf(kErrNotImplemented, 1, {"LAYER_IMAGE_OP", text_position});
        return -1;
    }
    // A selected row without a run function ends the command here, before any operand is checked.
    if (row != nullptr && row->run == nullptr) {
        reportScriptErrorf(kErrNotImplemented, 1, {"LAYER_IMAGE_OP", op.operation});
        return -1;
    }

    // Operand checks, before any destination is created.
    // The target size in whole pixels: the hundredths when given, else the pixels.
    const std::int64_t target_w =
        argument_given(pos::WidthFine) ? argument_int(pos::WidthFine) / 100 : int_or(pos::Width, 0);
    const std::int64_t target_h =
        argument_given(pos::HeightFine) ? argument_int(pos::HeightFine) / 100 : int_or(pos::Height, 0);
    const bool has_dest = argument_given(pos::Dest1) || argument_given(pos::Dest2) || argument_given(pos::Dest3);
    // With no row selected (text only, or no operation at all), no operand checks are made.
    if (row != nullptr && check_operands(*row, has_dest, target_w, target_h) != 0) return -1;

    // Destinations: a set cannot be one (checked for all three before any is made);
    // missing ones become plain layers of priority 1.
    static constexpr int kDests[3] = {pos::Dest1, pos::Dest2, pos::Dest3};
    static constexpr int kDestNumbers[3] = {pos::Dest1Number, pos::Dest2Number, pos::Dest3Number};
    std::string paths[3];
    // All three paths are checked before any layer is found or made, so a refused Dest3 leaves no
    // Dest1 layer behind. A trailing '/' marks a set.
    for (int i = 0; i < 3; ++i) {
        if (!argument_given(kDests[i])) continue;
        std::string& path = paths[i];
        path = numbered_path(argument_string(kDests[i]), argument_given(kDestNumbers[i]), argument_int(kDestNumbers[i]));
        if (!path.empty() && path.back() == '/') {
            reportScriptErrorf(kErrDestinationIsSet, 1, {path});
            return -1;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (!argument_given(kDests[i])) continue;
        const std::string& path = paths[i];
        NamedNode* d = find_layer(path);
        // Missing destinations are created with priority 1. A failed creation stops the command,
        // and layers made for earlier destinations stay.
        if (d == nullptr) d = create_layer(path, 1);
        if (d == nullptr) return -1;
        mark_node_dirty(d);
        // Only given destinations are stored, packed in order, so a lone Dest2 becomes dest[0].
        op.dest[op.destCount++] = d;
    }
    // A set is read as its current picture.
    if (is_set(op.source)) {
        // The set's canvas is composed now so that the operation reads its current picture. A
        // failed composition stops the command after the destinations already exist.
        mark_set_wholly_dirty(op.source);
        if (!compose_set_canvas(op.source)) return -1;
    }
    op.hasLevel = argument_given(pos::Level);
    op.hasSecond = argument_given(pos::Second);
    op.level = int_or(pos::Level, 0);
    op.second = int_or(pos::Second, 0);
    op.text = argument_string(pos::Text);
    read_geometry(op, *src, row);

    if (text) {
        // The hook sees the text position as the operation. The selected row's position is
        // restored afterwards so that its function receives its own operation.
        const int keep = op.operation;
        op.operation = text_position;
        if (g_text_operation(op) != 0) return -1;
        op.operation = keep;
    }
    // With only text, or nothing, given, the command ends successfully here.
    if (row == nullptr) return 0;
    return row->run(op);
}

}  // namespace kv::layer
