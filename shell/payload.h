#pragma once
// The appended payload: data written after the executable's own image, which
// makes a packaged title (embedded pack) or a screensaver (preview picture).
#include <cstdint>
#include <string>

#include "base/elf.h"  // elf_image_length: the payload starts at B
#include "core/engine_state.h"
#include "core/process.h"

namespace kv {

enum class PayloadStatus { None, Present, Damaged };

struct PayloadResult {
    PayloadStatus status = PayloadStatus::None;
    AppendedPayload payload;
    std::string problem;  // for Damaged: what is wrong, in plain words
};

// Looks for the "DIZE" header at offset B of the file.
PayloadResult detect_payload(const std::string& path);

}  // namespace kv
