/*
 * Implements the script commands that create, change, query and delete layers, and registers them
 * with the command table. Each handler first decodes its slot's arguments, then finds its layer
 * through numbered_path and find_layer, so a Number argument turns "a" into "a.3" and "set/" into
 * "set.3/", where a trailing slash marks a layer set. LAYER_SET creates a missing plain, shared or
 * set layer, then loads its image, applies the alpha mask and the properties in that order, and
 * marks the node dirty at the end. The per-slot option flags, the GPU layer hook and the character
 * loader are file-wide state, changed only through the setters below and SET_OPTION_FLAGS.
 */
#include "graphics/commands/layer_commands.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "core/engine_windows.h"
#include "graphics/commands/load_image.h"
#include "graphics/image/image.h"
#include "archive/file_service.h"
#include "graphics/layer/compose.h"
#include "graphics/commands/image_ops.h"
#include "graphics/layer/layer_tree.h"
#include "script/commands.h"
#include "script/decode.h"
#include "script/system_values.h"
#include "core/engine_state.h"

namespace kv::layer {

namespace {

// Script error codes passed to reportScriptErrorf by the handlers below.
constexpr ErrorCode kErrMissingNoImage = 101230;
constexpr ErrorCode kErrNoPriority = 100240;
constexpr ErrorCode kErrSourceMissing = 101250;
constexpr ErrorCode kErrImageOnSet = 101280;
constexpr ErrorCode kErrHalfSize = 100243;
constexpr ErrorCode kErrNoCoordinates = 101295;

// Sizes are limited to this before they reach a message, so that a huge value stays
// readable and fits an int; anything above the picture limit is refused anyway.
constexpr std::int64_t kMaxSizeShown = 1 << 30;

// One option byte per command slot. Index 0 is only touched by reset, so slots 1 to 121 map
// straight to their index.
std::array<std::uint8_t, 122> g_option_flags{};
// Hooks installed from outside. While one is nullptr, its step is skipped in cmd_layer_set and
// load_character_image.
GpuLayerHook g_gpu_layer_hook = nullptr;
CharacterLoader g_character_loader = nullptr;

// With the bridge present, an image that resolves to an animated-character file goes to
// it: true when it did (`ok` tells how it went), false for any other image.
bool load_character_image(NamedNode* node, const std::string& name, bool& ok) {
    // Without a loader, or with an empty name, the normal image path handles the load.
    if (g_character_loader == nullptr || name.empty()) return false;
    FileLocation loc;
    std::string found;
    // Only a name that resolves as a media image and whose file type is kFilePsb goes to the
    // loader. A failed resolve also falls back to the normal path.
    if (resolve_media_name(loc, name, kMediaImage, found) != 0 || file_type_of(found) != kFilePsb) return false;
    // The loader gets the resolved file name, not the name the script gave.
    const int r = g_character_loader(node, found);
    ok = r == 0;
    return true;
}

// The argument's operator applied to the current value.
std::int64_t combined(int position, std::int64_t current) {
    // Lets an argument be relative to the layer's present value. Callers pass, as current, the
    // field that the argument updates.
    return apply_operator(argument_operator(position), current, argument_int(position));
}

std::int64_t clamp64(std::int64_t v, std::int64_t lo, std::int64_t hi) { return std::clamp(v, lo, hi); }

// Marks a layer-set path. numbered_path keeps the slash last, so this test still holds after a
// number is added.
bool ends_with_slash(std::string_view s) { return !s.empty() && s.back() == '/'; }

// Loads the Image argument into a plain layer (sized by Width/Height when given). False: the run ends.
bool load_layer_image(NamedNode* node, const std::string& path) {
    namespace pos = arg::LayerSet;
    const std::string name = argument_string(pos::Image);
    // An animated character takes over the whole load, including failure: a failed bridge load
    // ends the run just as a failed image does.
    if (bool ok = false; load_character_image(node, name, ok)) {
        if (!ok) request_quit();
        return ok;
    }
    image::Picture pic;
    // An empty Image name gives a picture from make_empty rather than an error. A loaded picture
    // that turns out empty is replaced the same way.
    if (name.empty()) {
        image::make_empty(pic);
    } else if (!image::load_image(name, pic)) {
        // A load failure asks the engine to quit and returns false, so cmd_layer_set returns -1.
        request_quit();
        return false;
    }
    if (pic.empty()) image::make_empty(pic);
    // Without Width and Height the picture keeps its own size. cmd_layer_set has already refused a
    // call that gives only one of them.
    if (!argument_given(pos::Width) && !argument_given(pos::Height)) return set_layer_picture(node, pic);
    // A canvas of the requested size, opaque black, with the image in its top-left corner.
    // A size below 1 is the author's slip (100243); a side above what a picture can take
    // is refused like any image too large (the size message and 100010).
    Layer* l = layer_of(node);
    // Width and Height combine against the layer's current size. The lower clamp keeps any
    // negative result below 1 for the check, and the upper clamp keeps the int cast exact. For
    // example, a width that combines to -60 becomes -1 and is reported as 100243.
    const int w = static_cast<int>(clamp64(combined(pos::Width, l->width), -1, kMaxSizeShown));
    const int h = static_cast<int>(clamp64(combined(pos::Height, l->height), -1, kMaxSizeShown));
    if (w < 1 || h < 1) {
        reportScriptErrorf(kErrHalfSize, 1, {path, w, h});
        return false;
    }
    image::Picture canvas;
    // allocate can fail for sizes past the picture limit. Its status is then reported against the
    // layer path.
    if (const image::Status st = canvas.allocate(w, h); !st.ok()) {
        image::report(st, path);
        return false;
    }
    // Sets the alpha byte (offset 3 of each 4) of every pixel to 0xFF first. The other three bytes
    // keep what allocate left.
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = canvas.row(y);
        for (int x = 0; x < w; ++x) row[x * 4 + 3] = 0xFF;
    }
    // Copies only the overlap. A 100x50 image on a 64x64 canvas copies 64 pixels of each of the
    // first 50 rows, and rows 50 to 63 keep the opaque fill.
    const int cw = std::min(w, pic.width()), ch = std::min(h, pic.height());
    for (int y = 0; y < ch; ++y) std::memcpy(canvas.row(y), pic.row(y), static_cast<std::size_t>(cw) * 4);
    // The canvas takes the image's alpha flag, even though the uncovered area is opaque.
    canvas.set_has_alpha(pic.has_alpha());
    return set_layer_picture(node, canvas);
}

// AlphaMask: the named layer's blue channel becomes this layer's alpha.
bool apply_alpha_mask(NamedNode* node) {
    // An unknown mask name, a missing layer, or a layer masking itself is ignored: the function
    // returns true and the command goes on.
    NamedNode* mask_node = find_layer(argument_string(arg::LayerSet::AlphaMask));
    Layer* mask = layer_of(mask_node);
    Layer* l = layer_of(node);
    if (mask == nullptr || l == nullptr || mask_node == node) return true;
    // Both layers need their own pixels and equal sizes. Otherwise a message is shown, the engine
    // is asked to quit, and the command fails.
    if (mask->width != l->width || mask->height != l->height || !mask->ownPixels || !l->ownPixels) {
        showMessage("", sj("レイヤ画像とマスクレイヤ画像のサイズが異なります。"));
        request_quit();
        return false;
    }
    // The copy runs inside change_layer, and its loop is bounded by both buffers' own sizes.
    change_layer(node, [&](Layer& d) {
        const int w = std::min(d.ownPixels.width(), mask->ownPixels.width());
        const int h = std::min(d.ownPixels.height(), mask->ownPixels.height());
        for (int y = 0; y < h; ++y) {
            std::uint8_t* to = d.ownPixels.row(y);
            const std::uint8_t* from = mask->ownPixels.row(y);
            // Copies byte 0 of each mask pixel into this pixel's alpha byte, leaving this layer's
            // colour bytes untouched.
            for (int x = 0; x < w; ++x) to[x * 4 + 3] = from[x * 4];
        }
        // Sets the layer's alpha flag once the channel has been written.
        d.hasAlpha = 1;
    });
    return true;
}

// Visible to Tone and XFine to User2: the properties, in the order of the argument table.
void apply_properties(NamedNode* node) {
    namespace pos = arg::LayerSet;
    Layer* l = layer_of(node);
    if (l == nullptr) return;
    // Mask takes a MaskNumber in the same way the layer path takes Number, through numbered_path.
    if (argument_given(pos::Mask)) {
        std::string mask =
            numbered_path(argument_string(pos::Mask), argument_given(pos::MaskNumber), argument_int(pos::MaskNumber));
        change_layer(node, [&](Layer& d) { d.maskName = std::move(mask); });
    }
    if (argument_given(pos::Visible)) set_visible(node, combined(pos::Visible, l->visible) != 0);
    if (argument_given(pos::Alpha)) set_alpha(node, combined(pos::Alpha, l->alpha));
    // Pixel and hundredth positions are kept in step: X sets xFine to X*100, and XFine sets X to
    // XFine/100. When both are given, XFine wins because it is applied second, so X 3 with XFine
    // 350 gives x 3 and xFine 350. Division truncates toward zero, so an xFine of -150 gives x -1.
    if (argument_given(pos::X) || argument_given(pos::Y) || argument_given(pos::XFine) || argument_given(pos::YFine)) {
        std::int64_t x = l->x, y = l->y, xf = l->xFine, yf = l->yFine;
        if (argument_given(pos::X)) x = limit_position(combined(pos::X, l->x)), xf = x * 100;
        if (argument_given(pos::XFine)) xf = limit_position(combined(pos::XFine, l->xFine)), x = xf / 100;
        if (argument_given(pos::Y)) y = limit_position(combined(pos::Y, l->y)), yf = y * 100;
        if (argument_given(pos::YFine)) yf = limit_position(combined(pos::YFine, l->yFine)), y = yf / 100;
        // set_position receives the pixel values, and the hundredths are written straight to the
        // layer afterwards.
        set_position(node, x, y);
        l->xFine = xf;
        l->yFine = yf;
    }
    if (argument_given(pos::Saturation)) {
        // Saturation is held to 0 through 256 and Tone to 0 through 0x1000000 before the narrowing
        // to 32 bits.
        const std::int64_t s = clamp64(combined(pos::Saturation, l->saturation), 0, 256);
        change_layer(node, [&](Layer& d) { d.saturation = static_cast<std::int32_t>(s); });
    }
    if (argument_given(pos::Tone)) {
        const std::int64_t t = clamp64(combined(pos::Tone, l->tone), 0, 0x1000000);
        change_layer(node, [&](Layer& d) { d.tone = static_cast<std::int32_t>(t); });
    }
    // GPU placement and effect values: kept with the layer, drawn by the GPU work.
    if (argument_given(pos::ScaleX)) l->scaleX = combined(pos::ScaleX, l->scaleX);
    if (argument_given(pos::ScaleY)) l->scaleY = combined(pos::ScaleY, l->scaleY);
    // Rotations combine as integers: the current float is truncated before the argument applies,
    // so any change drops a fractional angle.
    if (argument_given(pos::RotationZ))
        l->rotationZ = static_cast<float>(combined(pos::RotationZ, static_cast<std::int64_t>(l->rotationZ)));
    if (argument_given(pos::RotationY))
        l->rotationY = static_cast<float>(combined(pos::RotationY, static_cast<std::int64_t>(l->rotationY)));
    if (argument_given(pos::RotationX))
        l->rotationX = static_cast<float>(combined(pos::RotationX, static_cast<std::int64_t>(l->rotationX)));
    if (argument_given(pos::OriginX)) l->originX = combined(pos::OriginX, l->originX);
    if (argument_given(pos::OriginY)) l->originY = combined(pos::OriginY, l->originY);
    if (argument_given(pos::PlaceX)) l->placeX = combined(pos::PlaceX, l->placeX);
    if (argument_given(pos::PlaceY)) l->placeY = combined(pos::PlaceY, l->placeY);
    if (argument_given(pos::PlaceZ)) l->placeZ = combined(pos::PlaceZ, l->placeZ);
    if (argument_given(pos::GpuSaturation))
        l->gpuSaturation = static_cast<std::int32_t>(clamp64(combined(pos::GpuSaturation, l->gpuSaturation), 0, 256));
    if (argument_given(pos::GpuTone))
        l->gpuTone = static_cast<std::int32_t>(clamp64(combined(pos::GpuTone, l->gpuTone), 0, 0x1000000));
    // GpuFlag is not clamped, so only the low byte of the combined value is kept.
    if (argument_given(pos::GpuFlag)) l->gpuFlag = static_cast<std::uint8_t>(combined(pos::GpuFlag, l->gpuFlag));
    if (argument_given(pos::SecondLayer)) l->secondLayerName = argument_string(pos::SecondLayer);
    // gpuLevel is clamped to 0 through 256 and smoothFlag to 0 through 1 before narrowing.
    if (argument_given(pos::GpuLevel))
        l->gpuLevel = static_cast<std::int16_t>(clamp64(combined(pos::GpuLevel, l->gpuLevel), 0, 256));
    if (argument_given(pos::Smooth))
        l->smoothFlag = static_cast<std::uint8_t>(clamp64(combined(pos::Smooth, l->smoothFlag), 0, 1));
    if (argument_given(pos::MaskProgress)) {
        const std::int64_t p = clamp64(combined(pos::MaskProgress, l->maskProgress), 0, 256);
        change_layer(node, [&](Layer& d) { d.maskProgress = static_cast<std::int16_t>(p); });
    }
    if (argument_given(pos::MaskSoftness)) {
        // Softness is clamped to the int16 range, so the narrowing cast cannot wrap.
        const std::int64_t s = clamp64(combined(pos::MaskSoftness, l->maskSoftness), -32768, 32767);
        change_layer(node, [&](Layer& d) { d.maskSoftness = static_cast<std::int16_t>(s); });
    }
    if (argument_given(pos::Blend)) {
        // Composition knows blend modes 0 to 18; others are kept as given, byte-wide.
        const std::int64_t b = combined(pos::Blend, l->blendMode);
        // The cast keeps only the low byte, so a combined 256 is stored as 0.
        change_layer(node, [&](Layer& d) { d.blendMode = static_cast<std::uint8_t>(b); });
    }
    if (argument_given(pos::User1)) l->userValue1 = combined(pos::User1, l->userValue1);
    if (argument_given(pos::User2)) l->userValue2 = combined(pos::User2, l->userValue2);
}

// The layer named by the path and number of LAYER_DELETE, LAYER_QUERY, LAYER_MISC and LAYER_INFO.
static_assert(arg::LayerQuery::Path == arg::LayerDelete::Path && arg::LayerQuery::Number == arg::LayerDelete::Number &&
              arg::LayerQuery::Path == arg::LayerMisc::Path && arg::LayerQuery::Number == arg::LayerMisc::Number &&
              arg::LayerQuery::Path == arg::LayerInfo::Path && arg::LayerQuery::Number == arg::LayerInfo::Number);
// The static_assert above lets this one reader serve all four commands. It stops compilation if
// their Path or Number positions ever differ.
NamedNode* named_node() {
    namespace pos = arg::LayerQuery;
    return find_layer(numbered_path(argument_string(pos::Path), argument_given(pos::Number), argument_int(pos::Number)));
}

// The layer's pixel at (x, y) of its own image; false outside it.
bool pixel_at(const Layer& l, std::int64_t x, std::int64_t y, std::uint32_t& out) {
    const PixelBuffer& px = l.ownPixels;
    // An absent buffer or any point outside the image gives false, which callers store as -1.
    if (!px || x < 0 || y < 0 || x >= px.width() || y >= px.height()) return false;
    // Reads the pixel's four bytes as one native uint32. Callers treat its top byte as alpha and
    // its low 24 bits as colour.
    std::memcpy(&out, px.row(static_cast<int>(y)) + x * 4, 4);
    return true;
}

// LAYER_QUERY MouseColour to MousePixel: the layer's pixel under the mouse of engine window `window`
// (1 to 3 the sub windows, any other value the game window), whose logical position
// the input step keeps; Px and Py replace its x and y. The point is mapped through
// the positions of the layer and its ancestors. False outside the layer's image.
bool pixel_under_mouse(const NamedNode* node, std::int64_t window, std::uint32_t& out) {
    namespace pos = arg::LayerQuery;
    // Windows 1 to 3 pick their own entries. Every other value, including 0 and negatives, picks
    // entry 0.
    const EngineWindow& w = engine_windows()[static_cast<std::size_t>(window >= 1 && window <= 3 ? window : 0)];
    std::int64_t ox = 0, oy = 0;
    // layer_origin sums the offsets of the layer and its ancestors. Subtracting it turns the
    // window point into image coordinates, so a mouse x of 120 with an origin of 100 reads pixel
    // column 20.
    layer_origin(node, ox, oy);
    // Px and Py replace the mouse position and are limited like any position before the origin is
    // subtracted.
    const std::int64_t x = limit_position(argument_given(pos::Px) ? argument_int(pos::Px) : w.mouseX) - ox;
    const std::int64_t y = limit_position(argument_given(pos::Py) ? argument_int(pos::Py) : w.mouseY) - oy;
    return pixel_at(*layer_of(node), x, y, out);
}

}  // namespace

