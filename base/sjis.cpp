#include "base/sjis.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace kv::sjis {

void to_lower_ascii(std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto b = static_cast<std::uint8_t>(s[i]);
        if (is_lead(b)) {
            ++i;  // skip the trail byte
        } else if (b >= 'A' && b <= 'Z') {
            s[i] = static_cast<char>(b + ('a' - 'A'));
        }
    }
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    to_lower_ascii(out);
    return out;
}

void replace_single(std::string& s, char from, char to) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (is_lead(s[i])) {
            ++i;
        } else if (s[i] == from) {
            s[i] = to;
        }
    }
}

bool is_trail_at(std::string_view s, std::size_t i) {
    bool trail = false;
    for (std::size_t k = 0; k <= i && k < s.size(); ++k) {
        if (k == i) return trail;
        trail = !trail && is_lead(s[k]);
    }
    return false;
}

namespace {

// iconv descriptors are not thread-safe; one pair guarded by a mutex is plenty for
// the edge conversions, which are rare.
struct Converter {
    std::mutex mutex;
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    Converter(const char* to, const char* from) { cd = iconv_open(to, from); }
    ~Converter() {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
    std::string run(std::string_view in, std::string_view replacement) {
        std::lock_guard lock(mutex);
        std::string out;
        if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        std::size_t left = in.size();
        char buf[512];
        while (left > 0) {
            char* dst = buf;
            std::size_t room = sizeof buf;
            std::size_t r = iconv(cd, &src, &left, &dst, &room);
            out.append(buf, static_cast<std::size_t>(dst - buf));
            if (r == static_cast<std::size_t>(-1)) {
                if (errno == E2BIG) continue;
                // Invalid or incomplete sequence: emit a replacement and skip one byte.
                out.append(replacement);
                ++src;
                --left;
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
            }
        }
        char* dst = buf;
        std::size_t room = sizeof buf;
        iconv(cd, nullptr, nullptr, &dst, &room);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        return out;
    }
    // Stops at the first sequence that cannot be converted; false with its byte offset.
    bool run_checked(std::string_view in, std::string& out, std::size_t& bad_offset) {
        std::lock_guard lock(mutex);
        out.clear();
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            out.assign(in);
            return true;
        }
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        std::size_t left = in.size();
        char buf[512];
        while (left > 0) {
            char* dst = buf;
            std::size_t room = sizeof buf;
            std::size_t r = iconv(cd, &src, &left, &dst, &room);
            out.append(buf, static_cast<std::size_t>(dst - buf));
            if (r == static_cast<std::size_t>(-1)) {
                if (errno == E2BIG) continue;
                bad_offset = static_cast<std::size_t>(src - in.data());
                return false;
            }
        }
        char* dst = buf;
        std::size_t room = sizeof buf;
        iconv(cd, nullptr, nullptr, &dst, &room);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        return true;
    }
};

Converter& utf8_to_cp932() {
    static Converter conv("CP932", "UTF-8");
    return conv;
}

}  // namespace

std::string to_utf8(std::string_view cp932) {
    static Converter conv("UTF-8", "CP932");
    return conv.run(cp932, "\xEF\xBF\xBD");
}

std::string from_utf8(std::string_view utf8) { return utf8_to_cp932().run(utf8, "?"); }

bool from_utf8_checked(std::string_view utf8, std::string& out, std::size_t& bad_offset) {
    return utf8_to_cp932().run_checked(utf8, out, bad_offset);
}

}  // namespace kv::sjis
