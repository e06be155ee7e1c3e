#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// Applies the screensaver arguments (arguments[1..]) of a screensaver build.
// Returns true when the process must end now, with `status` as its exit status.
bool handle_screensaver_arguments(const std::string& executable, int& status);

// Decodes the preview picture (14-byte file header, 40-byte info header,
// 24-bit rows of exactly width * 3 bytes) into BGRA; false when malformed.
bool decode_preview_bitmap(const unsigned char* data, std::size_t size, int& width, int& height,
                           std::vector<std::uint32_t>& pixels);

}  // namespace kv
