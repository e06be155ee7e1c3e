#include "graphics/layer/compose.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/layer/layer_tree.h"
#include "graphics/pixel/pixel_ops.h"
#include "graphics/pixel/workers.h"
#include "core/engine_state.h"
#include "core/errors.h"

namespace kv::layer {

// ---- colour processing ------------------------------------------------------------------
void apply_tone(std::uint8_t* pixels, std::size_t count, std::int32_t tone) {
    std::uint8_t table[3][256];  // blue, green, red
    for (int c = 0; c < 3; ++c) {
        const int t = (tone >> (8 * c)) & 0xFF;
        for (int v = 0; v < 256; ++v) {
            int out = v;
            if (t > 128) out = v + (((255 - v) * (t - 128)) >> 7);
            if (t < 128) out = v - ((v * (128 - t)) >> 7);
            table[c][v] = static_cast<std::uint8_t>(out);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* p = pixels + 4 * i;
        for (int c = 0; c < 3; ++c) p[c] = table[c][p[c]];
    }
}

void apply_saturation(std::uint8_t* pixels, std::size_t count, std::int32_t saturation) {
    const int s = std::clamp(saturation, 0, 256);
    if (s == 128) return;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* p = pixels + 4 * i;
        const int g = (p[0] + p[1] + p[2]) / 3;
        if (s < 128) {
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(p[c] + (((g - p[c]) * (128 - s)) >> 7));
            continue;
        }
        // Away from grey, with the factor lowered so no channel leaves 0..255.
        int k = s - 128;
        for (int c = 0; c < 3; ++c) {
            const int v = p[c];
            const int out = v + ((k * (v - g)) >> 7);
            if (out > 255) k = std::min(k, (255 - v) * 128 / (v - g));
            if (out < 0) k = std::min(k, -v * 128 / (v - g));
        }
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(p[c] + ((k * (p[c] - g)) >> 7));
    }
}

namespace {

// Draws smaller than this many pixels run on the calling thread: handing them to
// the workers would cost more than drawing them.
constexpr std::int64_t kInlinePixels = 16384;

template <class Job>
void run_job(int rows, std::int64_t width, Job& job) {
    if (rows * width < kInlinePixels)
        job(0, rows, 0);
    else
        pixel::workers().run_rows(rows, job);
}

Rect bounds_of(const PixelBuffer& b) { return Rect{0, 0, b.width() - 1, b.height() - 1}; }
Rect bounds_of(const Layer& l) { return Rect{0, 0, std::int64_t{l.width} - 1, std::int64_t{l.height} - 1}; }

// One layer draw: rows of `width` pixels from src (and mask) onto dst.
struct Draw {
    std::uint8_t* dst = nullptr;
    std::size_t dstStride = 0;  // bytes
    const std::uint8_t* src = nullptr;
    std::size_t srcStride = 0;
    const std::uint8_t* mask = nullptr;
    std::size_t maskStride = 0;
    int width = 0;
    int alpha = 256;
    pixel::RowFn fn = nullptr;
    pixel::MaskedRowFn masked = nullptr;
    pixel::MaskWeights weights;

    void operator()(int first, int end, int) const {
        for (int r = first; r < end; ++r) {
            std::uint8_t* d = dst + static_cast<std::size_t>(r) * dstStride;
            const std::uint8_t* s = src + static_cast<std::size_t>(r) * srcStride;
            if (masked != nullptr)
                masked(d, s, mask + static_cast<std::size_t>(r) * maskStride, width, weights);
            else
                fn(d, s, width, alpha);
        }
    }
};

struct Clear {
    std::uint8_t* dst = nullptr;
    std::size_t stride = 0;
    std::size_t bytes = 0;
    void operator()(int first, int end, int) const {
        const pixel::PixelOps& ops = pixel::pixel_ops();
        for (int r = first; r < end; ++r) ops.zero(dst + static_cast<std::size_t>(r) * stride, bytes);
    }
};

// While a window's picture is composed, the draws into it are collected and run in one
// hand-over at the end: each worker takes a band of the picture's rows through every
// draw in turn. A frame then costs one hand-over instead of one per layer, and the order
// of the draws within each row is kept (a draw reads and writes only its own rows).
struct Batch {
    struct Job {
        Draw draw;
        Clear clear;
        bool isClear = false;
        int top = 0;   // the picture's row of the job's first row
        int rows = 0;
    };
    const std::uint8_t* target = nullptr;
    std::size_t stride = 0;
    std::vector<Job> jobs;
    std::int64_t pixels = 0;

