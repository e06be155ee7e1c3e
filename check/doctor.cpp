/*
 * Builds the engine's lines of the machine report. describe_fonts lists the installed families,
 * shows which face stands in for each common Japanese face, and names the fallback chain's face
 * for a few sample characters; it reads the font list and text state, so fonts must already be set
 * up. describe_save_folder makes the folder and tests it by writing and removing a probe file.
 * describe_libraries asks each linked library for its run-time version, or stamps the compile-time
 * one where no such call is used.
 */
#include "check/doctor.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <jpeglib.h>
#include <png.h>
#include <samplerate.h>
#include <snappy-stubs-public.h>
#include <vorbis/codec.h>
#include <webp/decode.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "audio/decoder.h"
#include "base/sjis.h"
#include "text/text.h"
#include "video/theora_clip.h"
#include "text/text_state.h"

namespace kv::check {

namespace fs = std::filesystem;

namespace {

// Two levels so that LIBJPEG_TURBO_VERSION is macro-expanded before it is stringized; a single
// `#x` would yield the macro's name instead of its value.
#define KV_TEXT_OF(x) #x
#define KV_VERSION_TEXT(x) KV_TEXT_OF(x)

std::string dotted(int major, int minor, int patch) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// The Windows Japanese faces titles name most, and sample characters for the fallback chain.
constexpr const char* kJapaneseFaces[] = {"ＭＳ ゴシック", "ＭＳ 明朝", "ＭＳ Ｐゴシック"};
constexpr char32_t kSamples[] = {U'A', U'あ', U'漢', U'①', U'♪'};

}  // namespace

std::vector<std::string> describe_fonts() {
    std::vector<std::string> out;
    const auto& list = text::font_list();
    std::string families;
    for (const text::FontEntry& f : list) families += (families.empty() ? "" : ", ") + f.face;
    out.push_back("font families (" + std::to_string(list.size()) + "): " + (families.empty() ? "none" : families));
    for (const char* face : kJapaneseFaces) {
        // A negative index means no installed face stands in; otherwise it indexes `list`.
        const int i = text::find_font(face);
        out.push_back(std::string("Japanese face \"") + face + "\": " +
                      (i < 0 ? std::string("no installed face stands in (install fonts-ipaexfont)")
                             : list[static_cast<std::size_t>(i)].face));
    }
    const text::TextState& s = text::state();
    for (char32_t cp : kSamples) {
        // A negative result means no font covers the character; otherwise it indexes the text
        // state's fallbackFaces.
        const int k = text::fallback_for(cp);
        char code[16];
        // Pads to at least four hex digits, so 'A' prints as "U+0041".
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
        out.push_back(std::string("fallback for ") + code + ": " +
                      (k < 0 ? std::string("no installed font has it")
                             : s.fallbackFaces[static_cast<std::size_t>(k)].file));
    }
    return out;
}

std::string describe_save_folder(const std::string& folder) {
    if (folder.empty()) return "save folder: (not chosen)";
    std::error_code ec;
    // Failure is ignored here; the probe write below decides what is reported.
    fs::create_directories(folder, ec);
    const fs::path probe = fs::path(folder) / ".kavrin-doctor-probe";
    bool writable = false;
    {
        std::ofstream f(probe, std::ios::binary);
        // True only when the stream opened and accepted the byte, so a missing or read-only folder
        // reports "not writable".
        writable = static_cast<bool>(f << 'k');
    }
    // Removal errors are ignored so the probe never changes the reported result.
    fs::remove(probe, ec);
    return "save folder: " + folder + (writable ? " (writable)" : " (not writable)");
}

std::vector<std::string> describe_libraries() {
    std::vector<std::string> out;
    out.push_back(std::string("zlib: ") + zlibVersion());
    out.push_back(std::string("libpng: ") + png_get_libpng_ver(nullptr));
    out.push_back("libjpeg-turbo: " KV_VERSION_TEXT(LIBJPEG_TURBO_VERSION) " (built with)");
    const int webp = WebPGetDecoderVersion();
    // WebP packs its version one byte per part, so 0x010203 reads as 1.2.3.
    out.push_back("libwebp: " + dotted(webp >> 16, (webp >> 8) & 0xFF, webp & 0xFF));
    out.push_back("snappy: " + dotted(SNAPPY_MAJOR, SNAPPY_MINOR, SNAPPY_PATCHLEVEL) + " (built with)");
    FT_Library ft = nullptr;
    // The FreeType line is left out when a library instance cannot be created.
    if (FT_Init_FreeType(&ft) == 0) {
        FT_Int a = 0, b = 0, c = 0;
        FT_Library_Version(ft, &a, &b, &c);
        out.push_back("FreeType: " + dotted(a, b, c));
        FT_Done_FreeType(ft);
    }
    const int fc = FcGetVersion();
    // fontconfig encodes its version as major*10000 + minor*100 + revision, so 21400 reads as
    // 2.14.0.
    out.push_back("fontconfig: " + dotted(fc / 10000, fc / 100 % 100, fc % 100));
    out.push_back(std::string("libsamplerate: ") + src_get_version());
    out.push_back(std::string("libvorbis: ") + vorbis_version_string());
    out.push_back("libsndfile: " + audio::sndfile_version());
    out.push_back("libtheora: " + video::theora_version());
    return out;
}

}  // namespace kv::check
