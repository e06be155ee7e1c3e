// The Theora module: libogg splits the file image into pages and packets, libtheora
// decodes the picture packets, and the colour conversion writes BGRA rows. The file
// is indexed once at open (the offsets of every picture packet and which of them are
// keyframes), so any picture can be reached by decoding forward from a keyframe.
#include "video/theora_clip.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/library_table.h"

namespace kv::video {

namespace {

// libtheoradec is opened with the first clip (platform/library_table.h): linked, it would load
// cairo and the X11 libraries that Debian's build of it brings at every start.
#define KV_THEORA_FUNCTIONS(X)                                                                                  \
    X(th_info_init) X(th_info_clear) X(th_comment_init) X(th_comment_clear) X(th_setup_free) X(th_decode_alloc) \
    X(th_decode_free) X(th_decode_headerin) X(th_decode_packetin) X(th_decode_ycbcr_out) X(th_packet_iskeyframe) \
    X(th_version_string)

KV_LIBRARY_DEFINE(KV_THEORA_FUNCTIONS)

bool open_theora(std::string& problem) { KV_OPEN_LIBRARY_ONCE("libtheoradec.so.1", "libtheora", KV_THEORA_FUNCTIONS, problem); }

constexpr std::size_t kFeedChunk = 64 * 1024;

struct PacketRef {
    std::size_t offset = 0;
    std::size_t length = 0;
    bool keyframe = false;
};

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

struct TheoraClip::Impl {
    th_info info{};
    th_comment comment{};
    th_setup_info* setup = nullptr;
    th_dec_ctx* decoder = nullptr;
    std::vector<std::uint8_t> packets;  // the picture packets, one after the other
    std::vector<PacketRef> index;
    std::int64_t current = -1;
    std::string what;
    int xdec = 1, ydec = 1;
    bool audio = false;
    std::uint32_t audioRate = 0;
    std::int64_t audioSamples = 0;
    std::vector<std::uint8_t> audioPages;

    // libtheora is opened by the first `open` (a clip record made at start-up costs nothing);
    // nothing of it is called before.
    bool loaded = false;

    bool load() {
        if (loaded) return true;
        if (!open_theora(what)) return false;
        th_info_init(&info);
        th_comment_init(&comment);
        loaded = true;
        return true;
    }
    ~Impl() {
        if (!loaded) return;
        if (decoder != nullptr) th_decode_free(decoder);
        if (setup != nullptr) th_setup_free(setup);
        th_comment_clear(&comment);
        th_info_clear(&info);
    }

    ClipStatus fail(ClipStatus s, const char* text) {
        what = text;
        return s;
    }

    bool restart() {
        if (decoder != nullptr) th_decode_free(decoder);
        decoder = th_decode_alloc(&info, setup);
        current = -1;
        return decoder != nullptr;
    }

