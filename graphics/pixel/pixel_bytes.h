#pragma once
// The memory of pictures and layer images: zero-filled bytes from calloc, freed with free.
// Memory the system has just handed over is zero already and is not written a second
// time; a large picture's pages are then first touched by whoever draws or decodes into
// them. Pictures and layers share the one type, so a decoded picture can become a layer's
// image without a copy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kv::pixel {

struct FreeBytes {
    void operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }
};
using PixelBytes = std::unique_ptr<std::uint8_t[], FreeBytes>;

// `size` zero bytes (at least one), or nullptr when the memory cannot be had.
inline PixelBytes zeroed_bytes(std::size_t size) {
    return PixelBytes(static_cast<std::uint8_t*>(std::calloc(size == 0 ? 1 : size, 1)));
}

}  // namespace kv::pixel