    int row_of(const std::uint8_t* p) const { return static_cast<int>(static_cast<std::size_t>(p - target) / stride); }
    void add_draw(const Draw& d, int rows) {
        Job& j = jobs.emplace_back();
        j.draw = d;
        j.top = row_of(d.dst);
        j.rows = rows;
        pixels += std::int64_t{rows} * d.width;
    }
    void add_clear(const Clear& c, int rows) {
        Job& j = jobs.emplace_back();
        j.clear = c;
        j.isClear = true;
        j.top = row_of(c.dst);
        j.rows = rows;
        pixels += std::int64_t{rows} * static_cast<std::int64_t>(c.bytes / 4);
    }
    void operator()(int first, int end, int worker) const {
        for (const Job& j : jobs) {
            const int from = std::max(first, j.top), to = std::min(end, j.top + j.rows);
            if (from >= to) continue;
            if (j.isClear) j.clear(from - j.top, to - j.top, worker);
            else j.draw(from - j.top, to - j.top, worker);
        }
    }
    // Runs the collected draws and forgets them (the list keeps its memory for the next frame).
    void run(int height) {
        if (jobs.empty()) return;
        if (pixels < kInlinePixels) (*this)(0, height, 0);
        else pixel::workers().run_rows(height, *this);
        jobs.clear();
        pixels = 0;
    }
};
Batch g_batch;
// The batch of the window this thread composes, or nullptr.
thread_local Batch* t_batch = nullptr;

Batch* batch_for(const PixelBuffer& target) {
    return t_batch != nullptr && t_batch->target == target.data() ? t_batch : nullptr;
}

std::uint8_t* pixel_at(PixelBuffer& b, std::int64_t x, std::int64_t y) {
    return b.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(b.width()) + static_cast<std::size_t>(x)) * 4;
}
const std::uint8_t* pixel_at(const PixelBuffer& b, std::int64_t x, std::int64_t y) {
    return b.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(b.width()) + static_cast<std::size_t>(x)) * 4;
}

// Whether the child hides everything below it within area (direct mode enters
// sets, so only a plain layer, or in indirect mode a set's opaque canvas, qualifies).
bool covers(const NamedNode* c, const Layer& l, const Rect& area, bool direct) {
    if (direct && c->isSet) return false;
    if (!l.visible || l.blendMode != 0 || l.alpha != 256 || (l.hasAlpha && !c->isSet)) return false;
    if (!l.maskName.empty() && l.maskProgress != 256) return false;
    if (l.gpuKind != GpuKind::Cpu || !l.ownPixels) return false;
    const Rect r = rect_of_size(l.x, l.y, l.ownPixels.width(), l.ownPixels.height());
    return r.left <= area.left && r.top <= area.top && r.right >= area.right && r.bottom >= area.bottom;
}

// The rule layer of a masked draw, or nullptr.
const Layer* rule_layer(const Layer& l) {
    if (l.maskName.empty() || l.maskProgress >= 256 || layer_root() == nullptr) return nullptr;
    // The name was checked when it was set; composition reports nothing about it.
    const ResolvedPath p = resolve_path(l.maskName, layer_directory(), true);
    if (p.kind == PathKind::Error || p.path.empty()) return nullptr;
    return layer_of(find_node(layer_root(), p.path, p.kind));
}

