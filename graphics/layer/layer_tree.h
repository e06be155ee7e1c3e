#pragma once
// The layer tree: layers and layer sets on the named node tree. A set node (path
// ending in "/") holds a canvas; a plain node an image. Siblings are drawn from
// the first (bottom) to the last (top). Names are resolved against the tree's
// own base path, the current layer directory.
//
// This is the interface of the layer commands: create, find and delete nodes,
// give them images, change their properties with the right dirty marking, and
// choose which set each window shows.
#include <cstdint>
#include <string>
#include <string_view>

#include "graphics/layer/layer.h"
#include "core/node_tree.h"

namespace kv::layer {

inline constexpr int kWindows = 4;

// ---- the tree -----------------------------------------------------------------------
// Creates an empty tree (freeing an existing one). False when out of memory.
bool create_layer_tree();
// Frees every node and stops every window showing a set.
void free_layer_tree();
NamedNode* layer_root();
// The current layer directory: the base path names are resolved against.
std::string& layer_directory();

// Initialisation: a fresh tree with the root set "W0" of the given size, shown
// by window 0. A width above kMaxWidth leaves W0 as a 0 x 0 container that no
// window shows (the caller has told the user already).
bool create_root_layers(int width, int height);

Layer* layer_of(const NamedNode* node);
bool is_set(const NamedNode* node);

// Where the node's top-left pixel lies on the tree's top level: the positions of the
// node and of every set above it, added up (each limited to +-2^40). A point of a
// window's picture minus this origin is the point in the node's own image.
void layer_origin(const NamedNode* node, std::int64_t& x, std::int64_t& y);

// Resolves a script name (spaces refused with 100242) and finds the node of its
// kind: a name ending in "/" names a set. nullptr when missing or malformed.
NamedNode* find_layer(std::string_view name);

// New plain layer with a 1 x 1 transparent image. Path errors are reported
// (100242, 100230); an existing node of that name is returned as it is.
NamedNode* create_layer(std::string_view name, std::int64_t priority);
// New set with a zero-filled canvas (0 x 0: a container without canvas). Too
// wide (100010) or out of memory (104030) is reported and gives nullptr. The
// new set is marked wholly dirty.
NamedNode* create_layer_set(std::string_view name, int width, int height, std::int64_t priority);
// New plain node sharing the layer record of `source` (its refCount grows).
NamedNode* create_shared_layer(std::string_view name, std::int64_t priority, NamedNode* source);
// Marks the node's area dirty, then frees it and everything below it.
void delete_layer(NamedNode* node);

// Replaces a plain layer's image with a copy of width x height BGRA pixels
// (nullptr: zero-filled), sets imageWidth/imageHeight and hasAlpha, shows the
// unprocessed image and marks the old and the new area dirty. Refusals as for
// create_layer_set; the layer keeps its old image then.
bool set_layer_image(NamedNode* node, const std::uint8_t* bgra, int width, int height, bool has_alpha);
// The same for a decoded picture, whose buffer the layer takes over without a copy (the
// picture is empty afterwards). False, with the layer and the picture unchanged, for a
// set, an empty picture or a width above kMaxWidth (reported as by set_layer_image).
bool set_layer_picture(NamedNode* node, image::Picture& picture);
// A set's new canvas: zero-filled, fullRefresh set, wholly dirty, composed at once.
bool resize_layer_set(NamedNode* set, int width, int height);

// ---- dirty marking -------------------------------------------------------------------
// Merges r into the layer's dirtyRect, clipped to the layer (not clipped for a
// 0 x 0 layer). False when r lies wholly outside: r becomes all -999999999.
bool merge_dirty(Layer& l, Rect& r);
// The node's whole area, merged into every ancestor below the root.
void mark_dirty(NamedNode* node);
// The areas of the set's drawn plain descendants, then the set's dirtyRect, up the tree.
void mark_set_dirty(NamedNode* set);
// mark_dirty for a plain node, mark_set_dirty for a set.
void mark_node_dirty(NamedNode* node);
// The set's whole canvas is dirty and must be presented again (fullRefresh).
void mark_set_wholly_dirty(NamedNode* set);

// Applies `edit` to the node's layer between marking the old and the new area
// dirty (mark_node_dirty both times). Every property change goes this way.
template <class Edit>
void change_layer(NamedNode* node, Edit&& edit) {
    Layer* l = layer_of(node);
    if (l == nullptr) return;
    mark_node_dirty(node);
    edit(*l);
    mark_node_dirty(node);
}
// Frequent changes, with the ranges the record keeps.
void set_position(NamedNode* node, std::int64_t x, std::int64_t y);  // also xFine, yFine
void set_visible(NamedNode* node, bool visible);
void set_alpha(NamedNode* node, std::int64_t alpha);                   // limited to 0..256
void set_priority(NamedNode* node, std::int64_t priority);             // relinks among siblings

// End of frame, every set: prevMergeCount = dirtyMergeCount, dirtyMergeCount = 0,
// changed = dirty = 0, updateRect empty.
void end_frame_reset();

// ---- windows ---------------------------------------------------------------------------
// Window w shows `set` (nullptr: nothing). A 0 x 0 set is refused with a message
// and the quit flag. The previously shown set loses its shownByWindow flag.
bool show_layer_set(int window, NamedNode* set);
NamedNode* shown_layer_set(int window);

// ---- reports -----------------------------------------------------------------------------
// The size check and the allocation of a layer buffer, with their reports.
bool check_layer_width(int width, int height);
bool allocate_pixels(PixelBuffer& buffer, std::string_view name, int width, int height);

}  // namespace kv::layer
