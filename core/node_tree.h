#pragma once
// The named node tree: slash-separated paths of Shift-JIS names, looked up
// through MurmurHash2 keys kept sorted in each set's hash index. Tasks,
// layers, menus and sounds all live in trees of this one node type; they
// differ only in their payload.
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

constexpr int kMaxChildren = 4096;          // the most children a set can hold
constexpr std::uint32_t kSetBit = 0x80000000u;

// Our own code for a set that already holds kMaxChildren children.
constexpr std::int32_t kErrorTooManyChildren = 100231;

struct NamedNode;

// How a tree releases the payload of a node it frees.
using PayloadFreeFn = void (*)(NamedNode* node);

struct NamedNode {
    NamedNode* firstChild = nullptr;
    NamedNode* lastChild = nullptr;
    NamedNode* prev = nullptr;
    NamedNode* next = nullptr;
    NamedNode* parent = nullptr;
    std::string name;            // last path component, no slash
    std::int32_t nameLength = 0;
    std::uint32_t hashKey = 0;   // bit 31: set; bits 0..30: name hash
    // The hash index: the children's keys in ascending order and the children in the same
    // order, in arrays that grow with the children (doubling, up to kMaxChildren);
    // allocated with the first child.
    std::uint32_t* hashKeys = nullptr;
    NamedNode** hashNodes = nullptr;
    std::uint16_t* bucketStart = nullptr;  // 257 entries: first index per top byte of the key
    std::uint16_t* bucketCount = nullptr;  // 257 entries: keys per top byte
    std::int32_t indexedCount = 0;
    std::int32_t indexCapacity = 0;      // entries the two arrays have room for
    std::int32_t childCount = 0;
    std::int64_t priority = 0;
    std::uint8_t isSet = 0;
    void* payload = nullptr;
    PayloadFreeFn freePayload = nullptr;  // set by the tree's owner; called by free_node
};

enum class PathKind : std::uint8_t { Plain, Set, Error };

struct ResolvedPath {
    std::string path;  // full path from the root, components separated by '/', no leading or trailing '/'
    PathKind kind = PathKind::Error;
};

// The key of a name: MurmurHash2 (seed 0) masked to 31 bits, plus kSetBit for sets.
std::uint32_t node_key(std::string_view name, bool is_set);

// Joins `name` to `base_path` and normalises it. A space inside a component is
// error 100242 (reported) unless `allow_spaces`.
ResolvedPath resolve_path(std::string_view name, std::string_view base_path, bool allow_spaces);

// A new root node (empty name, a set).
NamedNode* create_root();

// Finds the node at `path` (as produced by resolve_path) below `root`.
NamedNode* find_node(NamedNode* root, std::string_view path, PathKind kind);

// Creates the node; every component but the last must be an existing set (else
// error 100230 with the missing component, reported; returns nullptr). A parent
// already holding kMaxChildren children: kErrorTooManyChildren, nullptr.
NamedNode* create_node(NamedNode* root, std::string_view path, bool is_set, std::int64_t priority);

// Moves the node among its siblings to match a new priority.
void relink_node(NamedNode* node, std::int64_t priority);

// Frees the node and all its descendants (payloads through their freePayload),
// unlinking it from its parent and the parent's hash index.
void free_node(NamedNode* node);

// Frees every descendant of a set, depth first; the set itself stays.
void free_children(NamedNode* set);

// The child at 1-based position i counting from the first child, or nullptr.
NamedNode* child_at(NamedNode* parent, int position);

}  // namespace kv
