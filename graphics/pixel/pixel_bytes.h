#pragma once
// The memory of pictures and layer images: zero-filled bytes from calloc, freed with free.
// Memory the system has just handed over is zero already and is not written a second
// time; a large picture's pages are then first touched by whoever draws or decodes into
// them. Pictures and layers share the one type, so a decoded picture can become a layer's
// image without a copy.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kv::pixel {

struct FreeBytes {
    void operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }
};
using PixelBytes = std::unique_ptr<std::uint8_t[], FreeBytes>;

// Faulting in the pages of a large buffer with one call costs less than a fault per page as
// they are first written (less than half as much in a virtual machine, where a fault is
// dear). The platform offers that call (platform::prefault_pages); the engine installs it at
// start, and until then, as in tools and tests, pages are faulted in as they are written.
using PrefaultPages = void (*)(void* bytes, std::size_t size);
inline std::atomic<PrefaultPages> g_prefault_pages{nullptr};
inline constexpr std::size_t kPrefaultFrom = 256 * 1024;  // smaller buffers come from the heap
inline void set_prefault_pages(PrefaultPages prefault) { g_prefault_pages.store(prefault, std::memory_order_relaxed); }

// `size` zero bytes (at least one), or nullptr when the memory cannot be had. Every byte of a
// picture or layer image is written soon after, so the pages of a large one are faulted in
// at once.
inline PixelBytes zeroed_bytes(std::size_t size) {
    PixelBytes bytes(static_cast<std::uint8_t*>(std::calloc(size == 0 ? 1 : size, 1)));
    if (bytes != nullptr && size >= kPrefaultFrom) {
        if (PrefaultPages prefault = g_prefault_pages.load(std::memory_order_relaxed)) prefault(bytes.get(), size);
    }
    return bytes;
}

}  // namespace kv::pixel
