#pragma once
// The layer record: one 32-bit image with its display properties, the payload of
// a node of the layer tree (layer_tree.h). A set node's layer holds the set's
// canvas, into which composition (compose.h) draws its children.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "graphics/pixel/pixel_bytes.h"

namespace kv::image {
class CellStrip;
class Picture;
}

namespace kv::layer {

// Images wider than this are refused (100010).
inline constexpr int kMaxWidth = 8192;
// Pixel buffers above this many bytes are treated as failed allocations (104030).
inline constexpr std::uint64_t kMaxBufferBytes = std::uint64_t{1} << 31;

// Rectangles are inclusive. The empty rectangle is the one rect_none() gives.
inline constexpr std::int64_t kNoEdge = 999999999;
struct Rect {
    std::int64_t left = kNoEdge;
    std::int64_t top = kNoEdge;
    std::int64_t right = -kNoEdge;
    std::int64_t bottom = -kNoEdge;
    bool empty() const { return left > right || top > bottom; }
    bool operator==(const Rect&) const = default;
};
Rect rect_of_size(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height);
Rect intersect(const Rect& a, const Rect& b);
Rect bounding_box(const Rect& a, const Rect& b);
Rect translate(const Rect& r, std::int64_t dx, std::int64_t dy);

// Positions a script sets can be anything; geometry works on them limited to
// +-2^40, far outside any canvas, so sums of nested offsets never overflow.
inline constexpr std::int64_t kFar = std::int64_t{1} << 40;
inline std::int64_t limit_position(std::int64_t v) { return v < -kFar ? -kFar : (v > kFar ? kFar : v); }

// A zero-filled pixel buffer of width x 4 + width x 4 x height + 4 bytes: the
// image, then one spare row and one spare pixel that readers of a neighbouring
// pixel may touch. The buffer knows its own size; every drawing loop takes the
// size from here, never from the layer's fields.
class PixelBuffer {
public:
    // False (and empty) when the size is negative or the memory cannot be had.
    bool allocate(int width, int height);
    // Takes a decoded picture's buffer as it is (the same layout, no copy); the picture is
    // empty afterwards. False (and nothing taken) for an empty picture.
    bool adopt(image::Picture& picture);
    void reset();
    explicit operator bool() const { return bytes_ != nullptr; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    const std::uint32_t* words() const { return reinterpret_cast<const std::uint32_t*>(bytes_.get()); }
    std::uint8_t* row(int y) { return data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) * 4; }
    const std::uint8_t* row(int y) const {
        return data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) * 4;
    }
    static std::uint64_t bytes_for(int width, int height) {
        const auto w = static_cast<std::uint64_t>(width);
        return w * 4 + w * 4 * static_cast<std::uint64_t>(height) + 4;
    }

private:
    pixel::PixelBytes bytes_;  // from calloc, so aligned for the 32-bit pixels
    int width_ = 0;
    int height_ = 0;
};

inline constexpr std::int32_t kNeutralTone = 0x808080;
inline constexpr std::int32_t kNeutralSaturation = 128;

// GPU kinds: composed on the processor, drawn as a GPU sprite, animated character.
enum class GpuKind : std::uint8_t { Cpu = 0, Sprite = 1, Character = 2 };

// What the GPU device keeps for a layer (its texture tiles, an animated character's
// player). The GPU library derives from it; the layer owns it, so freeing the layer
// releases them.
struct GpuResources {
    virtual ~GpuResources() = default;
};

// How a GPU layer was uploaded, kept so that its tiles can be made again after the
// device is lost.
struct GpuParams {
    std::uint8_t uploaded = 0;
    std::int32_t levelSelector = 0;
    std::int32_t tileWidthLimit = 0, tileHeightLimit = 0;
};

struct Layer {
    // ---- frame state -----------------------------------------------------------
    std::uint8_t shownByWindow = 0;
    std::int32_t prevMergeCount = 0;
    std::int32_t dirtyMergeCount = 0;
    Rect updateRect;            // everything redrawn since the last present
    Rect dirtyRect;             // what must be recomposed (valid while dirty)
    std::uint8_t dirty = 0;
    std::uint8_t fullRefresh = 0;
    std::uint8_t changed = 0;   // something inside this set changed this frame

    // ---- properties ---------------------------------------------------------------
    std::string maskName;       // path of the rule layer of the wipe
    std::int64_t refCount = 1;  // nodes sharing this record
    std::int64_t userValue1 = 0, userValue2 = 0;
    std::int64_t x = 0, y = 0;  // top-left pixel in the parent set
    std::int32_t saturation = kNeutralSaturation;  // 0..256
    std::int32_t tone = kNeutralTone;               // 0xRRGGBB, 128 per channel is neutral
    std::int32_t width = 1, height = 1;             // mirror the pixel buffer's size
    std::uint8_t flagSpare = 1;
    std::int16_t alpha = 256;         // opacity 0..256
    std::int16_t maskProgress = 256;  // 0..256
    std::int16_t maskSoftness = 0;    // 256: hard edge
    std::uint8_t hasAlpha = 0;
    std::uint8_t blendMode = 0;       // 0..18
    std::uint8_t visible = 1;

    // ---- pixels -------------------------------------------------------------------
    PixelBuffer ownPixels;        // the image (a set's canvas)
    PixelBuffer processedPixels;  // tone- and saturation-processed copy, made while drawing
    std::int32_t imageWidth = 1, imageHeight = 1;
    std::uint8_t smoothFlag = 0;
    // A cell-strip file whose cells LAYER_FILE_OP shows in this layer (kept whole).
    std::shared_ptr<const image::CellStrip> cellStrip;

    // ---- GPU and animated characters (kept, copied and saved; drawn elsewhere) ------
    GpuKind gpuKind = GpuKind::Cpu;
    std::int64_t xFine = 0, yFine = 0;  // hundredths of a pixel, x * 100 and y * 100
    std::int64_t scaleX = 10000, scaleY = 10000;
    std::int64_t originX = 0, originY = 0;
    std::int64_t placeX = 0, placeY = 0, placeZ = 0;
    float rotationZ = 0, rotationY = 0, rotationX = 0;
    std::int32_t gpuSaturation = kNeutralSaturation;
    std::int32_t gpuTone = kNeutralTone;
    std::uint8_t gpuFlag = 0;
    std::string secondLayerName;
    std::int16_t gpuLevel = 0;
    GpuParams gpuParams;
    std::unique_ptr<GpuResources> gpu;  // nullptr until the GPU device uploads the layer

    bool colour_processed() const { return tone != kNeutralTone || saturation != kNeutralSaturation; }
    // What composition draws: the processed copy while tone or saturation is set,
    // otherwise the image itself.
    const PixelBuffer& display() const { return colour_processed() && processedPixels ? processedPixels : ownPixels; }
};

// Copies the displayed properties (visible, alpha, user values, position, mask,
// blend mode, hasAlpha, the GPU placement and effect values) from one layer to another.
void copy_display_properties(Layer& to, const Layer& from);

}  // namespace kv::layer