    ClipStatus open(const std::uint8_t* data, std::size_t size);
    void keep_page(const ogg_page& page) {
        audioPages.insert(audioPages.end(), page.header, page.header + page.header_len);
        audioPages.insert(audioPages.end(), page.body, page.body + page.body_len);
    }
};

ClipStatus TheoraClip::Impl::open(const std::uint8_t* data, std::size_t size) {
    if (!load()) return ClipStatus::NoDecoder;  // `what` holds the loader's reason
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    ogg_stream_state video{};
    bool haveVideo = false;
    int videoSerial = 0;
    int audioSerial = 0;
    int headers = 0;  // Theora headers read (3 complete the set)
    bool damaged = false;
    bool tooLarge = false;

    std::size_t fed = 0;
    while (!damaged && !tooLarge) {
        ogg_page page;
        const int got = ogg_sync_pageout(&sync, &page);
        if (got == 0) {
            if (fed >= size) break;
            const std::size_t n = std::min(kFeedChunk, size - fed);
            char* buf = ogg_sync_buffer(&sync, static_cast<long>(n));
            if (buf == nullptr) break;
            std::memcpy(buf, data + fed, n);
            ogg_sync_wrote(&sync, static_cast<long>(n));
            fed += n;
            continue;
        }
        if (got < 0) continue;  // bytes skipped to the next page
        const int serial = ogg_page_serialno(&page);
        if (ogg_page_bos(&page) != 0) {
            // A stream's first page holds its identification header alone.
            ogg_stream_state probe;
            ogg_stream_init(&probe, serial);
            ogg_packet first;
            bool claimed = false;
            if (ogg_stream_pagein(&probe, &page) == 0 && ogg_stream_packetpeek(&probe, &first) == 1) {
                if (!haveVideo && first.bytes >= 7 && first.packet[0] == 0x80 &&
                    std::memcmp(first.packet + 1, "theora", 6) == 0) {
                    video = probe;  // the state moves to `video`
                    haveVideo = true;
                    videoSerial = serial;
                    claimed = true;
                } else if (!audio && first.bytes >= 16 && first.packet[0] == 0x01 &&
                           std::memcmp(first.packet + 1, "vorbis", 6) == 0) {
                    audio = true;
                    audioSerial = serial;
                    audioRate = le32(first.packet + 12);
                    keep_page(page);
                }
            }
            if (!claimed) {
                ogg_stream_clear(&probe);
                continue;
            }
        } else {
            if (audio && serial == audioSerial) {
                const ogg_int64_t g = ogg_page_granulepos(&page);
                if (g > audioSamples) audioSamples = g;
                keep_page(page);
                continue;
            }
            if (!haveVideo || serial != videoSerial) continue;
            if (ogg_stream_pagein(&video, &page) != 0) continue;
        }
        for (;;) {
            ogg_packet p;
            const int r = ogg_stream_packetout(&video, &p);
            if (r == 0) break;
            if (r < 0) continue;  // a gap: the lost packets are simply missing
            if (headers < 3) {
                const int h = th_decode_headerin(&info, &comment, &setup, &p);
                if (h > 0) {
                    ++headers;
                    if (headers == 1 &&
                        (info.pic_width > static_cast<ogg_uint32_t>(kMaxPictureSide) ||
                         info.pic_height > static_cast<ogg_uint32_t>(kMaxPictureSide) ||
                         info.frame_width > static_cast<ogg_uint32_t>(kMaxPictureSide) + 16 ||
                         info.frame_height > static_cast<ogg_uint32_t>(kMaxPictureSide) + 16)) {
                        tooLarge = true;
                        break;
                    }
                    continue;
                }
                if (h < 0 || setup == nullptr) {
                    damaged = true;
                    break;
                }
                headers = 3;  // the first picture packet: fall through to the index
            }
            PacketRef ref;
            ref.offset = packets.size();
            ref.length = static_cast<std::size_t>(p.bytes);
            ref.keyframe = th_packet_iskeyframe(&p) == 1;
            packets.insert(packets.end(), p.packet, p.packet + p.bytes);
            index.push_back(ref);
        }
    }
    if (haveVideo) ogg_stream_clear(&video);
    ogg_sync_clear(&sync);

    if (!haveVideo) return fail(ClipStatus::NotTheora, "no Theora stream");
    if (tooLarge) return fail(ClipStatus::TooLarge, "the picture is larger than 4096 x 4096");
    if (damaged || setup == nullptr) return fail(ClipStatus::Damaged, "the Theora headers do not decode");
    if (info.pic_width == 0 || info.pic_height == 0) return fail(ClipStatus::Damaged, "the picture has no pixels");
    if (static_cast<std::uint64_t>(info.pic_x) + info.pic_width > info.frame_width ||
        static_cast<std::uint64_t>(info.pic_y) + info.pic_height > info.frame_height)
        return fail(ClipStatus::Damaged, "the picture lies outside the frame");
    switch (info.pixel_fmt) {
        case TH_PF_420: xdec = 1; ydec = 1; break;
        case TH_PF_422: xdec = 1; ydec = 0; break;
        case TH_PF_444: xdec = 0; ydec = 0; break;
        default: return fail(ClipStatus::Damaged, "unknown pixel format");
    }
    if (!audio || audioRate == 0) {
        audio = false;
        audioSamples = 0;
        audioPages.clear();
    }
    if (!restart()) return fail(ClipStatus::Damaged, "the decoder cannot be made");
    return ClipStatus::Ok;
}

TheoraClip::TheoraClip() : impl_(std::make_unique<Impl>()) {}
TheoraClip::~TheoraClip() = default;

ClipStatus TheoraClip::open(const std::uint8_t* data, std::size_t size) {
    impl_ = std::make_unique<Impl>();
    return impl_->open(data, size);
}
void TheoraClip::close() { impl_ = std::make_unique<Impl>(); }
const std::string& TheoraClip::what() const { return impl_->what; }
std::int64_t TheoraClip::picture_count() const { return impl_->decoder ? static_cast<std::int64_t>(impl_->index.size()) : 0; }
int TheoraClip::width() const { return static_cast<int>(impl_->info.pic_width); }
int TheoraClip::height() const { return static_cast<int>(impl_->info.pic_height); }
std::uint32_t TheoraClip::fps_numerator() const { return impl_->info.fps_numerator; }
std::uint32_t TheoraClip::fps_denominator() const { return impl_->info.fps_denominator; }
std::int64_t TheoraClip::current() const { return impl_->current; }
bool TheoraClip::has_audio() const { return impl_->audio; }
std::uint32_t TheoraClip::audio_rate() const { return impl_->audioRate; }
std::int64_t TheoraClip::audio_samples() const { return impl_->audioSamples; }
const std::vector<std::uint8_t>& TheoraClip::audio_stream() const { return impl_->audioPages; }

bool TheoraClip::decode(std::int64_t n, PictureSink& sink) {
    Impl& m = *impl_;
    if (m.decoder == nullptr || n < 0 || n >= static_cast<std::int64_t>(m.index.size())) return false;
    std::int64_t start = m.current + 1;
    if (n <= m.current || m.current < 0) {
        start = 0;
        for (std::int64_t i = n; i >= 0; --i) {
            if (m.index[static_cast<std::size_t>(i)].keyframe) {
                start = i;
                break;
            }
        }
        if (!m.restart()) return false;
    } else {
        // Far ahead: a keyframe after the current picture saves the decoding between.
        for (std::int64_t i = n; i > m.current; --i) {
            if (m.index[static_cast<std::size_t>(i)].keyframe) {
                start = i;
                break;
            }
        }
    }
    for (std::int64_t i = start; i <= n; ++i) {
        const PacketRef& ref = m.index[static_cast<std::size_t>(i)];
        ogg_packet p{};
        p.packet = ref.length > 0 ? m.packets.data() + ref.offset : nullptr;
        p.bytes = static_cast<long>(ref.length);
        p.granulepos = -1;
        p.packetno = i + 3;
        const int r = th_decode_packetin(m.decoder, &p, nullptr);
        if (r != 0 && r != TH_DUPFRAME) {
            m.restart();
            return false;
        }
        m.current = i;
    }
    th_ycbcr_buffer planes;
    if (th_decode_ycbcr_out(m.decoder, planes) != 0) return false;
    const int w = static_cast<int>(m.info.pic_width);
    const int h = static_cast<int>(m.info.pic_height);
    if (!sink.resize(w, h)) return false;
    ycbcr_to_bgra({planes[0].data, planes[0].stride}, {planes[1].data, planes[1].stride},
                  {planes[2].data, planes[2].stride}, m.xdec, m.ydec, static_cast<int>(m.info.pic_x),
                  static_cast<int>(m.info.pic_y), w, h, sink);
    return true;
}

namespace {

// A 32-bit pixel written over the bytes of a row.
using PixelWord [[gnu::may_alias]] = std::uint32_t;

// One row, in two passes the compiler vectorises: the chroma samples are first spread to
// one per pixel, then every pixel is converted with the same integer formula in 32-bit
// lanes (no branches, no lookups by computed index). The loops are built for AVX2 as well
// and the processor's best is chosen when the program starts. That choice runs while the program
// is being relocated, before ThreadSanitizer's runtime exists, so a ThreadSanitizer build keeps
// the plain loops only.
#if defined(__SANITIZE_THREAD__)
#define KV_CONVERT_ROW_CLONES
#else
#define KV_CONVERT_ROW_CLONES [[gnu::target_clones("avx2", "default")]]
#endif
KV_CONVERT_ROW_CLONES
void convert_row(const std::uint8_t* yr, const std::uint8_t* ur, const std::uint8_t* vr, int xdec, int x0, int width,
                 std::uint8_t* out) {
    alignas(32) std::uint8_t u[kMaxPictureSide];
    alignas(32) std::uint8_t v[kMaxPictureSide];
    if (xdec == 0) {
        std::memcpy(u, ur + x0, static_cast<std::size_t>(width));
        std::memcpy(v, vr + x0, static_cast<std::size_t>(width));
    } else {
        for (int col = 0; col < width; ++col) {
            u[col] = ur[(x0 + col) >> 1];
            v[col] = vr[(x0 + col) >> 1];
        }
    }
    const std::uint8_t* yp = yr + x0;
    auto* words = reinterpret_cast<PixelWord*>(out);
    for (int col = 0; col < width; ++col) {
        const int c = 298 * (yp[col] - 16) + 128;
        const int d = u[col] - 128, e = v[col] - 128;
        const int b = std::min(std::max((c + 516 * d) >> 8, 0), 255);
        const int g = std::min(std::max((c - 100 * d - 208 * e) >> 8, 0), 255);
        const int r = std::min(std::max((c + 409 * e) >> 8, 0), 255);
        words[col] = static_cast<std::uint32_t>(b) | static_cast<std::uint32_t>(g) << 8 |
                     static_cast<std::uint32_t>(r) << 16 | 0xff000000u;  // B, G, R, A in memory
    }
}

}  // namespace

void ycbcr_to_bgra(const Plane& y, const Plane& cb, const Plane& cr, int xdec, int ydec, int x0, int y0, int width,
                   int height, PictureSink& sink) {
    for (int row = 0; row < height; ++row) {
        const int fy = y0 + row;
        const std::uint8_t* yr = y.data + static_cast<std::ptrdiff_t>(fy) * y.stride;
        const std::uint8_t* ur = cb.data + static_cast<std::ptrdiff_t>(fy >> ydec) * cb.stride;
        const std::uint8_t* vr = cr.data + static_cast<std::ptrdiff_t>(fy >> ydec) * cr.stride;
        std::uint8_t* out = sink.row(row);
        convert_row(yr, ur, vr, xdec, x0, width, out);
    }
}

std::string theora_version() {
    std::string problem;
    if (!open_theora(problem)) return "none (" + problem + ")";
    return th_version_string();
}

}  // namespace kv::video
