/*
 * Handles the screensaver command line and its preview picture. The first argument is read as a
 * slash or dash option, case-folded, and together with the argument count it decides among running
 * the preview, accepting a password request without acting on it, showing a fixed information box,
 * or returning false so the caller goes on. The preview reads the appended payload's preview
 * bytes, which follow the 16-byte header at the image length. It decodes them as a 24-bit bitmap
 * and shows them in a window of their own.
 */
#include "shell/screensaver.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/file_io.h"
#include "base/reader.h"
#include "base/sjis.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "core/process.h"

namespace kv {

// Accepts only data starting with BM, with an info header of at least 40 bytes, 24 bits per pixel,
// a width of 1 to 8192 and a nonzero height within ±8192.
bool decode_preview_bitmap(const unsigned char* data, std::size_t size, int& width, int& height,
                           std::vector<std::uint32_t>& pixels) {
    Reader r(Bytes(data, size));
    if (r.u8() != 'B' || r.u8() != 'M') return false;
    r.seek(14);
    std::uint32_t info = r.u32();
    std::int32_t w = r.i32();
    std::int32_t h = r.i32();
    r.u16();
    std::uint16_t bpp = r.u16();
    if (!r.ok() || info < 40 || bpp != 24 || w <= 0 || w > 8192 || h == 0 || h < -8192 || h > 8192) return false;
    bool bottom_up = h > 0;
    int rows = bottom_up ? h : -h;
    // Pixel rows are read from offset 54 as w * 3 bytes each, with no gap between rows.
    std::size_t row_bytes = static_cast<std::size_t>(w) * 3;
    Reader px = r.sub(54, r.size() - 54 < row_bytes * static_cast<std::size_t>(rows) ? r.size() : row_bytes * static_cast<std::size_t>(rows));
    if (!px.ok() || px.size() < row_bytes * static_cast<std::size_t>(rows)) return false;
    width = w;
    height = rows;
    pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(rows), 0);
    for (int y = 0; y < rows; ++y) {
        // A positive height stores rows bottom up: with 3 rows, stored row 0 lands in picture row
        // 2.
        int dst_y = bottom_up ? rows - 1 - y : y;
        Bytes row = px.bytes(row_bytes);
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = row.data() + x * 3;
            // Bytes stored blue, green, red become opaque words; the bytes 10 20 30 give
            // 0xFF302010.
            pixels[static_cast<std::size_t>(dst_y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
                0xFF000000u | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
        }
    }
    return true;
}

namespace {

void show_version_box() {
    showMessage(sj("情報"), sj("スクリーンセーバー\n\nVersion 1.00"));
}

// Shows the preview picture in a window of its own until it is closed (headless: once).
// False after reporting a preview that cannot be read or decoded.
bool run_preview(const std::string& executable) {
    EngineState& e = engine();
    std::vector<unsigned char> data;
    std::ifstream f(executable, std::ios::binary);
    // When checked_resize refuses the length taken from the payload header, nothing is read and
    // the preview is reported as unreadable below.
    bool ok = checked_resize(data, process().payload.preview_length);
    if (ok) {
        // The preview starts right after the 16-byte payload header that sits at the image length.
        f.seekg(static_cast<std::streamoff>(process().payload.build_length + 16));
        f.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    int w = 0, h = 0;
    std::vector<std::uint32_t> pixels;
    if (!ok || !f || !decode_preview_bitmap(data.data(), data.size(), w, h, pixels)) {
        // Reported with a built-in text: the title's error table is not loaded yet.
        reportErrorf(104010, 1, {sj(std::filesystem::path(executable).filename().string() + " (screensaver preview)")});
        return false;
    }
    platform::Windows& win = *os().windows;
    // A window that cannot be opened does not count as a failure, so the call still returns true.
    if (!win.open(0, {"KAVRINScreenSaver", w, h, true, false})) return true;
    win.present(0, pixels.data(), w, h);
    // Headless runs present the picture once. Otherwise the loop redraws on each exposure and
    // polls about every 16 ms until a close request or quit arrives.
    if (!e.headless) {
        for (;;) {
            platform::Event ev;
            bool closed = false;
            while (win.next_event(ev)) {
                if (ev.kind == platform::EventKind::CloseRequested || ev.kind == platform::EventKind::Quit) closed = true;
                if (ev.kind == platform::EventKind::Exposed) win.present(0, pixels.data(), w, h);
            }
            if (closed) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    }
    win.close(0);
    return true;
}

}  // namespace

bool handle_screensaver_arguments(const std::string& executable, int& status) {
    status = 0;
    int count = process().argumentCount;
    const std::string& a1 = process().arguments[1];
    char option = 0;
    if (a1.size() >= 2 && (a1[0] == '/' || a1[0] == '-')) {
        option = a1[1];
        // Lowercased by hand, so /P and -p select the same option.
        if (option >= 'A' && option <= 'Z') option = static_cast<char>(option + 32);
    }
    // The caller is told the arguments were handled either way; only a preview that cannot be read
    // sets status 2.
    if (count == 3 && option == 'p') {
        if (!run_preview(executable)) status = 2;
        return true;
    }
    if (count == 3 && option == 'a') return true;  // no password support
    // With no arguments, or with /c alone, the information box is shown; any other argument list
    // is left to the caller.
    if ((count == 2 && option == 'c') || count == 1) {
        show_version_box();
        return true;
    }
    return false;
}

}  // namespace kv
