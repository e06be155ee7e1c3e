#include "graphics/commands/image_ops.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>

#include "graphics/layer/compose.h"
#include "graphics/commands/image_filters.h"
#include "graphics/commands/image_geometry.h"
#include "graphics/commands/layer_commands.h"
#include "graphics/layer/layer_tree.h"
#include "script/decode.h"

namespace kv::layer {

namespace {

constexpr int kPositions = 71;
std::array<ImageOperation, kPositions> g_operations{};
ImageOperation g_text_operation = nullptr;

std::string text_arg(int position) { return std::string(argument_text(position), argument_text_length(position)); }
std::int64_t int_or(int position, std::int64_t fallback) {
    return argument_given(position) ? argument_int(position) : fallback;
}

bool any_given(std::initializer_list<int> positions) {
    for (int p : positions)
        if (argument_given(p)) return true;
    return false;
}

bool is_text_operation(int position) { return position == kTextOperationFont || position == kTextOperationText; }

// Reads the rectangle and size arguments of `op` against the source image.
void read_geometry(ImageOp& op, const Layer& src) {
    const std::int64_t w = src.ownPixels ? src.ownPixels.width() : 0;
    const std::int64_t h = src.ownPixels ? src.ownPixels.height() : 0;
    op.left = int_or(12, 0);
    op.top = int_or(13, 0);
    // Padding reads the four as margins, 0 when absent.
    const bool margins = op.operation == kPadOperation;
    op.right = int_or(14, margins ? 0 : w - 1);
    op.bottom = int_or(15, margins ? 0 : h - 1);
    op.width = int_or(16, 0);
    op.height = int_or(17, 0);
    // Hundredths default to the pixels, limited first so that any script value fits.
    op.leftFine = int_or(18, limit_position(op.left) * 100);
    op.topFine = int_or(19, limit_position(op.top) * 100);
    op.rightFine = int_or(20, limit_position(op.right) * 100);
    op.bottomFine = int_or(21, limit_position(op.bottom) * 100);
    op.widthFine = int_or(22, limit_position(op.width) * 100);
    op.heightFine = int_or(23, limit_position(op.height) * 100);
    op.rectGiven = any_given({12, 13, 14, 15, 18, 19, 20, 21});
    op.sizeGiven = any_given({16, 17, 22, 23});
    if (unclamped_rectangle(op.operation)) return;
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

void set_image_operation(int position, ImageOperation fn) {
    if (position >= 0 && position < kPositions) g_operations[static_cast<std::size_t>(position)] = fn;
}
ImageOperation image_operation(int position) {
    return position >= 0 && position < kPositions ? g_operations[static_cast<std::size_t>(position)] : nullptr;
}
void set_text_operation(ImageOperation fn) { g_text_operation = fn; }

bool unclamped_rectangle(int position) {
    return (position >= 24 && position <= 28) || (position >= 34 && position <= 39) || position == 41;
}

void register_builtin_image_operations() {
    g_operations.fill(nullptr);
    register_filter_operations();
    register_geometry_operations();
}

int cmd_layer_image_op() {
    if (decode_arguments(kSlotLayerImageOp) != 0) return -1;
    ImageOp op;
    op.source = find_layer(numbered_path(text_arg(0), argument_given(4), argument_int(4)));
    Layer* src = layer_of(op.source);
    if (src == nullptr) return 0;

    // Which operation runs, known before anything changes: an operation this build
    // does not carry out stops the command with nothing done.
    bool text = false;
    for (int p : kImageOperationOrder) {
        if (!argument_given(p)) continue;
        if (is_text_operation(p)) {
            text = true;
            continue;
        }
        op.operation = p;
        op.value = argument_int(p);
        break;
    }
    if (text && g_text_operation == nullptr) {
        reportScriptErrorf(kErrNotImplemented, 1,
                           {"LAYER_IMAGE_OP", argument_given(kTextOperationFont) ? kTextOperationFont : kTextOperationText});
        return -1;
    }
    if (op.operation != 0 && image_operation(op.operation) == nullptr) {
        reportScriptErrorf(kErrNotImplemented, 1, {"LAYER_IMAGE_OP", op.operation});
        return -1;
    }

    // Operand checks, before any destination is created.
    // The target size in whole pixels: the hundredths when given, else the pixels.
    const std::int64_t target_w = argument_given(22) ? argument_int(22) / 100 : int_or(16, 0);
    const std::int64_t target_h = argument_given(23) ? argument_int(23) / 100 : int_or(17, 0);
    if (op.operation != 0 &&
        check_operands(op.operation, int_or(9, 0), any_given({12, 13, 14, 15, 18, 19, 20, 21}),
                       any_given({16, 17, 22, 23}), argument_given(1) || argument_given(2) || argument_given(3),
                       target_w, target_h) != 0)
        return -1;

    // Destinations: a set cannot be one (checked for all three before any is made);
    // missing ones become plain layers of priority 1.
    std::string paths[3];
    for (int i = 1; i <= 3; ++i) {
        if (!argument_given(i)) continue;
        std::string& path = paths[i - 1];
        path = numbered_path(text_arg(i), argument_given(4 + i), argument_int(4 + i));
        if (!path.empty() && path.back() == '/') {
            reportScriptErrorf(kErrDestinationIsSet, 1, {path});
            return -1;
        }
    }
    for (int i = 1; i <= 3; ++i) {
        if (!argument_given(i)) continue;
        const std::string& path = paths[i - 1];
        NamedNode* d = find_layer(path);
        if (d == nullptr) d = create_layer(path, 1);
        if (d == nullptr) return -1;
        mark_node_dirty(d);
        op.dest[op.destCount++] = d;
    }
    // A set is read as its current picture.
    if (is_set(op.source)) {
        mark_set_wholly_dirty(op.source);
        if (!compose_set_canvas(op.source)) return -1;
    }
    op.hasLevel = argument_given(9);
    op.hasSecond = argument_given(10);
    op.level = int_or(9, 0);
    op.second = int_or(10, 0);
    op.text = text_arg(11);
    read_geometry(op, *src);

    if (text) {
        const int keep = op.operation;
        op.operation = argument_given(kTextOperationFont) ? kTextOperationFont : kTextOperationText;
        if (g_text_operation(op) != 0) return -1;
        op.operation = keep;
    }
    if (op.operation == 0) return 0;
    return image_operation(op.operation)(op);
}

}  // namespace kv::layer
