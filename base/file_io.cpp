/*
 * Small file helpers over std::ifstream and stdio, plus a vector resize that tries a nothrow
 * allocation before letting the container allocate.
 */
#include "base/file_io.h"

#include <cstdio>
#include <memory>
#include <new>

namespace kv {

bool read_at(std::ifstream& f, std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    // Clears eof or fail left by an earlier short read; otherwise the seek would fail.
    f.clear();
    f.seekg(static_cast<std::streamoff>(offset));
    if (!f) return false;
    f.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(f.gcount()) == n;
}

std::uint64_t file_size(std::ifstream& f) {
    f.clear();
    // Leaves the read position at the end; read_at seeks before every read, so later reads are
    // unaffected.
    f.seekg(0, std::ios::end);
    auto s = f.tellg();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

bool write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    if (path.empty()) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // An empty span writes nothing and leaves a zero-length file.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0) ok = false;
    if (!ok) std::remove(path.c_str());
    return ok;
}

bool checked_resize(std::vector<std::uint8_t>& v, std::size_t n) {
    // Within capacity the vector does not allocate, so no probe is needed.
    if (n <= v.capacity()) {
        v.resize(n);
        return true;
    }
    if (n > v.max_size()) return false;
    // Try the allocation without the container first: a failure here is an answer,
    // a failure inside the container would end the process.
    std::unique_ptr<std::uint8_t[]> probe(new (std::nothrow) std::uint8_t[n]);
    if (probe == nullptr) return false;
    // The probe is freed before the vector allocates, so the two blocks are never held at once.
    probe.reset();
    v.resize(n);
    return true;
}

}  // namespace kv
