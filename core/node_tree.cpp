#include "core/node_tree.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/hash.h"
#include "base/sjis.h"
#include "core/errors.h"

namespace kv {
namespace {

constexpr ErrorCode kErrorSpaceInName = 100242;
constexpr ErrorCode kErrorMissingSet = 100230;
constexpr int kBucketEntries = 257;  // one per top byte of a key, plus the end of the last bucket

// The position after the character starting at i: a Shift-JIS lead byte takes
// its trail byte with it (when there is one), so a trail byte equal to '/' or
// '.' never counts as one.
std::size_t next_char(std::string_view s, std::size_t i) {
    return (sjis::is_lead(s[i]) && i + 1 < s.size()) ? i + 2 : i + 1;
}

// Splits at '/' outside double-byte characters. Empty components are kept:
// "" is one empty component, "a//b" has three.
std::vector<std::string_view> split_components(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '/') {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
            ++i;
        } else {
            i = next_char(s, i);
        }
    }
    parts.push_back(s.substr(start));
    return parts;
}

unsigned bucket_of(std::uint32_t key) { return key >> 24; }

// The child of `parent` with this key and name, through the hash index.
NamedNode* lookup_indexed(const NamedNode* parent, std::uint32_t key, std::string_view name) {
    if (parent == nullptr || parent->hashKeys == nullptr) return nullptr;
    unsigned b = bucket_of(key);
    int begin = parent->bucketStart[b];
    int end = begin + parent->bucketCount[b];
    for (int i = begin; i < end; ++i) {
        if (parent->hashKeys[i] != key) continue;
        NamedNode* n = parent->hashNodes[i];
        if (n->name == name) return n;
    }
    return nullptr;
}

constexpr int kFirstIndexCapacity = 4;

// Makes room for one more entry in the set's hash index: the first child
// allocates the buckets and a small index, a full index doubles.
void reserve_index_entry(NamedNode* set) {
    if (set->bucketStart == nullptr) {
        set->bucketStart = new std::uint16_t[kBucketEntries]();
        set->bucketCount = new std::uint16_t[kBucketEntries]();
        set->indexedCount = 0;
    }
    if (set->indexedCount < set->indexCapacity) return;
    const int capacity =
        set->indexCapacity == 0 ? kFirstIndexCapacity : std::min(set->indexCapacity * 2, kMaxChildren);
    auto* keys = new std::uint32_t[static_cast<std::size_t>(capacity)]();
    auto* nodes = new NamedNode*[static_cast<std::size_t>(capacity)]();
    if (set->hashKeys != nullptr) {
        std::copy(set->hashKeys, set->hashKeys + set->indexedCount, keys);
        std::copy(set->hashNodes, set->hashNodes + set->indexedCount, nodes);
    }
    delete[] set->hashKeys;
    delete[] set->hashNodes;
    set->hashKeys = keys;
    set->hashNodes = nodes;
    set->indexCapacity = capacity;
}

// Inserts the child's key in ascending order; it goes before any equal keys.
// The caller has checked that the set holds fewer than kMaxChildren children.
void index_insert(NamedNode* parent, NamedNode* child) {
    reserve_index_entry(parent);
    std::uint32_t key = child->hashKey;
    unsigned b = bucket_of(key);
    int pos = parent->bucketStart[b];
    int end = pos + parent->bucketCount[b];
    while (pos < end && parent->hashKeys[pos] < key) ++pos;
    int count = parent->indexedCount;
    std::copy_backward(parent->hashKeys + pos, parent->hashKeys + count, parent->hashKeys + count + 1);
    std::copy_backward(parent->hashNodes + pos, parent->hashNodes + count, parent->hashNodes + count + 1);
    parent->hashKeys[pos] = key;
    parent->hashNodes[pos] = child;
    parent->indexedCount = count + 1;
    ++parent->bucketCount[b];
    for (unsigned k = b + 1; k < kBucketEntries; ++k) ++parent->bucketStart[k];
}

