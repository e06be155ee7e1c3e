/*
 * Walks CP932 text byte by byte and steps over the trail byte after each lead, so byte tests and
 * edits touch only single-byte characters. Conversions to and from UTF-8 go through iconv
 * descriptors held in function-local statics, each opened once and serialised by its own mutex;
 * when a descriptor cannot be opened, text passes through unchanged. The code-point table is
 * filled once by converting every single byte and every lead byte paired with each trail from 0x40
 * to 0xFC.
 */
#include "base/sjis.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace kv::sjis {

void to_lower_ascii(std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto b = static_cast<std::uint8_t>(s[i]);
        if (is_lead(b)) {
            // In 0x83 0x41, for example, the second byte equals 'A' but belongs to the double-byte
            // character, so it stays unchanged.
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
    // A byte's role depends on every byte before it, so the scan starts at 0: in 0x81 0x81 0x81,
    // byte 1 is a trail and byte 2 is a lead again, so i = 2 gives false. An i past the end also
    // gives false.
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
    // The failure value iconv_open returns; it marks a descriptor that could not be opened.
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    Converter(const char* to, const char* from) { cd = iconv_open(to, from); }
    ~Converter() {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
    std::string run(std::string_view in, std::string_view replacement) {
        std::lock_guard lock(mutex);
        std::string out;
        if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
        // Resets the conversion state left by the previous call.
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
                // E2BIG only means buf filled up; its bytes are already appended, so conversion
                // carries on.
                if (errno == E2BIG) continue;
                // Invalid or incomplete sequence: emit a replacement and skip one byte.
                out.append(replacement);
                ++src;
                --left;
                // Resets the state after the bad sequence so that conversion restarts at the next
                // byte.
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
            }
        }
        char* dst = buf;
        std::size_t room = sizeof buf;
        // Flushes any closing shift sequence the target encoding needs.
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
                // iconv leaves src at the start of the sequence it refused, so this is that
                // sequence's offset in the input; out holds the text converted before it.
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
    // from_utf8 and from_utf8_checked share this one descriptor and its mutex.
    static Converter conv("CP932", "UTF-8");
    return conv;
}

}  // namespace

std::string to_utf8(std::string_view cp932) {
    static Converter conv("UTF-8", "CP932");
    // A separate static converter, with its own mutex, serves the CP932-to-UTF-8 direction.
    return conv.run(cp932, "\xEF\xBF\xBD");
}

std::string from_utf8(std::string_view utf8) { return utf8_to_cp932().run(utf8, "?"); }

bool from_utf8_checked(std::string_view utf8, std::string& out, std::size_t& bad_offset) {
    return utf8_to_cp932().run_checked(utf8, out, bad_offset);
}

const char32_t* cp932_unicode_table() {
    static const std::vector<char32_t> table = [] {
        // Zero means no character; the single-byte slots of lead bytes stay 0, because those bytes
        // never stand alone.
        std::vector<char32_t> t(65536, 0);
        iconv_t cd = iconv_open("UTF-32LE", "CP932");
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            for (char32_t c = 0; c < 0x80; ++c) t[c] = c;  // ASCII at least
            return t;
        }
        auto convert = [&](const char* bytes, std::size_t n) -> char32_t {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char in[2] = {bytes[0], n > 1 ? bytes[1] : '\0'};
            unsigned char out[8] = {};
            char* src = in;
            std::size_t left = n;
            char* dst = reinterpret_cast<char*>(out);
            std::size_t room = sizeof out;
            // Fails when iconv rejects the bytes or consumes only part of them.
            if (iconv(cd, &src, &left, &dst, &room) == static_cast<std::size_t>(-1) || left != 0) return 0;
            // Only a drop of exactly 4 in room counts as one UTF-32 code point; anything else is
            // treated as no character.
            if (room != sizeof out - 4) return 0;  // exactly one code point
            // UTF-32LE, so the first byte is the lowest.
            return static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) | (out[3] << 24));
        };
        for (unsigned b = 0; b < 256; ++b) {
            if (is_lead(static_cast<std::uint8_t>(b))) {
                // Pairs with trails outside 0x40-0xFC keep 0; their index lead << 8 | trail is at
                // least 0x8100, clear of the single-byte slots.
                for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
                    const char pair[2] = {static_cast<char>(b), static_cast<char>(trail)};
                    t[(b << 8) | trail] = convert(pair, 2);
                }
            } else {
                const char one = static_cast<char>(b);
                t[b] = convert(&one, 1);
            }
        }
        iconv_close(cd);
        return t;
    }();
    return table.data();
}

}  // namespace kv::sjis