// Makes the tone- and saturation-processed copy the layer is drawn from.
bool process_colours(const NamedNode* node, Layer& l) {
    const PixelBuffer& own = l.ownPixels;
    PixelBuffer& out = l.processedPixels;
    if (!out || out.width() != own.width() || out.height() != own.height()) {
        if (!allocate_pixels(out, node->name, own.width(), own.height())) return false;
    }
    const std::size_t count = static_cast<std::size_t>(own.width()) * static_cast<std::size_t>(own.height());
    std::memcpy(out.data(), own.data(), count * 4);
    if (l.tone != kNeutralTone) apply_tone(out.data(), count, l.tone);
    if (l.saturation != kNeutralSaturation) apply_saturation(out.data(), count, l.saturation);
    return true;
}

// Draws child c (its image, or in indirect mode a set's canvas) clipped to area
// (in the set's coordinates) into target at offset (ox, oy). False ends composition.
bool draw_child(NamedNode* c, Layer& l, PixelBuffer& target, std::int64_t ox, std::int64_t oy, const Rect& area) {
    if (!l.visible || l.alpha <= 0) return true;
    if (!l.maskName.empty() && l.maskProgress <= 0) return true;
    if (l.gpuKind != GpuKind::Cpu) return true;
    const PixelBuffer& own = l.ownPixels;
    if (!own || own.width() == 0 || own.height() == 0) return true;
    const std::int64_t cx = limit_position(l.x), cy = limit_position(l.y);
    const Rect part = intersect(rect_of_size(cx, cy, own.width(), own.height()), area);
    if (part.empty()) return true;

    const Layer* rule = rule_layer(l);
    const PixelBuffer* mask = rule != nullptr ? &rule->display() : nullptr;
    if (mask != nullptr && (!*mask || mask->width() != own.width() || mask->height() != own.height())) {
        reportScriptErrorf(100310, 1,
                           {c->name, own.width(), own.height(), l.maskName, mask->width(), mask->height()});
        return true;
    }
    if (l.colour_processed() && !process_colours(c, l)) return false;
    const PixelBuffer& src = l.display();

    Draw d;
    d.width = static_cast<int>(part.right - part.left + 1);
    d.dst = pixel_at(target, part.left + ox, part.top + oy);
    d.dstStride = static_cast<std::size_t>(target.width()) * 4;
    d.src = pixel_at(src, part.left - cx, part.top - cy);
    d.srcStride = static_cast<std::size_t>(src.width()) * 4;
    d.alpha = std::clamp<int>(l.alpha, 0, 256);
    const bool has_alpha = l.hasAlpha != 0 && !c->isSet;
    const pixel::PixelOps& ops = pixel::pixel_ops();
    if (mask != nullptr) {
        d.mask = pixel_at(*mask, part.left - cx, part.top - cy);
        d.maskStride = static_cast<std::size_t>(mask->width()) * 4;
        d.masked = ops.blend_masked(has_alpha, l.blendMode);
        pixel::build_mask_weights(d.weights, l.maskProgress, l.maskSoftness, d.alpha);
    } else {
        d.fn = ops.blend(has_alpha, l.blendMode, d.alpha);
    }
    const int rows = static_cast<int>(part.bottom - part.top + 1);
    Batch* batch = batch_for(target);
    // A rule layer that is the target itself is read while it is drawn, at other rows:
    // everything before it is drawn first, then it runs as one band.
    if (mask != nullptr && mask->data() == target.data()) {
        if (batch != nullptr) batch->run(target.height());
        d(0, rows, 0);
    } else if (batch != nullptr) {
        batch->add_draw(d, rows);
    } else {
        run_job(rows, d.width, d);
    }
    return true;
}

}  // namespace

