#pragma once
// The appended payload: data written after the executable's own image, which
// makes a packaged title (embedded pack) or a screensaver (preview picture).
#include <cstdint>
#include <string>

#include "shell/core/engine_state.h"

namespace kv {

// The length B of an ELF executable's own image: the end of whatever its
// headers describe (program segments, sections, the section header table).
// Anything after B was appended. Returns 0 when the file is not a readable ELF.
std::uint64_t elf_image_length(const std::string& path);

enum class PayloadStatus { None, Present, Damaged };

struct PayloadResult {
    PayloadStatus status = PayloadStatus::None;
    AppendedPayload payload;
    std::string problem;  // for Damaged: what is wrong, in plain words
};

// Looks for the "DIZE" header at offset B of the file.
PayloadResult detect_payload(const std::string& path);

}  // namespace kv
