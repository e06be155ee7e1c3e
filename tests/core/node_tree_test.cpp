/*
 * Exercises a tree of named nodes in which every set keeps its children twice: once in a doubly
 * linked sibling list ordered by priority, and once in a sorted array of hash keys grouped into
 * 256 buckets by the key's top byte. resolve_path first normalises a path against a base, and
 * find_node or create_node then walk it through sets only. The NodeTree fixture gives each test a
 * fresh engine state, an empty error table and a new root, and frees the whole tree afterwards.
 * IndexIsConsistent cross-checks the list, the counts and the bucketed index after the tests
 * change a set.
 */
#include "core/node_tree.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/engine_state.h"
#include "core/errors.h"

namespace kv {
namespace {

// "t2926" and "t53944" hash to values that differ only in bit 31, so as plain
// nodes they get the very same key.
constexpr const char* kCollidingA = "t2926";
constexpr const char* kCollidingB = "t53944";

// Checks a set's hash index and sibling list against its children.
::testing::AssertionResult IndexIsConsistent(const NamedNode* set) {
    // linked counts the siblings reached by walking forward. prev trails one step behind, so each
    // node's back link and the non-decreasing priority order can be checked against its
    // predecessor.
    int linked = 0;
    const NamedNode* prev = nullptr;
    for (const NamedNode* c = set->firstChild; c != nullptr; c = c->next) {
        if (c->prev != prev) return ::testing::AssertionFailure() << "broken prev link at " << c->name;
        if (c->parent != set) return ::testing::AssertionFailure() << "wrong parent at " << c->name;
        if (prev != nullptr && prev->priority > c->priority)
            return ::testing::AssertionFailure() << "priority order broken at " << c->name;
        prev = c;
        ++linked;
    }
    // After the walk prev is the final sibling, or null for a set with no children, so this also
    // requires lastChild to be null when the set is empty.
    if (set->lastChild != prev) return ::testing::AssertionFailure() << "lastChild is not the last sibling";
    // The walked list, childCount and indexedCount must all agree, so every child, plain or set,
    // has exactly one index entry.
    if (linked != set->childCount || set->indexedCount != set->childCount)
        return ::testing::AssertionFailure() << "linked " << linked << ", childCount " << set->childCount
                                             << ", indexed " << set->indexedCount;
    // With no key array there is no index to compare, and the list checks above are the whole
    // result.
    if (set->hashKeys == nullptr) return ::testing::AssertionSuccess();
    // Slot b + 1 counts the keys whose top byte is b, and slot 0 stays zero so the running sum
    // below yields each bucket's start. For example, keys with top bytes 0, 0 and 3 give below[1]
    // = 2 and below[4] = 1. That makes bucketStart 0 for bucket 0, 2 for buckets 1 to 3, and 3
    // from bucket 4 on, with bucketCount 2 for bucket 0 and 1 for bucket 3.
    int below[257] = {};
    for (int i = 0; i < set->indexedCount; ++i) {
        // Keys need only be non-decreasing, because colliding names sit side by side with the same
        // key.
        if (i > 0 && set->hashKeys[i - 1] > set->hashKeys[i])
            return ::testing::AssertionFailure() << "keys out of order at " << i;
        // Each slot must point at a child of this very set whose stored key is the one in the
        // slot.
        if (set->hashNodes[i]->hashKey != set->hashKeys[i] || set->hashNodes[i]->parent != set)
            return ::testing::AssertionFailure() << "entry " << i << " does not match its node";
        ++below[(set->hashKeys[i] >> 24) + 1];
    }
    int start = 0;
    for (int b = 0; b < 256; ++b) {
        start += below[b];
        if (set->bucketStart[b] != start || set->bucketCount[b] != below[b + 1])
            return ::testing::AssertionFailure() << "bucket " << b << " is wrong";
    }
    return ::testing::AssertionSuccess();
}

// Returns names in list order, which is priority order, for comparing with expected sequences.
std::vector<std::string> SiblingNames(const NamedNode* set) {
    std::vector<std::string> names;
    for (const NamedNode* c = set->firstChild; c != nullptr; c = c->next) names.push_back(c->name);
    return names;
}

// The second argument only adds bit 31, as the two "hello" keys show, so a plain node and a set of
// the same name differ by that bit. The colliding pair is the fixed input that the collision tests
// below rely on.
TEST(NodeKey, IsMurmurHash2MaskedTo31BitsWithTheSetBit) {
    EXPECT_EQ(node_key("", false), 0u);
    EXPECT_EQ(node_key("hello", false), 0x656129CBu);
    EXPECT_EQ(node_key("hello", true), 0xE56129CBu);
    EXPECT_EQ(node_key(kCollidingA, false), node_key(kCollidingB, false));
}

// One resolve_path input (a name resolved against base, with or without spaces allowed) together
// with the path and kind it must yield.
struct PathCase {
    const char* name;
    const char* base;
    bool allowSpaces;
    const char* path;
    PathKind kind;
};

TEST(ResolvePath, JoinsAndNormalises) {
    // Besides the commented rules, the table pins down three more. A trailing '/' makes the result
    // a Set and is dropped. ".." stops at the empty top, so "../../../abc" on "lay" gives "abc".
    // Repeated '/' and "." components vanish.
    const PathCase cases[] = {
        {"abc", "", false, "abc", PathKind::Plain},
        {"abc", "lay", false, "lay/abc", PathKind::Plain},
        {"", "lay", false, "lay", PathKind::Plain},
        {"sub/abc", "lay", false, "lay/sub/abc", PathKind::Plain},
        {"abc/", "lay", false, "lay/abc", PathKind::Set},
        {"/abc/", "lay", false, "lay/abc", PathKind::Set},  // a leading '/' is still relative
        {"/", "lay", false, "lay", PathKind::Set},
        {"//", "", false, "", PathKind::Set},
        {":/abc", "lay", false, "abc", PathKind::Plain},
        {":abc/d/", "lay", false, "abc/d", PathKind::Set},
        {":/", "lay", false, "", PathKind::Set},
        // Without '/' or '.', a name is a plain name in the base path, ':' included.
        {":", "lay", false, "lay/:", PathKind::Plain},
        {":abc", "lay", false, "lay/:abc", PathKind::Plain},
        {"./abc", "lay/x", false, "lay/x/abc", PathKind::Plain},
        {"../abc", "lay/x", false, "lay/abc", PathKind::Plain},
        {"../../../abc", "lay", false, "abc", PathKind::Plain},
        {"a/./b/../c", "", false, "a/c", PathKind::Plain},
        {"..", "", false, "", PathKind::Plain},
        {"a//b", "", false, "a/b", PathKind::Plain},
        // Trail bytes 0x5C and 0x2F belong to their characters, never separators.
        {"\x95\x5C", "lay", false, "lay/\x95\x5C", PathKind::Plain},
        {"\x81\x2F", "", false, "\x81\x2F", PathKind::Plain},
        {"a/\x81\x2F/", "", false, "a/\x81\x2F", PathKind::Set},
        {"\x81\x2F" "b/c", "", false, "\x81\x2F" "b/c", PathKind::Plain},
        {"a/\x81", "", false, "a/\x81", PathKind::Plain},  // a lone lead byte at the end
        {"\x81", "lay", false, "lay/\x81", PathKind::Plain},
        {"a b", "", true, "a b", PathKind::Plain},
        {"x/a b/", "", true, "x/a b", PathKind::Set},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(std::string("name \"") + c.name + "\" base \"" + c.base + "\"");
        // Each case starts from a fresh engine state, so an error flag can only come from this
        // call; none of these inputs may report one.
        reset_engine_state();
        ResolvedPath r = resolve_path(c.name, c.base, c.allowSpaces);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_FALSE(error_state().errorReported);
    }
}

// Each name holds a space byte while spaces are refused. Resolution therefore fails with kind
// Error, reports the table text with the whole name in place of %s, and sets quitRequested.
TEST(ResolvePath, SpaceIsReportedWithTheName) {
    for (const char* name : {"a b", "x/a b/..", " ", "\x81\x40 z/"}) {
        SCOPED_TRACE(name);
        reset_engine_state();
        clear_error_table();
        set_error_table_entry(0, 100242, "bad name [%s]");
        ResolvedPath r = resolve_path(name, "lay", false);
        EXPECT_EQ(r.kind, PathKind::Error);
        EXPECT_TRUE(error_state().errorReported);
        EXPECT_EQ(engine().quitRequested, 1);
        EXPECT_EQ(error_state().errorText, std::string("bad name [") + name + "]");
    }
    // Empties the table again so the entry set here does not reach later tests.
    clear_error_table();
}

// Setup rebuilds the engine state, the error table and the root for each test. TearDown frees the
// whole tree, so a test that frees root_ itself sets root_ to null afterwards.
class NodeTree : public ::testing::Test {
protected:
    void SetUp() override {
        reset_engine_state();
        clear_error_table();
        root_ = create_root();
    }
    void TearDown() override {
        free_node(root_);
        clear_error_table();
    }
    // Creates path under root_ and records a failure naming the path if creation returns null,
    // while still returning that null to the caller.
    NamedNode* Make(std::string_view path, bool isSet, std::int64_t priority = 0) {
        NamedNode* n = create_node(root_, path, isSet, priority);
        EXPECT_NE(n, nullptr) << path;
        return n;
    }
    NamedNode* root_ = nullptr;
};

TEST_F(NodeTree, RootIsAnEmptyNamedSet) {
    EXPECT_EQ(root_->isSet, 1);
    EXPECT_EQ(root_->name, "");
    EXPECT_EQ(root_->hashKey, kSetBit);
    EXPECT_EQ(root_->parent, nullptr);
    // The task tree's unnamed group is an ordinary child named "".
    NamedNode* group = Make("", true, 100);
    // resolve_path turns "/" on an empty base into the empty path of kind Set, which finds the set
    // named "". A plain lookup of "" finds nothing, since no plain node has that name.
    EXPECT_EQ(find_node(root_, resolve_path("/", "", false).path, PathKind::Set), group);
    EXPECT_EQ(find_node(root_, "", PathKind::Plain), nullptr);
}

TEST_F(NodeTree, PlainNodeAndSetOfTheSameNameAreDifferentNodes) {
    NamedNode* plain = Make("a", false);
    NamedNode* set = Make("a", true);
    // Inner components are always looked up as sets, so "a/b" is created under the set "a" and
    // never under the plain node "a".
    NamedNode* inner = Make("a/b", false);
    ASSERT_NE(plain, set);
    EXPECT_EQ(plain->hashKey | kSetBit, set->hashKey);
    EXPECT_EQ(plain->nameLength, 1);
    EXPECT_EQ(find_node(root_, "a", PathKind::Plain), plain);
    EXPECT_EQ(find_node(root_, "a", PathKind::Set), set);
    EXPECT_EQ(find_node(root_, "a/b", PathKind::Plain), inner);
    EXPECT_EQ(inner->parent, set);
    EXPECT_EQ(find_node(root_, "a/b", PathKind::Set), nullptr);
    // No node matches a lookup of kind Error.
    EXPECT_EQ(find_node(root_, "a", PathKind::Error), nullptr);
    EXPECT_TRUE(IndexIsConsistent(root_));

    // Shift-JIS names with '/' and '\' trail bytes are single components.
    NamedNode* sj = Make("a/\x81\x2F", true);
    NamedNode* deep = Make("a/\x81\x2F/\x95\x5C", false);
    EXPECT_EQ(find_node(root_, "a/\x81\x2F", PathKind::Set), sj);
    EXPECT_EQ(find_node(root_, "a/\x81\x2F/\x95\x5C", PathKind::Plain), deep);
    EXPECT_FALSE(error_state().errorReported);
}

// A path whose inner component is missing, or names only a plain node, fails with the table text
// naming that component. Nothing gets created, so the root keeps just its two children.
TEST_F(NodeTree, CreateUnderAMissingOrPlainParentReportsTheComponent) {
    set_error_table_entry(0, 100230, "no set [%s]");
    Make("s", true);
    Make("p", false);
    for (auto [path, missing] : {std::pair{"s/missing/x", "missing"}, std::pair{"p/x", "p"},
                                 std::pair{"nope/x/", "nope"}}) {
        SCOPED_TRACE(path);
        // Resetting per path makes errorReported and errorText reflect this path alone.
        reset_engine_state();
        EXPECT_EQ(create_node(root_, path, false, 0), nullptr);
        EXPECT_TRUE(error_state().errorReported);
        EXPECT_EQ(error_state().errorText, std::string("no set [") + missing + "]");
        EXPECT_EQ(find_node(root_, path, PathKind::Plain), nullptr);
    }
    EXPECT_EQ(root_->childCount, 2);
}

TEST_F(NodeTree, SiblingsFollowPriorityAndEqualOnesKeepLinkOrder) {
    // Priorities 5 and 1 occur three and two times to show that equal priorities keep their
    // creation order. INT64_MIN and INT64_MAX must sort to the two ends.
    const std::pair<const char*, std::int64_t> order[] = {
        {"a", 5}, {"b", 1}, {"c", 5}, {"d", -3}, {"e", 1}, {"f", INT64_MAX}, {"g", 5}, {"h", INT64_MIN}};
    for (auto [name, priority] : order) Make(name, false, priority);
    EXPECT_EQ(SiblingNames(root_), (std::vector<std::string>{"h", "d", "b", "e", "a", "c", "g", "f"}));
    // child_at counts from 1: position 1 is the first sibling and 8 the last, while 0, negative or
    // past-the-end positions give null.
    EXPECT_EQ(child_at(root_, 1)->name, "h");
    EXPECT_EQ(child_at(root_, 8)->name, "f");
    EXPECT_EQ(child_at(root_, 9), nullptr);
    EXPECT_EQ(child_at(root_, 0), nullptr);
    EXPECT_EQ(child_at(root_, -1), nullptr);

    // Relinking goes after existing equals, exactly like a new node.
    relink_node(find_node(root_, "f", PathKind::Plain), 1);
    EXPECT_EQ(SiblingNames(root_), (std::vector<std::string>{"h", "d", "b", "e", "f", "a", "c", "g"}));
    // h at priority 5 goes after a, c and g, which puts it at the end.
    relink_node(find_node(root_, "h", PathKind::Plain), 5);
    EXPECT_EQ(SiblingNames(root_), (std::vector<std::string>{"d", "b", "e", "f", "a", "c", "g", "h"}));
    // Relinking also stores the new priority on the node, as the check below shows.
    relink_node(find_node(root_, "g", PathKind::Plain), -100);
    EXPECT_EQ(SiblingNames(root_), (std::vector<std::string>{"g", "d", "b", "e", "f", "a", "c", "h"}));
    EXPECT_EQ(find_node(root_, "g", PathKind::Plain)->priority, -100);
    EXPECT_TRUE(IndexIsConsistent(root_));
    // Moving nodes must not lose any of them from the index.
    for (auto [name, priority] : order) EXPECT_NE(find_node(root_, name, PathKind::Plain), nullptr) << name;
}

TEST_F(NodeTree, EqualKeysAreToldApartByName) {
    // Two plain nodes with equal keys can both be found, so a lookup must compare names among the
    // entries that share a key.
    NamedNode* a = Make(kCollidingA, false);
    NamedNode* b = Make(kCollidingB, false);
    ASSERT_EQ(a->hashKey, b->hashKey);
    EXPECT_EQ(find_node(root_, kCollidingA, PathKind::Plain), a);
    EXPECT_EQ(find_node(root_, kCollidingB, PathKind::Plain), b);
    // The later key goes before the equal one already indexed.
    ASSERT_EQ(root_->indexedCount, 2);
    EXPECT_EQ(root_->hashNodes[0], b);
    EXPECT_EQ(root_->hashNodes[1], a);
    // The same names as sets (bit 31) and as parents.
    const std::string setA = kCollidingA, setB = kCollidingB;
    // As sets, both keys gain bit 31 and still collide. Their children are reachable only through
    // the right parent, so "x" under the second set is not found.
    NamedNode* sa = Make(setA, true);
    NamedNode* sb = Make(setB, true);
    NamedNode* ax = Make(setA + "/x", false);
    NamedNode* by = Make(setB + "/y", false);
    EXPECT_EQ(find_node(root_, setA, PathKind::Set), sa);
    EXPECT_EQ(find_node(root_, setB, PathKind::Set), sb);
    EXPECT_EQ(find_node(root_, setA + "/x", PathKind::Plain), ax);
    EXPECT_EQ(find_node(root_, setB + "/y", PathKind::Plain), by);
    EXPECT_EQ(find_node(root_, setB + "/x", PathKind::Plain), nullptr);
    // Freeing one of a colliding pair removes only its own index entry.
    free_node(a);
    EXPECT_EQ(find_node(root_, kCollidingA, PathKind::Plain), nullptr);
    EXPECT_EQ(find_node(root_, kCollidingB, PathKind::Plain), b);
    EXPECT_TRUE(IndexIsConsistent(root_));
}

TEST_F(NodeTree, LookupStaysCorrectThroughManyInsertsAndFrees) {
    // Every seventh child is a set and priorities cycle through 0 to 12, giving many equal
    // priorities. Freeing every third index removes 1000 of the 3000 nodes.
    NamedNode* set = Make("big", true);
    std::vector<NamedNode*> nodes;
    for (int i = 0; i < 3000; ++i) {
        nodes.push_back(Make("big/n" + std::to_string(i), i % 7 == 0, i % 13));
    }
    ASSERT_TRUE(IndexIsConsistent(set));
    std::set<int> freed;
    for (int i = 0; i < 3000; i += 3) {
        free_node(nodes[static_cast<std::size_t>(i)]);
        freed.insert(i);
    }
    ASSERT_TRUE(IndexIsConsistent(set));
    EXPECT_EQ(set->childCount, 2000);
    for (int i = 0; i < 3000; ++i) {
        // Sets are found only by a Set lookup, and plain nodes only by a Plain one.
        PathKind kind = i % 7 == 0 ? PathKind::Set : PathKind::Plain;
        NamedNode* found = find_node(root_, "big/n" + std::to_string(i), kind);
        if (freed.count(i) != 0) {
            EXPECT_EQ(found, nullptr) << i;
        } else {
            EXPECT_EQ(found, nodes[static_cast<std::size_t>(i)]) << i;
        }
    }
    // Refill to the limit: the next child is refused with our code.
    for (int i = 3000; set->childCount < kMaxChildren; ++i) Make("big/m" + std::to_string(i), false, 1);
    ASSERT_TRUE(IndexIsConsistent(set));
    EXPECT_FALSE(error_state().errorReported);
    EXPECT_EQ(create_node(root_, "big/one-too-many", false, 0), nullptr);
    EXPECT_TRUE(error_state().errorReported);
    EXPECT_EQ(set->childCount, kMaxChildren);
    EXPECT_EQ(find_node(root_, "big/one-too-many", PathKind::Plain), nullptr);
    // Freeing one makes room again.
    free_node(nodes[1]);
    EXPECT_NE(create_node(root_, "big/one-too-many", false, 0), nullptr);
    EXPECT_TRUE(IndexIsConsistent(set));
}

TEST_F(NodeTree, TheChildLimitIsReportedWithThePath) {
    // The full-set message gets the path exactly as it was passed to create_node.
    set_error_table_entry(0, kErrorTooManyChildren, "full [%s]");
    // 'c' + std::to_string(i) builds the names "c0", "c1" and so on.
    for (int i = 0; i < kMaxChildren; ++i) Make('c' + std::to_string(i), false);
    EXPECT_FALSE(error_state().errorReported);
    EXPECT_EQ(create_node(root_, "extra", true, 0), nullptr);
    EXPECT_EQ(error_state().errorText, "full [extra]");
    EXPECT_EQ(root_->childCount, kMaxChildren);
}

// RecordFree receives only the node, so the list it appends to is reached through this pointer,
// which the payload test sets and clears.
std::vector<std::string>* g_freed = nullptr;
void RecordFree(NamedNode* node) {
    g_freed->push_back(node->name);
    delete static_cast<int*>(node->payload);
}

TEST_F(NodeTree, FreeingReleasesPayloadsDepthFirstAndUnlinks) {
    std::vector<std::string> freedNames;
    g_freed = &freedNames;
    // Gives a node a heap int payload and RecordFree as its release hook.
    auto attach = [](NamedNode* n) {
        n->payload = new int(1);
        n->freePayload = RecordFree;
    };
    NamedNode* keep = Make("keep", false, 0);
    NamedNode* g = Make("g", true, 1);
    attach(Make("g/s", true, 0));
    attach(Make("g/s/leaf", false, 0));
    attach(Make("g/x", false, 2));
    attach(g);
    attach(keep);

    free_node(g);
    // Children go before their set, and the later sibling x goes before s and its subtree. The
    // order therefore runs from the last sibling back to the first, with each subtree before its
    // own node.
    EXPECT_EQ(freedNames, (std::vector<std::string>{"x", "leaf", "s", "g"}));
    EXPECT_EQ(find_node(root_, "g", PathKind::Set), nullptr);
    EXPECT_EQ(find_node(root_, "g/x", PathKind::Plain), nullptr);
    EXPECT_EQ(SiblingNames(root_), (std::vector<std::string>{"keep"}));
    EXPECT_TRUE(IndexIsConsistent(root_));

    // free_children empties a set that stays usable.
    NamedNode* h = Make("h", true, 0);
    attach(Make("h/a", false, 0));
    attach(Make("h/b", true, 0));
    attach(Make("h/b/c", false, 0));
    freedNames.clear();
    // Releases the three payloads under h but keeps h linked and empty, and new children can be
    // added to it again.
    free_children(h);
    EXPECT_EQ(freedNames.size(), 3u);
    EXPECT_EQ(h->childCount, 0);
    EXPECT_EQ(h->firstChild, nullptr);
    EXPECT_TRUE(IndexIsConsistent(h));
    EXPECT_EQ(find_node(root_, "h/a", PathKind::Plain), nullptr);
    NamedNode* again = Make("h/a", false, 0);
    EXPECT_EQ(find_node(root_, "h/a", PathKind::Plain), again);

    freedNames.clear();
    // Only "keep" still has a payload, because h's new child "a" has none and neither does h, so
    // one name is recorded.
    free_node(root_);  // the whole tree, payloads included
    // Prevents TearDown from freeing the tree a second time.
    root_ = nullptr;
    EXPECT_EQ(freedNames, (std::vector<std::string>{"keep"}));
    g_freed = nullptr;
}

TEST_F(NodeTree, OddPathsNeverReachOutOfBounds) {
    // None of these malformed paths may match a node or make resolve_path fail, including ones cut
    // off after a lead byte such as "\x81".
    Make("s", true);
    for (const char* path : {"", "/", "//", "..", "s/", "/s", "\x81", "s/\x81", "\xE0", "s//x"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(find_node(root_, path, PathKind::Plain), nullptr);
        ResolvedPath r = resolve_path(path, "s", false);
        EXPECT_NE(r.kind, PathKind::Error);
    }
    // A lone lead byte as the last component is a valid one-byte name.
    NamedNode* lead = Make("s/\x81", false);
    EXPECT_EQ(find_node(root_, "s/\x81", PathKind::Plain), lead);
    EXPECT_EQ(lead->nameLength, 1);
    EXPECT_FALSE(error_state().errorReported);
}

}  // namespace
}  // namespace kv