// Appends ".number" to a plain path, or inserts it before the final slash of a set path. So "bg"
// with 2 gives "bg.2", "ui/" with 2 gives "ui.2/", and without a number the path is returned
// unchanged.
std::string numbered_path(std::string path, bool has_number, std::int64_t number) {
    if (!has_number) return path;
    const std::string suffix = '.' + std::to_string(number);
    if (ends_with_slash(path)) path.insert(path.size() - 1, suffix);
    else path += suffix;
    return path;
}

// Passing nullptr switches a hook off.
void set_gpu_layer_hook(GpuLayerHook hook) { g_gpu_layer_hook = hook; }
void set_character_loader(CharacterLoader loader) { g_character_loader = loader; }

// Slots outside 1 to 121 read as 0, the same as an unset flag.
std::uint8_t option_flag(int slot) {
    return slot >= 1 && slot <= 121 ? g_option_flags[static_cast<std::size_t>(slot)] : 0;
}
// Called when the layer commands are registered.
void reset_option_flags() { g_option_flags.fill(0); }

int cmd_layer_set() {
    namespace pos = arg::LayerSet;
    // A decode failure ends the command with -1 before anything changes.
    if (decode_arguments(Slot::LayerSet) != 0) return -1;
    const std::string path = numbered_path(argument_string(pos::Path), argument_given(pos::Number), argument_int(pos::Number));
    const bool set_path = ends_with_slash(path);
    bool has_priority = false;
    std::int64_t priority = 0;
    // Priority is combined against 1 and raised to at least 1. Without it, Number doubles as the
    // priority, so a layer created as "item" with Number 5 gets priority 5.
    if (argument_given(pos::Priority)) {
        has_priority = true;
        priority = std::max<std::int64_t>(1, combined(pos::Priority, 1));
    } else if (argument_given(pos::Number)) {
        has_priority = true;
        priority = argument_int(pos::Number);
    }
    NamedNode* node = find_layer(path);
    bool sized = false;
    if (node == nullptr) {
        // A missing plain layer with neither Image nor Share is a no-op, unless this slot's option
        // flag is set, in which case it is error 101230.
        if (!set_path) {
            if (!argument_given(pos::Image) && !argument_given(pos::Share)) {
                if (option_flag(Slot::LayerSet) != 0) {
                    reportScriptErrorf(kErrMissingNoImage, 1, {path});
                    return -1;
                }
                return 0;
            }
            // Creating a layer needs a priority, taken from either Priority or Number.
            if (!has_priority) {
                reportScriptErrorf(kErrNoPriority, 1, {path});
                return -1;
            }
            if (argument_given(pos::Image)) {
                node = create_layer(path, priority);
            } else {
                // Share must name an existing plain layer. A set or a missing name gives 101250.
                NamedNode* source = find_layer(argument_string(pos::Share));
                if (source == nullptr || is_set(source)) {
                    reportScriptErrorf(kErrSourceMissing, 1, {argument_string(pos::Share)});
                    return -1;
                }
                node = create_shared_layer(path, priority, source);
            }
            if (node == nullptr) return -1;
        } else {
            // A set cannot carry an image. A missing set is created only when Width, Height and a
            // priority are all present; otherwise the command quietly does nothing.
            if (argument_given(pos::Image) || argument_given(pos::Share)) {
                reportScriptErrorf(kErrImageOnSet, 1, {path});
                return -1;
            }
            if (!argument_given(pos::Width) || !argument_given(pos::Height) || !has_priority) return 0;
            // Width is clamped to 0 through kMaxWidth + 1 and height to 0 through 1 << 20. Both
            // combine against 0, since a new set has no current size.
            const std::int64_t w = clamp64(combined(pos::Width, 0), 0, kMaxWidth + 1);
            const std::int64_t h = clamp64(combined(pos::Height, 0), 0, 1 << 20);
            node = create_layer_set(path, static_cast<int>(w), static_cast<int>(h), priority);
            if (node == nullptr) return -1;
            // compose_set_canvas runs right after creation. Setting sized stops the later resize
            // from applying Width and Height a second time.
            compose_set_canvas(node);
            sized = true;
        }
    } else if (argument_given(pos::Priority)) {
        // An existing layer changes priority only through the Priority argument, never through
        // Number.
        set_priority(node, priority);
    }
    // Repeats the set check for sets that already existed, which the creation branch never saw.
    if (set_path && (argument_given(pos::Image) || argument_given(pos::Share))) {
        reportScriptErrorf(kErrImageOnSet, 1, {path});
        return -1;
    }
    if (!set_path && argument_given(pos::Image)) {
        // Giving Width without Height, or the reverse, is refused up front, and the missing side
        // is reported as 0.
        if (argument_given(pos::Width) != argument_given(pos::Height)) {
            reportScriptErrorf(kErrHalfSize, 1,
                               {path, argument_given(pos::Width) ? argument_int(pos::Width) : 0,
                                argument_given(pos::Height) ? argument_int(pos::Height) : 0});
            return -1;
        }
        mark_node_dirty(node);
        if (!load_layer_image(node, path)) return -1;
        sized = true;
    }
    // Order matters: the mask reads the freshly loaded pixels, and the properties apply after
    // both.
    if (!set_path && argument_given(pos::AlphaMask) && !apply_alpha_mask(node)) return -1;
    apply_properties(node);
    // The GPU hook sees each plain layer after its properties are applied. A nonzero return fails
    // the command.
    if (g_gpu_layer_hook != nullptr && !set_path && g_gpu_layer_hook(node) != 0) return -1;
    // An existing set is resized here from whichever of Width and Height was given, each relative
    // to its present size. A set created by this call was already sized.
    if (!sized && set_path && (argument_given(pos::Width) || argument_given(pos::Height))) {
        Layer* l = layer_of(node);
        const std::int64_t w =
            clamp64(argument_given(pos::Width) ? combined(pos::Width, l->width) : l->width, 0, kMaxWidth + 1);
        const std::int64_t h =
            clamp64(argument_given(pos::Height) ? combined(pos::Height, l->height) : l->height, 0, 1 << 20);
        if (!resize_layer_set(node, static_cast<int>(w), static_cast<int>(h))) return -1;
    }
    mark_node_dirty(node);
    return 0;
}

