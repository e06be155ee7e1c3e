#pragma once
// The image length of an ELF executable: where data appended to it begins.
#include <cstdint>
#include <string>

namespace kv {

// The length B of an ELF executable's own image: the end of whatever its
// headers describe (program segments, sections, the section header table).
// Anything after B was appended. Returns 0 when the file is not a readable ELF.
std::uint64_t elf_image_length(const std::string& path);

}  // namespace kv
