#pragma once
// Image files to pictures and pictures to image files.
//
// A picture is what a layer shows: 32-bit BGRA pixels, not premultiplied, rows top
// to bottom with a stride of width * 4. Its buffer has the size every layer buffer
// has, width * 4 + width * 4 * height + 4 bytes, so it can become a layer's pixels
// as it is. Every byte of an image file is untrusted: a decoder either fills the
// picture or says why not, and never reads outside the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "graphics/pixel/pixel_bytes.h"

namespace kv::pixel {
class WorkerPool;
}

namespace kv::image {

using Bytes = std::span<const std::uint8_t>;

// The largest width and height a decoder accepts.
constexpr int kMaxSide = 8192;
// Fully transparent pixels carry this colour after every load.
constexpr std::uint32_t kTransparentPixel = 0x00808080u;

// Error codes of the decoders.
constexpr ErrorCode kErrNoDecoder = 100030;
constexpr ErrorCode kErrBmpSignature = 100070;
constexpr ErrorCode kErrBmpOffset = 100080;
constexpr ErrorCode kErrBmpCompressed = 100090;
constexpr ErrorCode kErrTooLarge = 100091;
constexpr ErrorCode kErrBmpTopDown = 100092;
constexpr ErrorCode kErrBmpEmpty = 100093;  // width or height 0, or a negative width
constexpr ErrorCode kErrPng = 100200;
constexpr ErrorCode kErrJpeg = 100210;
constexpr ErrorCode kErrGif = 100215;
constexpr ErrorCode kErrWebp = 100216;
constexpr ErrorCode kErrKcg = 100217;
constexpr ErrorCode kErrCellStrip = 100218;
constexpr ErrorCode kErrPsd = 100220;
constexpr ErrorCode kErrBuffer = 100010;

// The outcome of a decode or encode. `code` 0 with an empty message is success. A
// message (UTF-8) is shown first; a non-zero code is then reported with the file name
// and `detail` (UTF-8, what exactly is wrong) as its arguments. Every failure of a
// decoder carries a code, so a damaged picture always ends the run with an error.
struct Status {
    ErrorCode code = 0;
    std::string message;
    std::string detail;
    bool ok() const { return code == 0 && message.empty(); }
    static Status error(ErrorCode c) { return Status{c, {}, {}}; }
    static Status shown(std::string text, ErrorCode c = 0) { return Status{c, std::move(text), {}}; }
    static Status damaged(ErrorCode c, std::string what) { return Status{c, {}, std::move(what)}; }
};

class Picture {
public:
    int width() const { return width_; }
    int height() const { return height_; }
    bool has_alpha() const { return hasAlpha_; }
    void set_has_alpha(bool a) { hasAlpha_ = a; }
    bool empty() const { return pixels_ == nullptr; }

    std::uint8_t* pixels() { return pixels_.get(); }
    const std::uint8_t* pixels() const { return pixels_.get(); }
    std::size_t stride() const { return static_cast<std::size_t>(width_) * 4; }
    std::uint8_t* row(int y) { return pixels_.get() + static_cast<std::size_t>(y) * stride(); }
    const std::uint8_t* row(int y) const { return pixels_.get() + static_cast<std::size_t>(y) * stride(); }
    std::uint32_t pixel(int x, int y) const;
    void set_pixel(int x, int y, std::uint32_t bgra);
    // Bytes of the buffer: width * 4 + width * 4 * height + 4.
    std::size_t buffer_size() const { return buffer_size_for(width_, height_); }
    static std::size_t buffer_size_for(int width, int height);

    // Sizes the picture to width x height, reusing the buffer when it is large enough.
    // Every byte is 0 afterwards, or with `clear` false only the bytes after the pixels
    // (for decoders that write every pixel). A width above 8192 or a failed allocation
    // shows its message and gives code 100010; the picture is then unchanged.
    Status allocate(int width, int height, bool clear = true);
    // Hands the buffer over (to a layer): at least buffer_size() bytes, the image with the
    // zeroed spare row and pixel after it. The picture is empty afterwards.
    pixel::PixelBytes release() {
        width_ = height_ = 0;
        capacity_ = 0;
        return std::move(pixels_);
    }

private:
    pixel::PixelBytes pixels_;
    std::size_t capacity_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool hasAlpha_ = false;
};

// One image descriptor of a GIF file. Only frame 0 is drawn.
struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    bool transparent = false;       // from the last graphic control extension before it
    std::uint8_t transparentIndex = 0;
    std::uint8_t palette[256][3]{};  // RGB: the local table if present, else the global one
    std::vector<std::uint8_t> indices;  // width * height, top row first
};
constexpr std::size_t kMaxGifFrames = 8192;