int cmd_layer_delete() {
    if (decode_arguments(Slot::LayerDelete) != 0) return -1;
    // Deleting a layer that does not exist is not an error.
    if (NamedNode* node = named_node()) delete_layer(node);
    return 0;
}

int cmd_layer_query() {
    namespace pos = arg::LayerQuery;
    if (decode_arguments(Slot::LayerQuery) != 0) return -1;
    // Without a Result variable there is nothing to answer.
    if (!argument_given(pos::Result)) return 0;
    const VariableTarget d = argument_target(pos::Result);
    NamedNode* node = named_node();
    Layer* l = layer_of(node);
    // A missing layer stores 0 whatever was asked, so Exists reads 0 for a missing layer and 1
    // otherwise.
    if (l == nullptr) return store_result_zero(d.id, d.element) ? 0 : -1;
    auto number = [&](std::int64_t v) { return store_result_number(d.id, d.element, v) ? 0 : -1; };
    auto text = [&](const std::string& s) {
        return store_result_text(d.id, d.element, s.data(), static_cast<std::uint32_t>(s.size())) ? 0 : -1;
    };
    // The child at the Position argument (default 1) of a set, counted from the top: position 1
    // is the child with the highest priority, the one drawn last.
    auto child = [&]() -> NamedNode* {
        const std::int64_t p = argument_given(pos::Position) ? argument_int(pos::Position) : 1;
        // Walks back from lastChild through prev. With three children, Position 1 is the last
        // child and Position 3 the first; positions outside 1 to childCount give nullptr.
        if (!is_set(node) || p < 1 || p > node->childCount) return nullptr;
        NamedNode* c = node->lastChild;
        for (std::int64_t i = 1; c != nullptr && i < p; ++i) c = c->prev;
        return c;
    };
    // Only the first given query argument, in this order, is answered; any others are ignored.
    if (argument_given(pos::Exists)) return number(1);
    if (argument_given(pos::Visible)) return number(l->visible);
    if (argument_given(pos::Alpha)) return number(l->alpha);
    if (argument_given(pos::MaskProgress)) return number(l->maskProgress);
    if (argument_given(pos::Mask)) return text(l->maskName);
    if (argument_given(pos::MaskSoftness)) return number(l->maskSoftness);
    if (argument_given(pos::X)) return number(l->x);
    if (argument_given(pos::Y)) return number(l->y);
    if (argument_given(pos::Priority)) return number(node->priority);
    if (argument_given(pos::Blend)) return number(l->blendMode);
    if (argument_given(pos::Width)) return number(l->width);
    if (argument_given(pos::Height)) return number(l->height);
    if (argument_given(pos::ScaleX)) return number(l->scaleX);
    if (argument_given(pos::ScaleY)) return number(l->scaleY);
    if (argument_given(pos::PlaceX)) return number(l->placeX);
    if (argument_given(pos::PlaceY)) return number(l->placeY);
    if (argument_given(pos::PlaceZ)) return number(l->placeZ);
    if (argument_given(pos::GpuKind)) return number(static_cast<std::int64_t>(l->gpuKind));
    // FindUser scans the children from the top, starting at Position (default 1), for userValue1
    // equal to User1 and, when User2 is given, userValue2 equal to User2. It stores the 1-based
    // position or 0. On a plain layer it falls through to the later checks.
    if (argument_given(pos::FindUser) && is_set(node)) {
        const std::int64_t start = argument_given(pos::Position) ? argument_int(pos::Position) : 1;
        std::int64_t position = 0;
        for (NamedNode* c = node->lastChild; c != nullptr; c = c->prev) {
            ++position;
            if (position < start) continue;
            const Layer* cl = layer_of(c);
            if (cl == nullptr || cl->userValue1 != argument_int(pos::User1)) continue;
            if (argument_given(pos::User2) && cl->userValue2 != argument_int(pos::User2)) continue;
            return number(position);
        }
        return number(0);
    }
    if (argument_given(pos::User1)) return number(l->userValue1);
    if (argument_given(pos::User2)) return number(l->userValue2);
    // A child query on a plain layer falls through, and if nothing later matches, nothing is
    // stored.
    if (argument_given(pos::ChildCount) && is_set(node)) return number(node->childCount);
    if (argument_given(pos::ChildName) && is_set(node)) {
        NamedNode* c = child();
        // A position with no child stores an empty text.
        return text(c != nullptr ? c->name : std::string());
    }
    if (argument_given(pos::ChildIsSet) && is_set(node)) {
        NamedNode* c = child();
        return number(c != nullptr && is_set(c) ? 1 : 0);
    }
    // Positions 21, 22 and 23 read the pixel under the mouse, using the argument's value as the
    // window. 21 stores the low 24 colour bits, 22 the top byte, and 23 the whole pixel; outside
    // the image each stores -1.
    for (int p : {21, 22, 23}) {
        if (!argument_given(p)) continue;
        std::uint32_t px = 0;
        if (!pixel_under_mouse(node, argument_int(p), px)) return number(-1);
        if (p == 21) return number(px & 0xFFFFFFu);
        if (p == 22) return number(px >> 24);
        return number(static_cast<std::int32_t>(px));  // 0xAARRGGBB as a signed 32-bit value
    }
    if (argument_given(pos::ColourAt)) {
        // ColourAt needs both Px and Py. They are coordinates in the layer's own image, with no
        // origin mapping.
        if (!argument_given(pos::Px) || !argument_given(pos::Py)) {
            reportScriptErrorf(kErrNoCoordinates, 1, {"LAYER_QUERY"});
            return -1;
        }
        std::uint32_t px = 0;
        if (!pixel_at(*l, argument_int(pos::Px), argument_int(pos::Py), px)) return number(-1);
        return number(px & 0xFFFFFFu);
    }
    if (argument_given(pos::AlphaBox)) {
        // AlphaBox: Px picks the answer (1 top, 2 bottom, 3 left, 4 right) of the box around
        // pixels whose alpha exceeds Py (default 0). A Px outside 1 to 4 stores 0 and an image
        // with no such pixel stores -1; a 10x10 image with only pixel (3,7) above the limit gives
        // top 7, bottom 7, left 3 and right 3.
        const std::int64_t side = argument_given(pos::Px) ? argument_int(pos::Px) : 0;
        if (side < 1 || side > 4) return number(0);
        const std::int64_t limit = argument_given(pos::Py) ? argument_int(pos::Py) : 0;
        const PixelBuffer& px = l->ownPixels;
        std::int64_t top = -1, bottom = -1, left = -1, right = -1;
        for (int y = 0; px && y < px.height(); ++y) {
            const std::uint8_t* row = px.row(y);
            for (int x = 0; x < px.width(); ++x) {
                if (row[x * 4 + 3] <= limit) continue;
                if (top < 0) top = y;
                bottom = y;
                if (left < 0 || x < left) left = x;
                if (x > right) right = x;
            }
        }
        const std::int64_t answers[] = {top, bottom, left, right};
        return number(answers[side - 1]);
    }
    // When nothing matched, the Result variable is left as it was.
    return 0;
}

