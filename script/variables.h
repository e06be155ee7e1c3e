#pragma once
// The variable store. Every script variable is an array of one element type
// (64-bit integer, double or text) with up to eight dimensions; a scalar is an
// array with no dimensions and one element. Variables are addressed by a
// numeric id; ids 0-999 are system values (their records only give type and
// shape, the values come from script/system_values.h), ids from 1000 up are
// ordinary variables.
//
// A variable reference is the 64-bit number id * 2^32 + element index.
//
// The store lives for the whole run and is only touched on the frame thread.
#include <cstdint>
#include <memory>

#include "script/variable_definition.h"
#include "core/errors.h"

namespace kv {

enum VariableType : std::uint8_t {
    kTypeNone = 0,  // not set up yet: no storage
    kTypeInteger = 1,
    kTypeReal = 2,
    kTypeText = 3,
};

constexpr std::uint32_t kFirstOrdinaryVariable = 1000;
constexpr std::uint32_t kMaxVariableId = 0xFFFF;     // expression operands carry u16 ids
constexpr int kMaxDimensions = 8;
constexpr std::int64_t kMaxElements = 4000000;
constexpr std::uint32_t kMaxTextElementLength = 0x7FFFFFFF;

constexpr ErrorCode kErrorOutOfMemory = 100010;
constexpr ErrorCode kErrorTooManyElements = 101100;    // argument: the limit 4000000
constexpr ErrorCode kErrorNoElements = 101110;
constexpr ErrorCode kErrorWrongValueType = 101140;
constexpr ErrorCode kErrorNoSuchVariable = 108010;
constexpr ErrorCode kErrorDefinitionId = 900070;       // a definition names an id beyond the store

struct VariableRecord {
    std::uint8_t varClass = 0;        // 1-4, from the definition; used by the reset option
    std::uint8_t type = kTypeNone;
    std::uint8_t dimensionCount = 0;  // 0-8
    std::uint32_t dimensions[kMaxDimensions]{};  // 0 beyond dimensionCount
    // Number of elements of the storage that exists now. It changes only
    // together with the storage, so a failed fill or a shape that was set but
    // never filled can never make an element index reach past the arrays.
    std::int64_t elementCount = 0;
    std::unique_ptr<std::int64_t[]> integers;  // type 1
    std::unique_ptr<double[]> reals;           // type 2
    // Type 3: one allocation per element, NUL-terminated. A null element is
    // the empty text with capacity 0 (fills with an empty text allocate
    // nothing per element). Capacities are 32-bit, so long texts keep an
    // exact capacity.
    std::unique_ptr<std::unique_ptr<char[]>[]> texts;
    std::unique_ptr<std::uint32_t[]> textCapacities;
};

// Whether an element index names storage that exists now.
inline bool element_in_range(const VariableRecord& r, std::int64_t element) { return element >= 0 && element < r.elementCount; }

// Real to integer, truncating toward zero. NaN gives 0 and values outside the
// 64-bit range saturate (a plain cast would be undefined there).
inline std::int64_t real_to_integer(double v) {
    if (v != v) return 0;
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

// Replaces the store by highest_id + 1 empty records (ids above kMaxVariableId
// cannot be named by any operand and are not created). False when the
// records cannot be allocated (100010 reported).
bool create_variable_store(std::uint32_t highest_id);
// The records. Reached through the two accessors below, which are inline
// because the evaluator looks a record up for every variable operand.
struct VariableStore {
    std::unique_ptr<VariableRecord[]> records;
    std::uint32_t count = 0;
    // Counts the times any record's type, shape or storage may have changed (and the
    // stores created). What was proved of a variable's layout holds while it stays the same.
    std::uint64_t layout = 1;
};
extern VariableStore g_variableStore;

inline std::uint64_t variable_layout() { return g_variableStore.layout; }

// Number of records (V + 1); 0 before create_variable_store.
inline std::uint32_t variable_store_size() { return g_variableStore.count; }
// The record of id, or nullptr when id is not below the store size, for changing
// its type, shape or storage: taking it counts as such a change.
inline VariableRecord* variable_record(std::uint32_t id) {
    ++g_variableStore.layout;
    return id < g_variableStore.count ? &g_variableStore.records[id] : nullptr;
}
// The record of id, or nullptr, for reading it and writing its values: the values
// of a record are reached through it as well, but not its type, shape or storage.
inline const VariableRecord* find_variable(std::uint32_t id) {
    return id < g_variableStore.count ? &g_variableStore.records[id] : nullptr;
}

// Element count of the record's current dimensions: the product of the sizes
// (1 without dimensions). Reports 101100 (argument 4000000) above 4,000,000
// and 101110 for 0, and returns -1 then. Never overflows: a zero size is
// found before multiplying and the product stops growing past the limit.
std::int64_t compute_element_count(const VariableRecord& r);

// Fills: set the type, recompute the element count from the current
// dimensions, replace the storage and write value into every element. On a
// bad count or an allocation failure (100010) the error is reported, the
// record is left as it was and the result is false. An id outside the store
// is 108010.
bool fill_integer(std::uint32_t id, std::int64_t value);
bool fill_real(std::uint32_t id, double value);
bool fill_text(std::uint32_t id, const char* text, std::uint32_t length);

// Store helpers through which commands return values. An element outside
// 0 .. count-1 is ignored without a message (result true). Wrong variable
// type is 101140, an id outside the store 108010 (result false).
bool store_number(std::uint32_t id, std::int64_t element, std::int64_t value);  // real variable: converted
bool store_real(std::uint32_t id, std::int64_t element, double value);          // integer variable: truncated
bool store_text(std::uint32_t id, std::int64_t element, const char* text);
// length bytes (may hold NULs) followed by a terminating NUL. Lengths above
// kMaxTextElementLength are 100010.
bool store_text_bytes(std::uint32_t id, std::int64_t element, const char* bytes, std::uint32_t length);

// The NUL-terminated text of an element; for a system text value (id below
// 1000) the current value is fetched and stored into the element first.
// Anything that is not an existing text element reads as "" (never null).
const char* text_element(std::uint32_t id, std::int64_t element);

// One-dimensional resize: keeps the first min(old, new) elements, new
// elements are 0, 0.0 or empty. The count must be 1..4,000,000 (101110 /
// 101100). A variable without storage is 101140.
bool resize_1d(std::uint32_t id, std::int64_t new_count);

// Applies one kvv.kbn definition: class, dimensions, and for value types 1-3
// the storage filled with the initial value (type 3 evaluates the definition's
// text expression). A definition for an id outside the store is 900070, as
// is one with more than eight dimensions.
bool apply_variable_definition(const VariableDefinition& d);

}  // namespace kv