void index_remove(NamedNode* parent, const NamedNode* child) {
    if (parent->hashKeys == nullptr) return;
    unsigned b = bucket_of(child->hashKey);
    int begin = parent->bucketStart[b];
    int end = begin + parent->bucketCount[b];
    int pos = begin;
    while (pos < end && parent->hashNodes[pos] != child) ++pos;
    if (pos == end) return;
    int count = parent->indexedCount;
    std::copy(parent->hashKeys + pos + 1, parent->hashKeys + count, parent->hashKeys + pos);
    std::copy(parent->hashNodes + pos + 1, parent->hashNodes + count, parent->hashNodes + pos);
    parent->hashNodes[count - 1] = nullptr;
    parent->indexedCount = count - 1;
    --parent->bucketCount[b];
    for (unsigned k = b + 1; k < kBucketEntries; ++k) --parent->bucketStart[k];
}

// Links the node among its parent's children: before the first sibling whose
// priority is strictly greater, else last. Equal priorities keep link order.
void link_sibling(NamedNode* parent, NamedNode* node) {
    NamedNode* after = nullptr;  // the sibling the node goes before
    if (parent->lastChild != nullptr && parent->lastChild->priority > node->priority) {
        after = parent->firstChild;
        while (after->priority <= node->priority) after = after->next;
    }
    if (after == nullptr) {
        node->prev = parent->lastChild;
        node->next = nullptr;
        if (parent->lastChild != nullptr) {
            parent->lastChild->next = node;
        } else {
            parent->firstChild = node;
        }
        parent->lastChild = node;
    } else {
        node->next = after;
        node->prev = after->prev;
        if (after->prev != nullptr) {
            after->prev->next = node;
        } else {
            parent->firstChild = node;
        }
        after->prev = node;
    }
}

void unlink_sibling(NamedNode* parent, NamedNode* node) {
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        parent->firstChild = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    } else {
        parent->lastChild = node->prev;
    }
    node->prev = nullptr;
    node->next = nullptr;
}

// Walks every component but the last through sets. Returns the set holding
// the last component, or nullptr with `missing` naming the first absent set.
NamedNode* walk_to_parent(NamedNode* root, const std::vector<std::string_view>& parts, std::string_view* missing) {
    NamedNode* cur = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        NamedNode* next = lookup_indexed(cur, node_key(parts[i], true), parts[i]);
        if (next == nullptr) {
            if (missing != nullptr) *missing = parts[i];
            return nullptr;
        }
        cur = next;
    }
    return cur;
}

}  // namespace

std::uint32_t node_key(std::string_view name, bool is_set) {
    std::uint32_t key = murmur2(name) & 0x7FFFFFFFu;
    return is_set ? (key | kSetBit) : key;
}

// The space check covers the name only: the base path was resolved (and
// checked) when it was set. Empty components, as in "a//b" or a leading '/'
// after ':', are dropped, so the result never starts or ends with '/'. An
// empty name or "." resolves to the base path itself.
ResolvedPath resolve_path(std::string_view name, std::string_view base_path, bool allow_spaces) {
    ResolvedPath out;
    bool has_slash = false;
    bool has_dot = false;
    bool ends_with_slash = false;
    for (std::size_t i = 0; i < name.size(); i = next_char(name, i)) {
        char c = name[i];
        if (!allow_spaces && c == ' ') {
            reportErrorf(kErrorSpaceInName, 1, {name});
            return out;
        }
        if (c == '/') has_slash = true;
        if (c == '.') has_dot = true;
        ends_with_slash = c == '/';
    }
    if (!has_slash && !has_dot) {
        // A plain name in the current directory; a leading ':' only makes a
        // name absolute when it also holds a '/' or a '.'.
        if (base_path.empty() || name.empty()) {
            out.path = base_path.empty() ? std::string(name) : std::string(base_path);
        } else {
            out.path = std::string(base_path) + "/" + std::string(name);
        }
        out.kind = PathKind::Plain;
        return out;
    }

    std::string_view rest = name;
    bool absolute = false;
    if (rest.substr(0, 2) == ":/") {
        rest.remove_prefix(2);
        absolute = true;
    } else if (rest.substr(0, 1) == ":") {
        rest.remove_prefix(1);
        absolute = true;
    } else if (rest.substr(0, 1) == "/") {
        rest.remove_prefix(1);
    }
    std::string joined;
    if (absolute || base_path.empty()) {
        joined = std::string(rest);
    } else {
        joined = std::string(base_path) + "/" + std::string(rest);
    }

    std::vector<std::string_view> kept;
    for (std::string_view part : split_components(joined)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i != 0) out.path += '/';
        out.path += kept[i];
    }
    out.kind = ends_with_slash ? PathKind::Set : PathKind::Plain;
    return out;
}