// Decoders. Each sizes `out` and fills it; the transparent-pixel colour is applied by
// decode(), not by these.
Status decode_bmp(Bytes data, Picture& out);
Status decode_png(Bytes data, Picture& out);
Status decode_jpeg(Bytes data, Picture& out);
Status decode_gif(Bytes data, Picture& out, std::vector<GifFrame>* frames = nullptr);
Status decode_webp(Bytes data, Picture& out);
// Decodes the two parts of a .kcg image on workers 0 and 1 of `pool` when it runs more
// than one worker, else one after the other on this thread.
Status decode_kcg(Bytes data, Picture& out, pixel::WorkerPool& pool);
Status decode_kcg(Bytes data, Picture& out);  // the engine's pool
Status refuse_psd(Bytes data);

// Decodes by file type code (archive/file_service.h), then gives fully transparent
// pixels the transparent-pixel colour. `frames` receives the GIF frame records.
Status decode(Bytes data, std::uint8_t type, Picture& out, std::vector<GifFrame>* frames = nullptr);

// Replaces every pixel whose alpha is 0 by kTransparentPixel.
void apply_transparent_colour(Picture& p);
// The picture of an image name that names no file: 1 x 1, no alpha, the transparent colour.
void make_empty(Picture& p);

// Shows a failed status the way load_image does.
void report(const Status& s, std::string_view name);

// ---- the engine container -------------------------------------------------------------
enum class KcgMethod : std::uint32_t { Stored = 0, Zlib = 1, Fast = 2, Webp = 3 };
// Writes `p` as a .kcg image; the buffer is cut into two parts at a row boundary in the
// middle (each part a WebP image of its rows for the WebP method, stored losslessly).
bool encode_kcg(const Picture& p, KcgMethod method, std::vector<std::uint8_t>& out);

// ---- saving ---------------------------------------------------------------------------
enum class SaveFormat { Bmp, Png, Jpeg, Webp };
// Default levels: PNG compression 5, JPEG quality 90, WebP quality 90 (101: lossless).
int default_level(SaveFormat f);
// Encodes into memory. level: PNG 0..9, JPEG 1..100, WebP 0..101; out of range takes the default.
Status encode(const Picture& p, SaveFormat format, int level, std::vector<std::uint8_t>& out);
// The path with the format's extension appended unless it already ends with it.
std::string path_with_extension(std::string_view path, SaveFormat format);
// Encodes and writes `path` (a native path; the extension is appended when missing).
// Failures are shown; false then.
bool save_image(const std::string& path, const Picture& p, SaveFormat format, int level);

// ---- cell-strip files -----------------------------------------------------------------
// A file of JPEG cells shown one at a time. The colour and alpha images of each cell are
// kept scrambled with a 16-byte pattern; load() unscrambles them in place.
class CellStrip {
public:
    // `name` (the file's game name) is kept for the messages of show().
    Status load(std::vector<std::uint8_t> file, std::string_view name = {});
    int count() const { return static_cast<int>(cells_.size()); }
    bool has_alpha() const { return alpha_; }
    // Header values 0..2 (words 4 to 6 of the file).
    std::uint32_t header_value(int i) const { return i >= 0 && i < 3 ? values_[i] : 0; }
    // Decodes cell `index` (clamped to the cells) into `out`, resizing it when the cell's
    // size differs.
    Status show(int index, Picture& out) const;

private:
    struct Cell {
        std::size_t offset = 0, colourLength = 0, alphaLength = 0;
    };
    std::vector<std::uint8_t> file_;
    std::string name_;
    std::vector<Cell> cells_;
    std::uint32_t values_[3]{};
    bool alpha_ = false;
};
// Writes a cell-strip file of `cells` (JPEG at `quality`); with `with_alpha` each cell
// also gets an alpha image made from its alpha bytes. False when a cell cannot be encoded.
bool encode_cell_strip(std::span<const Picture> cells, bool with_alpha, const std::uint32_t (&values)[3], int quality,
                       std::vector<std::uint8_t>& out);
// Scrambles or unscrambles (the operation is its own inverse) one image of a cell.
void scramble_cell_image(std::span<std::uint8_t> bytes);

}  // namespace kv::image
