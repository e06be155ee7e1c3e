#include "base/file_io.h"

namespace kv {

bool read_at(std::ifstream& f, std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    f.clear();
    f.seekg(static_cast<std::streamoff>(offset));
    if (!f) return false;
    f.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(f.gcount()) == n;
}

std::uint64_t file_size(std::ifstream& f) {
    f.clear();
    f.seekg(0, std::ios::end);
    auto s = f.tellg();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace kv
