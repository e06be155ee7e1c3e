// Ogg Theora writing for the demo and the tests: RGB pictures to Y'CbCr planes (studio
// range, Rec. 601 weights, chroma averaged over each subsampled block), libtheoraenc
// for the packets, libogg for the pages.
#include "tools/theora_files.h"

#include <ogg/ogg.h>
#include <theora/theoraenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv::tools {

namespace {

// Ogg stores a page as its header followed by its body, and both are copied in that order.
void append_page(std::vector<std::uint8_t>& out, const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// Rounds to the nearest integer and saturates at 0 or 255 instead of wrapping.
std::uint8_t clamp8(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The pages of an Ogg file, in order.
std::vector<std::vector<std::uint8_t>> pages_of(const std::vector<std::uint8_t>& file) {
    std::vector<std::vector<std::uint8_t>> pages;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The whole file goes into the sync buffer at once. Complete pages are then taken out until
    // none is left, so a truncated last page is not returned.
    char* buf = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::memcpy(buf, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        std::vector<std::uint8_t> p;
        append_page(p, page);
        pages.push_back(std::move(p));
    }
    ogg_sync_clear(&sync);
    return pages;
}

}  // namespace

std::vector<std::uint8_t> encode_theora(const ClipSettings& settings, int frames, const FramePainter& paint) {
    th_info info;
    th_info_init(&info);
    // The picture plus its offset is rounded up to a multiple of 16, because Theora codes 16x16
    // macroblocks; picX 3 with width 30 gives 33, which becomes 48.
    const int fw = (settings.picX + settings.width + 15) & ~15;
    const int fh = (settings.picY + settings.height + 15) & ~15;
    info.frame_width = static_cast<ogg_uint32_t>(fw);
    info.frame_height = static_cast<ogg_uint32_t>(fh);
    info.pic_width = static_cast<ogg_uint32_t>(settings.width);
    info.pic_height = static_cast<ogg_uint32_t>(settings.height);
    info.pic_x = static_cast<ogg_uint32_t>(settings.picX);
    info.pic_y = static_cast<ogg_uint32_t>(settings.picY);
    info.colorspace = TH_CS_UNSPECIFIED;
    // Any chroma value other than 444 or 422 falls back to 4:2:0.
    info.pixel_fmt = settings.chroma == 444 ? TH_PF_444 : (settings.chroma == 422 ? TH_PF_422 : TH_PF_420);
    info.fps_numerator = static_cast<ogg_uint32_t>(settings.fpsNumerator);
    info.fps_denominator = static_cast<ogg_uint32_t>(settings.fpsDenominator);
    info.quality = settings.quality;
    // A granule shift of 6 leaves room for up to 63 frames after each keyframe in the granule
    // position.
    info.keyframe_granule_shift = 6;
    th_enc_ctx* enc = th_encode_alloc(&info);
    th_info_clear(&info);
    if (enc == nullptr) return {};
    int kf = settings.keyframeEvery;
    th_encode_ctl(enc, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &kf, sizeof kf);

    std::vector<std::vector<std::uint8_t>> soundPages;
    // Splitting the sound into pages lets its first page sit right after Theora's first page, with
    // the rest placed after the video.
    if (!settings.vorbis.empty()) soundPages = pages_of(settings.vorbis);

    ogg_stream_state stream;
    // The Vorbis pages keep the serial they were encoded with, and Ogg streams in one file need
    // different serials.
    ogg_stream_init(&stream, 0x5eed);
    std::vector<std::uint8_t> out;
    th_comment comment;
    th_comment_init(&comment);
    ogg_packet op;
    ogg_page page;
    bool first = true;
    // After the first header packet, a flush puts it alone on a page, and the sound's first page
    // follows. Both beginning-of-stream pages then lead the file, before the remaining Theora
    // headers.
    while (th_encode_flushheader(enc, &comment, &op) > 0) {
        ogg_stream_packetin(&stream, &op);
        if (first) {
            // The identification header alone on the first page, then the sound's.
            while (ogg_stream_flush(&stream, &page) != 0) append_page(out, page);
            if (!soundPages.empty()) out.insert(out.end(), soundPages[0].begin(), soundPages[0].end());
            first = false;
        }
    }
    th_comment_clear(&comment);
    while (ogg_stream_flush(&stream, &page) != 0) append_page(out, page);

    // 4:2:0 halves both axes, 4:2:2 only the width, and 4:4:4 neither.
    const int xdec = settings.chroma == 444 ? 0 : 1;
    const int ydec = settings.chroma == 420 ? 1 : 0;
    const int cw = fw >> xdec, ch = fh >> ydec;
    std::vector<std::uint8_t> yp(static_cast<std::size_t>(fw) * fh), up(static_cast<std::size_t>(cw) * ch),
        vp(static_cast<std::size_t>(cw) * ch);
    // Per-frame sums and counts of the chroma of every pixel mapped to each chroma sample,
    // averaged after the pass.
    std::vector<double> us(up.size()), vs(up.size()), count(up.size());
    // The picture box widened outward to whole chroma blocks; in 4:2:0, picX 3 and width 10 give
    // columns 2 up to 14.
    const int ax0 = settings.picX >> xdec << xdec, ay0 = settings.picY >> ydec << ydec;
    const int ax1 = (settings.picX + settings.width + xdec) >> xdec << xdec;
    const int ay1 = (settings.picY + settings.height + ydec) >> ydec << ydec;
    for (int f = 0; f < frames; ++f) {
        std::fill(us.begin(), us.end(), 0.0);
        std::fill(vs.begin(), vs.end(), 0.0);
        std::fill(count.begin(), count.end(), 0.0);
        for (int y = 0; y < fh; ++y) {
            for (int x = 0; x < fw; ++x) {
                // Pixels that share a chroma sample with the picture repeat its edge, the
                // rest of the frame shows the padding colour.
                const bool inside = x >= ax0 && x < ax1 && y >= ay0 && y < ay1;
                // Clamping makes the pixels in the widened border repeat the nearest picture
                // pixel.
                const int px = std::clamp(x - settings.picX, 0, settings.width - 1);
                const int py = std::clamp(y - settings.picY, 0, settings.height - 1);
                const std::uint32_t rgb = inside ? paint(f, px, py) : settings.padding;
                const double r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
                // White (255,255,255) gives about 235 and black gives 16.
                yp[static_cast<std::size_t>(y) * fw + x] = clamp8(16 + 0.256788 * r + 0.504129 * g + 0.097906 * b);
                const std::size_t ci = static_cast<std::size_t>(y >> ydec) * cw + (x >> xdec);
                // Each chroma row's coefficients sum to zero, so every grey gives 128.
                us[ci] += 128 - 0.148223 * r - 0.290993 * g + 0.439216 * b;
                vs[ci] += 128 + 0.439216 * r - 0.367788 * g - 0.071427 * b;
                count[ci] += 1;
            }
        }
        for (std::size_t i = 0; i < up.size(); ++i) {
            // Frame sizes are multiples of 16, so every chroma sample covers at least one pixel
            // and count is never zero.
            up[i] = clamp8(us[i] / count[i]);
            vp[i] = clamp8(vs[i] / count[i]);
        }
        th_ycbcr_buffer buf;
        buf[0] = {fw, fh, fw, yp.data()};
        buf[1] = {cw, ch, cw, up.data()};
        buf[2] = {cw, ch, cw, vp.data()};
        // An encoder error stops frame input, but the pages already made are still flushed and
        // returned.
        if (th_encode_ycbcr_in(enc, buf) != 0) break;
        while (th_encode_packetout(enc, f + 1 == frames ? 1 : 0, &op) > 0) ogg_stream_packetin(&stream, &op);
        while (ogg_stream_pageout(&stream, &page) != 0) append_page(out, page);
    }
    while (ogg_stream_flush(&stream, &page) != 0) append_page(out, page);
    ogg_stream_clear(&stream);
    th_encode_free(enc);
    // The remaining sound pages follow all the video pages instead of being interleaved with them
    // by time.
    for (std::size_t i = 1; i < soundPages.size(); ++i) out.insert(out.end(), soundPages[i].begin(), soundPages[i].end());
    return out;
}

// The painter ignores x and y, so each frame is a single colour, and the number of colours sets
// the frame count.
std::vector<std::uint8_t> encode_theora_colours(const ClipSettings& settings, const std::vector<std::uint32_t>& colours) {
    return encode_theora(settings, static_cast<int>(colours.size()),
                         [&](int f, int, int) { return colours[static_cast<std::size_t>(f)]; });
}

}  // namespace kv::tools