int cmd_layer_file_op() {
    namespace pos = arg::LayerFileOp;
    if (decode_arguments(Slot::LayerFileOp) != 0) return -1;
    const std::string path = numbered_path(argument_string(pos::Path), argument_given(pos::Number), argument_int(pos::Number));
    NamedNode* node = find_layer(path);
    Layer* l = layer_of(node);
    // Cell strips belong only to plain layers, so a missing layer or a set gives 101250.
    if (l == nullptr || is_set(node)) {
        reportScriptErrorf(kErrSourceMissing, 1, {path});
        return -1;
    }
    if (argument_given(pos::File)) {
        const std::string name = argument_string(pos::File);
        std::vector<std::uint8_t> file;
        // A failed file load ends the command with -1.
        if (!load_game_file_reporting(name, file)) return -1;
        auto strip = std::make_shared<image::CellStrip>();
        // The new strip replaces the old one only after it loads, so a bad file leaves the layer's
        // current strip in place.
        if (const image::Status s = strip->load(std::move(file), name); !s.ok()) {
            image::report(s, name);
            return -1;
        }
        l->cellStrip = std::move(strip);
    }
    // Cell without a strip is ignored. The index is clamped to the strip's range, so 99 on a
    // 5-cell strip shows cell 4.
    if (argument_given(pos::Cell) && l->cellStrip) {
        const std::int64_t n = clamp64(argument_int(pos::Cell), 0, l->cellStrip->count() - 1);
        image::Picture cell;
        if (const image::Status s = l->cellStrip->show(static_cast<int>(n), cell); !s.ok()) {
            image::report(s, path);
            return -1;
        }
        // The shown cell replaces the layer's image at the cell's own size, using the strip's
        // alpha flag.
        if (!set_layer_image(node, cell.pixels(), cell.width(), cell.height(), l->cellStrip->has_alpha())) return -1;
    }
    return 0;
}