bool compose_layer_set(NamedNode* set, NamedNode* target_node, bool direct, bool nested, std::int64_t ox,
                       std::int64_t oy, const Rect& clip) {
    Layer* s = layer_of(set);
    Layer* t = layer_of(target_node);
    if (s == nullptr || t == nullptr || !is_set(set)) return true;
    PixelBuffer& target = t->ownPixels;
    if (!target) return true;
    const bool container = direct && (s->width <= 0 || s->height <= 0);
    Rect area = clip;
    if (!container) {
        if (direct && nested) {
            area = intersect(area, bounds_of(*s));
        } else {
            if (!s->dirty) return true;
            area = intersect(intersect(s->dirtyRect, clip), bounds_of(*s));
        }
        if (s->dirty) s->updateRect = bounding_box(s->updateRect, area);
        if (s->fullRefresh) {
            s->updateRect = bounds_of(*s);
            s->fullRefresh = 0;
        }
    }
    // Never outside the target, whatever the positions.
    area = intersect(area, translate(bounds_of(target), -ox, -oy));
    if (area.empty()) return true;

    // Everything below a child that covers the whole area opaquely stays hidden.
    NamedNode* start = set->firstChild;
    bool covered = false;
    for (NamedNode* c = set->lastChild; c != nullptr; c = c->prev) {
        const Layer* cl = layer_of(c);
        if (cl != nullptr && covers(c, *cl, area, direct)) {
            start = c;
            covered = true;
            break;
        }
    }
    if (!covered && !container && !(direct && nested)) {
        Clear clear;
        clear.dst = pixel_at(target, area.left + ox, area.top + oy);
        clear.stride = static_cast<std::size_t>(target.width()) * 4;
        clear.bytes = static_cast<std::size_t>(area.right - area.left + 1) * 4;
        const int rows = static_cast<int>(area.bottom - area.top + 1);
        if (Batch* batch = batch_for(target)) batch->add_clear(clear, rows);
        else run_job(rows, area.right - area.left + 1, clear);
    }

    for (NamedNode* c = start; c != nullptr; c = c->next) {
        Layer* cl = layer_of(c);
        if (cl == nullptr) continue;
        if (c->isSet) {
            const std::int64_t cx = limit_position(cl->x), cy = limit_position(cl->y);
            const Rect inner = translate(area, -cx, -cy);
            if (direct) {
                // A hidden set hides its children too.
                if (!cl->visible || cl->alpha <= 0) continue;
                if (!compose_layer_set(c, target_node, true, true, ox + cx, oy + cy, inner)) return false;
                continue;
            }
            if (!compose_layer_set(c, c, false, true, 0, 0, inner)) return false;
        }
        if (!draw_child(c, *cl, target, ox, oy, area)) return false;
    }
    return true;
}

bool compose_set_canvas(NamedNode* set) {
    const Layer* l = layer_of(set);
    if (l == nullptr) return true;
    return compose_layer_set(set, set, false, true, 0, 0, bounds_of(*l));
}

bool compose_window(int window) {
    NamedNode* set = shown_layer_set(window);
    const Layer* l = layer_of(set);
    if (l == nullptr || !l->visible || !l->changed) return true;
    const EngineState& e = engine();
    if (e.os != nullptr && e.os->windows && !e.os->windows->is_open(window)) return true;
    PixelBuffer& picture = layer_of(set)->ownPixels;
    if (!picture) return true;
    g_batch.target = picture.data();
    g_batch.stride = static_cast<std::size_t>(picture.width()) * 4;
    t_batch = &g_batch;
    const bool ok = compose_layer_set(set, set, true, false, 0, 0, bounds_of(*l));
    t_batch = nullptr;
    g_batch.run(picture.height());
    g_batch.target = nullptr;
    return ok;
}

// ---- the window picture ---------------------------------------------------------------------
WindowPicture window_picture(int window) {
    WindowPicture p;
    const Layer* l = layer_of(shown_layer_set(window));
    if (l == nullptr || !l->ownPixels) return p;
    p.pixels = l->ownPixels.words();
    p.width = l->ownPixels.width();
    p.height = l->ownPixels.height();
    p.changed = l->changed != 0;
    p.visible = l->visible != 0;
    p.x = l->x;
    p.y = l->y;
    return p;
}

void hand_over_picture(int window) {
    const EngineState& e = engine();
    if (e.os == nullptr || !e.os->windows || !e.os->windows->is_open(window)) return;
    const WindowPicture p = window_picture(window);
    if (p.pixels == nullptr || !p.changed) return;
    e.os->windows->present(window, p.pixels, p.width, p.height);
}

}  // namespace kv::layer
