/*
 * Keeps the one layer tree in a file-level record (root, current directory, the set each window
 * shows) and implements rectangles, pixel buffers, node creation and dirty marking over the named
 * node tree. Commands resolve a name against the directory, then find or create a node whose
 * payload is a Layer freed through free_layer_payload, which also drops shared records by
 * reference count. Property and image changes mark the old and new areas dirty, and merge_up
 * carries each rectangle, moved by the positions on the way, into every ancestor set below the
 * root. A set with a canvas clips what it receives, while a 0 x 0 set takes it unclipped, acting
 * as a container. Composition reads the accumulated dirtyRects, and end_frame_reset clears them
 * afterwards.
 */
#include "graphics/layer/layer_tree.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "graphics/image/image.h"
#include "graphics/layer/compose.h"
#include "core/engine_state.h"
#include "core/errors.h"

namespace kv::layer {

// ---- rectangles and buffers ------------------------------------------------------------
Rect rect_of_size(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
    // Only the origin is limited. Example: x = 10, width = 5 gives left 10, right 14 (inclusive);
    // width 0 gives right = left - 1, an empty rectangle.
    x = limit_position(x);
    y = limit_position(y);
    return Rect{x, y, x + width - 1, y + height - 1};
}
Rect intersect(const Rect& a, const Rect& b) {
    // Example: {0,0,9,9} and {5,5,20,20} give {5,5,9,9}; disjoint inputs give the default empty
    // Rect{} rather than an inverted one.
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    return r.empty() ? Rect{} : r;
}
Rect bounding_box(const Rect& a, const Rect& b) {
    // Skipping an empty side keeps the kNoEdge sentinels from stretching the box.
    if (a.empty()) return b;
    if (b.empty()) return a;
    return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}
Rect translate(const Rect& r, std::int64_t dx, std::int64_t dy) {
    // An empty rectangle is returned as it is, so its sentinel edges are never shifted.
    if (r.empty()) return r;
    dx = limit_position(dx);
    dy = limit_position(dy);
    // Edges are kept inside +-2^50, so no chain of translations can overflow.
    constexpr std::int64_t kEdge = std::int64_t{1} << 50;
    // Each edge is at most 2^50 and each offset at most 2^40, so the sum fits before it is
    // clamped.
    auto m = [kEdge](std::int64_t v, std::int64_t d) { return std::clamp(v + d, -kEdge, kEdge); };
    return Rect{m(r.left, dx), m(r.top, dy), m(r.right, dx), m(r.bottom, dy)};
}

bool PixelBuffer::allocate(int width, int height) {
    // Resetting first means every failure below leaves the buffer empty.
    reset();
    if (width < 0 || height < 0) return false;
    // Example: 2 x 3 needs 8 + 24 + 4 = 36 bytes; the cap is checked before the value is narrowed
    // to size_t.
    const std::uint64_t bytes = bytes_for(width, height);
    if (bytes > kMaxBufferBytes) return false;
    bytes_ = pixel::zeroed_bytes(static_cast<std::size_t>(bytes));
    if (!bytes_) return false;
    width_ = width;
    height_ = height;
    return true;
}
bool PixelBuffer::adopt(image::Picture& picture) {
    if (picture.empty()) return false;
    const int width = picture.width(), height = picture.height();
    // The size is read before release, which leaves the picture empty.
    bytes_ = picture.release();
    width_ = width;
    height_ = height;
    // The spare row and pixel read as zero, whatever a decoder left there.
    std::memset(row(height), 0, static_cast<std::size_t>(width) * 4 + 4);
    return true;
}
void PixelBuffer::reset() {
    bytes_.reset();
    width_ = 0;
    height_ = 0;
}

// Image, size, tone, saturation, gpuKind and frame state stay as they are, and nothing is marked
// dirty here.
void copy_display_properties(Layer& to, const Layer& from) {
    to.visible = from.visible;
    to.alpha = from.alpha;
    to.userValue1 = from.userValue1;
    to.userValue2 = from.userValue2;
    to.x = from.x;
    to.y = from.y;
    to.maskProgress = from.maskProgress;
    to.maskSoftness = from.maskSoftness;
    to.blendMode = from.blendMode;
    to.hasAlpha = from.hasAlpha;
    to.maskName = from.maskName;
    to.secondLayerName = from.secondLayerName;
    to.xFine = from.xFine;
    to.yFine = from.yFine;
    to.scaleX = from.scaleX;
    to.scaleY = from.scaleY;
    to.originX = from.originX;
    to.originY = from.originY;
    to.placeX = from.placeX;
    to.placeY = from.placeY;
    to.placeZ = from.placeZ;
    to.rotationZ = from.rotationZ;
    to.rotationY = from.rotationY;
    to.rotationX = from.rotationX;
    to.gpuSaturation = from.gpuSaturation;
    to.gpuTone = from.gpuTone;
    to.gpuFlag = from.gpuFlag;
    to.gpuLevel = from.gpuLevel;
}

// ---- reports ------------------------------------------------------------------------------
bool check_layer_width(int width, int height) {
    // Only the width is checked; the height appears only in the message.
    if (width <= kMaxWidth) return true;
    showMessage("", format_message(sj("ＣＧサイズが大きすぎます。X=%d, Y=%d"), {width, height}));
    reportScriptError(100010, 1);
    return false;
}

// A refused width is reported once, by check_layer_width, and never also as a memory error.
bool allocate_pixels(PixelBuffer& buffer, std::string_view name, int width, int height) {
    if (!check_layer_width(width, height)) return false;
    if (buffer.allocate(width, height)) return true;
    showMessage("", format_message(sj("メモリ確保エラーです。[%s](%d, %d)"), {name, width, height}));
    reportScriptErrorf(104030, 1, {name});
    return false;
}

namespace {

// shown[w] is the set window w shows; free_layer_payload clears any entry naming a freed node.
struct Tree {
    NamedNode* root = nullptr;
    std::string directory;
    NamedNode* shown[kWindows] = {};
};
Tree g_tree;

// The payload is detached first; the record is deleted only when the last node sharing it is
// freed.
void free_layer_payload(NamedNode* node) {
    auto* l = static_cast<Layer*>(node->payload);
    node->payload = nullptr;
    if (l == nullptr) return;
    for (NamedNode*& s : g_tree.shown)
        if (s == node) s = nullptr;
    if (--l->refCount <= 0) delete l;
}

// A new node with its layer record, or nullptr (reported).
NamedNode* new_layer_node(const std::string& path, bool set, std::int64_t priority) {
    // freePayload is set before the record exists, so free_node on the failure path meets a null
    // payload and returns at once.
    NamedNode* n = create_node(g_tree.root, path, set, priority);
    if (n == nullptr) return nullptr;
    n->freePayload = free_layer_payload;
    auto* l = new (std::nothrow) Layer();
    if (l == nullptr) {
        reportScriptErrorf(104030, 1, {path});
        free_node(n);
        return nullptr;
    }
    n->payload = l;
    return n;
}

void clamp_size(int& width, int& height) {
    // Negative sizes become 0, so a negative request gives a 0 x 0 set instead of a failure.
    width = std::max(width, 0);
    height = std::max(height, 0);
}

bool has_area(const Layer& l) { return l.width > 0 && l.height > 0; }

// Merges r, in child's parent coordinates after the move by child's position,
// into every ancestor of child below the root; stops once it falls outside.
void merge_up(NamedNode* child, Rect r) {
    // The loop ends before the root, so the root is never marked. Example: a child at (10, 5)
    // turns r {0,0,3,3} into {10,5,13,8} in its parent.
    for (NamedNode* p = child->parent; p != nullptr && p->parent != nullptr; child = p, p = p->parent) {
        Layer* pl = layer_of(p);
        const Layer* cl = layer_of(child);
        if (pl == nullptr || cl == nullptr) return;
        r = translate(r, cl->x, cl->y);
        // Once a set clips the area away, nothing is merged into the sets above it.
        if (!merge_dirty(*pl, r)) return;
    }
}

// Whether composition would draw this plain layer.
bool drawn(const Layer& l) {
    // Invisible, fully transparent, masked at progress 0 or below, and GPU-drawn layers add no
    // area.
    return l.visible != 0 && l.alpha > 0 && !(!l.maskName.empty() && l.maskProgress <= 0) && l.gpuKind == GpuKind::Cpu;
}

// Merges the areas of the drawn plain descendants of s into s (child sets first).
void merge_children(NamedNode* s) {
    Layer* sl = layer_of(s);
    if (sl == nullptr) return;
    // Child sets are handled depth-first, so their dirtyRect already holds their descendants
    // before it is moved into s; a clean child set adds nothing.
    for (NamedNode* c = s->firstChild; c != nullptr; c = c->next) {
        const Layer* cl = layer_of(c);
        if (cl == nullptr) continue;
        if (c->isSet) {
            merge_children(c);
            if (cl->dirty) {
                Rect r = translate(cl->dirtyRect, cl->x, cl->y);
                merge_dirty(*sl, r);
            }
        } else if (drawn(*cl)) {
            // A drawn plain child adds its whole rectangle at its position.
            Rect r = rect_of_size(cl->x, cl->y, cl->width, cl->height);
            merge_dirty(*sl, r);
        }
    }
}

void reset_sets(NamedNode* s) {
    // Only sets below the root are reset; plain layers keep their frame fields.
    for (NamedNode* c = s->firstChild; c != nullptr; c = c->next) {
        if (!c->isSet) continue;
        if (Layer* l = layer_of(c)) {
            // The finished frame's merge count is kept before the counter restarts.
            l->prevMergeCount = l->dirtyMergeCount;
            l->dirtyMergeCount = 0;
            l->changed = 0;
            l->dirty = 0;
            l->updateRect = Rect{};
        }
        reset_sets(c);
    }
}

std::int64_t hundredths(std::int64_t v) {
    // Clamping first keeps the multiplication by 100 from overflowing.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 100;
    return std::clamp(v, -kLimit, kLimit) * 100;
}

}  // namespace

// ---- the tree ------------------------------------------------------------------------------
bool create_layer_tree() {
    free_layer_tree();
    g_tree.root = create_root();
    return g_tree.root != nullptr;
}

void free_layer_tree() {
    if (g_tree.root != nullptr) {
        // Children go before the root; the reset afterwards also clears the directory and every
        // shown entry.
        free_children(g_tree.root);
        free_node(g_tree.root);
    }
    g_tree = Tree{};
}

NamedNode* layer_root() { return g_tree.root; }
std::string& layer_directory() { return g_tree.directory; }

bool create_root_layers(int width, int height) {
    if (!create_layer_tree()) return false;
    // A too-wide W0 is still made, as a 0 x 0 container, and is not shown; the call then succeeds.
    const bool fits = width <= kMaxWidth;
    NamedNode* w0 = create_layer_set("W0/", fits ? width : 0, fits ? height : 0, 0);
    if (w0 == nullptr) return false;
    return !fits || show_layer_set(0, w0);
}

Layer* layer_of(const NamedNode* node) { return node == nullptr ? nullptr : static_cast<Layer*>(node->payload); }
bool is_set(const NamedNode* node) { return node != nullptr && node->isSet != 0; }

void layer_origin(const NamedNode* node, std::int64_t& x, std::int64_t& y) {
    x = 0;
    y = 0;
    // The node's own position counts too; a node without a layer record adds nothing.
    for (const NamedNode* n = node; n != nullptr; n = n->parent) {
        if (const Layer* l = layer_of(n)) {
            x += limit_position(l->x);
            y += limit_position(l->y);
        }
    }
}

NamedNode* find_layer(std::string_view name) {
    if (g_tree.root == nullptr) return nullptr;
    ResolvedPath p = resolve_path(name, g_tree.directory, false);
    // The resolved kind decides whether a set or a plain node of that name matches.
    if (p.kind == PathKind::Error || p.path.empty()) return nullptr;
    return find_node(g_tree.root, p.path, p.kind);
}

NamedNode* create_layer(std::string_view name, std::int64_t priority) {
    if (g_tree.root == nullptr) return nullptr;
    ResolvedPath p = resolve_path(name, g_tree.directory, false);
    if (p.kind != PathKind::Plain || p.path.empty()) return nullptr;
    // An existing node is returned with its image untouched.
    if (NamedNode* n = find_node(g_tree.root, p.path, PathKind::Plain)) return n;
    NamedNode* n = new_layer_node(p.path, false, priority);
    if (n == nullptr) return nullptr;
    // On failure the report comes from allocate_pixels and the new node is freed again.
    if (!allocate_pixels(layer_of(n)->ownPixels, p.path, 1, 1)) {
        free_node(n);
        return nullptr;
    }
    return n;
}

NamedNode* create_layer_set(std::string_view name, int width, int height, std::int64_t priority) {
    if (g_tree.root == nullptr) return nullptr;
    ResolvedPath p = resolve_path(name, g_tree.directory, false);
    if (p.kind != PathKind::Set || p.path.empty()) return nullptr;
    // An existing set is returned at its current size, not resized.
    if (NamedNode* n = find_node(g_tree.root, p.path, PathKind::Set)) return n;
    clamp_size(width, height);
    PixelBuffer canvas;
    // The canvas is made before the node, so a refusal leaves the tree unchanged; a zero side
    // means no canvas.
    if (width > 0 && height > 0 && !allocate_pixels(canvas, p.path, width, height)) return nullptr;
    // A width with zero height still meets the width limit; a zero width needs no check.
    if (width > 0 && height == 0 && !check_layer_width(width, height)) return nullptr;
    NamedNode* n = new_layer_node(p.path, true, priority);
    if (n == nullptr) return nullptr;
    Layer* l = layer_of(n);
    l->ownPixels = std::move(canvas);
    l->width = l->imageWidth = width;
    l->height = l->imageHeight = height;
    // For a 0 x 0 set this falls back to the children's areas, which are none yet.
    mark_set_wholly_dirty(n);
    compose_set_canvas(n);
    return n;
}

NamedNode* create_shared_layer(std::string_view name, std::int64_t priority, NamedNode* source) {
    Layer* shared = layer_of(source);
    // A set's record (its canvas and frame state) is never shared.
    if (g_tree.root == nullptr || shared == nullptr || is_set(source)) return nullptr;
    ResolvedPath p = resolve_path(name, g_tree.directory, false);
    if (p.kind != PathKind::Plain || p.path.empty()) return nullptr;
    // Unlike create_layer, an existing name is a failure here.
    if (find_node(g_tree.root, p.path, PathKind::Plain) != nullptr) return nullptr;
    NamedNode* n = create_node(g_tree.root, p.path, false, priority);
    if (n == nullptr) return nullptr;
    n->freePayload = free_layer_payload;
    // Each sharing node's removal drops one reference through free_layer_payload.
    n->payload = shared;
    ++shared->refCount;
    mark_dirty(n);
    return n;
}

void delete_layer(NamedNode* node) {
    if (node == nullptr || node->parent == nullptr || layer_of(node) == nullptr) return;
    // A container's area is that of its children.
    if (is_set(node) && !has_area(*layer_of(node)))
        mark_set_dirty(node);
    else
        mark_dirty(node);
    free_node(node);
}

// Makes `image` the layer's own picture, its size the layer's, and marks the old and the new
// area dirty.
static void install_image(NamedNode* node, Layer& l, PixelBuffer&& image, bool has_alpha) {
    // The first mark uses the old size, the second the new one; the size changes between them.
    mark_dirty(node);
    l.width = l.imageWidth = image.width();
    l.height = l.imageHeight = image.height();
    l.ownPixels = std::move(image);
    // Without a processed copy, display() shows the new image itself.
    l.processedPixels.reset();
    l.hasAlpha = has_alpha ? 1 : 0;
    mark_dirty(node);
}

bool set_layer_image(NamedNode* node, const std::uint8_t* bgra, int width, int height, bool has_alpha) {
    Layer* l = layer_of(node);
    if (l == nullptr || is_set(node)) return false;
    clamp_size(width, height);
    PixelBuffer image;
    if (!allocate_pixels(image, node->name, width, height)) return false;
    // Rows are contiguous at stride width x 4, so one copy fills the image but not the spare row.
    if (bgra != nullptr && width > 0 && height > 0)
        std::memcpy(image.data(), bgra, static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    install_image(node, *l, std::move(image), has_alpha);
    return true;
}

bool set_layer_picture(NamedNode* node, image::Picture& picture) {
    Layer* l = layer_of(node);
    if (l == nullptr || is_set(node) || picture.empty()) return false;
    // The width is checked before adopt, so a refusal leaves the picture whole; hasAlpha is read
    // before adopt empties it.
    if (!check_layer_width(picture.width(), picture.height())) return false;
    const bool has_alpha = picture.has_alpha();
    PixelBuffer image;
    image.adopt(picture);
    install_image(node, *l, std::move(image), has_alpha);
    return true;
}

bool resize_layer_set(NamedNode* set, int width, int height) {
    Layer* l = layer_of(set);
    if (l == nullptr || !is_set(set)) return false;
    clamp_size(width, height);
    PixelBuffer canvas;
    // The new canvas is prepared first; on refusal the set keeps its old canvas.
    if (width > 0 && height > 0 && !allocate_pixels(canvas, set->name, width, height)) return false;
    if (width > 0 && height == 0 && !check_layer_width(width, height)) return false;
    // The old area is marked while the old size is still in place.
    mark_dirty(set);
    l->ownPixels = std::move(canvas);
    l->processedPixels.reset();
    l->width = l->imageWidth = width;
    l->height = l->imageHeight = height;
    mark_set_wholly_dirty(set);
    return compose_set_canvas(set);
}

void set_position(NamedNode* node, std::int64_t x, std::int64_t y) {
    change_layer(node, [x, y](Layer& l) {
        l.x = x;
        l.y = y;
        // Example: x = 12 gives xFine 1200.
        l.xFine = hundredths(x);
        l.yFine = hundredths(y);
    });
}
void set_visible(NamedNode* node, bool visible) {
    change_layer(node, [visible](Layer& l) { l.visible = visible ? 1 : 0; });
}
void set_alpha(NamedNode* node, std::int64_t alpha) {
    // Example: 300 is stored as 256, -5 as 0.
    change_layer(node, [alpha](Layer& l) { l.alpha = static_cast<std::int16_t>(std::clamp<std::int64_t>(alpha, 0, 256)); });
}
void set_priority(NamedNode* node, std::int64_t priority) {
    if (layer_of(node) == nullptr || node->parent == nullptr) return;
    // Only the drawing order changes, so one mark after relinking covers the area.
    relink_node(node, priority);
    mark_node_dirty(node);
}

// ---- dirty marking -----------------------------------------------------------------------------
bool merge_dirty(Layer& l, Rect& r) {
    // An empty r returns false with no flag touched.
    if (r.empty()) return false;
    if (has_area(l)) {
        // Example: a 100 x 50 layer clips {90,40,120,60} to {90,40,99,49}.
        const Rect c = intersect(r, Rect{0, 0, l.width - 1, l.height - 1});
        if (c.empty()) {
            // r is overwritten and changed and dirty are left unset.
            r = Rect{-kNoEdge, -kNoEdge, -kNoEdge, -kNoEdge};
            return false;
        }
        r = c;
    }
    l.changed = 1;
    // The first merge of a frame replaces the stale dirtyRect and counts once; later merges grow
    // the bounding box.
    if (!l.dirty) {
        l.dirtyRect = r;
        l.dirty = 1;
        ++l.dirtyMergeCount;
    } else {
        l.dirtyRect = bounding_box(l.dirtyRect, r);
    }
    return true;
}

void mark_dirty(NamedNode* node) {
    const Layer* l = layer_of(node);
    if (l == nullptr) return;
    // The rectangle is in the node's own coordinates; merge_up moves it by the node's position
    // into the parent. A 0-sized node marks nothing.
    merge_up(node, rect_of_size(0, 0, l->width, l->height));
}

void mark_set_dirty(NamedNode* set) {
    Layer* l = layer_of(set);
    if (l == nullptr || !is_set(set)) return;
    merge_children(set);
    // The set's dirtyRect, now holding its children's areas, goes up the tree.
    if (l->dirty) merge_up(set, l->dirtyRect);
}

void mark_node_dirty(NamedNode* node) {
    if (is_set(node))
        mark_set_dirty(node);
    else
        mark_dirty(node);
}

void mark_set_wholly_dirty(NamedNode* set) {
    Layer* l = layer_of(set);
    if (l == nullptr || !is_set(set)) return;
    if (!has_area(*l)) {
        mark_set_dirty(set);
        return;
    }
    // fullRefresh is set only for a set with a canvas.
    l->fullRefresh = 1;
    Rect r{0, 0, l->width - 1, l->height - 1};
    merge_dirty(*l, r);
    // The whole canvas is already inside the set, so merge_dirty leaves r unchanged for merge_up.
    merge_up(set, r);
}

void end_frame_reset() {
    if (g_tree.root != nullptr) reset_sets(g_tree.root);
}

// ---- windows ---------------------------------------------------------------------------------
bool show_layer_set(int window, NamedNode* set) {
    // A window outside 0..kWindows-1 is refused without a message.
    if (window < 0 || window >= kWindows) return false;
    Layer* l = layer_of(set);
    if (set != nullptr && (l == nullptr || !is_set(set))) return false;
    if (l != nullptr && !has_area(*l)) {
        // The window keeps showing its previous set.
        showMessage("", sj("サイズが 0x0 のレイヤセットを表示対象に指定することは出来ません。"));
        request_quit();
        return false;
    }
    NamedNode* old = g_tree.shown[window];
    g_tree.shown[window] = set;
    // The old set's flag is cleared only when no other window still shows it.
    if (old != nullptr && old != set) {
        bool still = false;
        for (NamedNode* s : g_tree.shown) still = still || s == old;
        if (!still) layer_of(old)->shownByWindow = 0;
    }
    if (l != nullptr) {
        l->shownByWindow = 1;
        // A newly shown set is recomposed and presented whole.
        mark_set_wholly_dirty(set);
    }
    return true;
}

NamedNode* shown_layer_set(int window) {
    return window >= 0 && window < kWindows ? g_tree.shown[window] : nullptr;
}

}  // namespace kv::layer