NamedNode* create_root() {
    auto* root = new NamedNode();
    root->isSet = 1;
    root->hashKey = node_key({}, true);
    return root;
}

NamedNode* find_node(NamedNode* root, std::string_view path, PathKind kind) {
    if (root == nullptr || kind == PathKind::Error) return nullptr;
    std::vector<std::string_view> parts = split_components(path);
    NamedNode* parent = walk_to_parent(root, parts, nullptr);
    if (parent == nullptr) return nullptr;
    std::string_view last = parts.back();
    if (kind == PathKind::Set) {
        std::uint32_t key = node_key(last, true);
        for (NamedNode* c = parent->firstChild; c != nullptr; c = c->next) {
            if (c->isSet != 0 && c->hashKey == key && c->name == last) return c;
        }
        return nullptr;
    }
    return lookup_indexed(parent, node_key(last, false), last);
}

// Creating a name that already exists under the parent makes a second node
// with the same name; callers look the name up with find_node first.
NamedNode* create_node(NamedNode* root, std::string_view path, bool is_set, std::int64_t priority) {
    if (root == nullptr) return nullptr;
    std::vector<std::string_view> parts = split_components(path);
    std::string_view missing;
    NamedNode* parent = walk_to_parent(root, parts, &missing);
    if (parent == nullptr) {
        reportErrorf(kErrorMissingSet, 1, {missing});
        return nullptr;
    }
    if (parent->childCount >= kMaxChildren) {
        reportErrorf(kErrorTooManyChildren, 1, {path});
        return nullptr;
    }
    std::string_view last = parts.back();
    auto* node = new NamedNode();
    node->name = std::string(last);
    node->nameLength = static_cast<std::int32_t>(last.size());
    node->hashKey = node_key(last, is_set);
    node->priority = priority;
    node->isSet = is_set ? 1 : 0;
    node->parent = parent;
    index_insert(parent, node);
    link_sibling(parent, node);
    ++parent->childCount;
    return node;
}

void relink_node(NamedNode* node, std::int64_t priority) {
    if (node == nullptr) return;
    NamedNode* parent = node->parent;
    if (parent == nullptr) {
        node->priority = priority;
        return;
    }
    unlink_sibling(parent, node);
    node->priority = priority;
    link_sibling(parent, node);
}

void free_node(NamedNode* node) {
    if (node == nullptr) return;
    free_children(node);
    if (node->freePayload != nullptr) node->freePayload(node);
    node->payload = nullptr;
    if (NamedNode* parent = node->parent; parent != nullptr) {
        unlink_sibling(parent, node);
        index_remove(parent, node);
        --parent->childCount;
    }
    delete[] node->hashKeys;
    delete[] node->hashNodes;
    delete[] node->bucketStart;
    delete[] node->bucketCount;
    delete node;
}

void free_children(NamedNode* set) {
    if (set == nullptr) return;
    while (set->lastChild != nullptr) free_node(set->lastChild);
}

NamedNode* child_at(NamedNode* parent, int position) {
    if (parent == nullptr || position < 1) return nullptr;
    NamedNode* c = parent->firstChild;
    for (int i = 1; c != nullptr && i < position; ++i) c = c->next;
    return c;
}

}  // namespace kv