int cmd_layer_misc() {
    if (decode_arguments(Slot::LayerMisc) != 0) return -1;
    // Drops the layer's cell strip. A missing layer is ignored.
    if (Layer* l = layer_of(named_node())) l->cellStrip.reset();
    return 0;
}

int cmd_layer_info() {
    namespace pos = arg::LayerInfo;
    if (decode_arguments(Slot::LayerInfo) != 0) return -1;
    if (!argument_given(pos::Result)) return 0;
    const VariableTarget d = argument_target(pos::Result);
    // With no layer, no strip, or no question given, the answer stored is 0.
    const Layer* l = layer_of(named_node());
    std::int64_t answer = 0;
    if (l != nullptr && l->cellStrip) {
        // Count takes precedence over Value1 to Value3, and each Value reads the strip header
        // value at index 0, 1 or 2.
        if (argument_given(pos::Count)) answer = l->cellStrip->count();
        else if (argument_given(pos::Value1)) answer = l->cellStrip->header_value(0);
        else if (argument_given(pos::Value2)) answer = l->cellStrip->header_value(1);
        else if (argument_given(pos::Value3)) answer = l->cellStrip->header_value(2);
    }
    return store_result_number(d.id, d.element, answer) ? 0 : -1;
}

int cmd_set_option_flags() {
    if (decode_arguments(Slot::SetOptionFlags) != 0) return -1;
    // The flag of command slot k is at position Slot1 + k - 1.
    for (int k = 1; k <= 121 && arg::SetOptionFlags::Slot1 + k - 1 < kMaxPositions; ++k) {
        const int position = arg::SetOptionFlags::Slot1 + k - 1;
        if (argument_given(position))
            g_option_flags[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(argument_int(position) & 0xFF);
    }
    return 0;
}

void add_layer_commands() {
    // Registration clears every option flag first.
    reset_option_flags();
    // Static, so the table stays valid after this call returns. add_command_bindings receives it
    // together with its count.
    static const CommandBinding kLayerCommands[] = {{Slot::LayerSet, cmd_layer_set},
                                                    {Slot::LayerImageOp, cmd_layer_image_op},
                                                    {Slot::LayerDelete, cmd_layer_delete},
                                                    {Slot::LayerQuery, cmd_layer_query},
                                                    {Slot::SetOptionFlags, cmd_set_option_flags},
                                                    {Slot::LayerFileOp, cmd_layer_file_op},
                                                    {Slot::LayerMisc, cmd_layer_misc},
                                                    {Slot::LayerInfo, cmd_layer_info}};
    add_command_bindings(kLayerCommands, static_cast<int>(std::size(kLayerCommands)));
}

}  // namespace kv::layer
