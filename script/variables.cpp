// The variable store: one record per id, storage allocated by fills and
// resizes only. Allocations use nothrow new so that running out of memory is
// the engine's 100010 and not an abort.
#include "script/variables.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "script/eval.h"
#include "script/system_values.h"

namespace kv {
namespace {

// Reports the code and yields false, so a failing step can end its function in one `return
// refuse(...)`.
bool refuse(ErrorCode code) {
    reportScriptError(code, 1);
    return false;
}

// The record to change the type, shape or storage of; 108010 when there is none.
VariableRecord* existing(std::uint32_t id) {
    // variable_record counts a layout change on every call, even when the id is then refused, so
    // each caller of this helper is treated as possibly changing the record's shape.
    VariableRecord* r = variable_record(id);
    if (r == nullptr) reportScriptErrorf(kErrorNoSuchVariable, 1, {id});
    return r;
}

// The record to write values into; 108010 when there is none.
const VariableRecord* existing_values(std::uint32_t id) {
    // find_variable leaves the layout counter alone. The record is const, but the arrays behind
    // its unique_ptr members are not, so element values can still be written through it.
    const VariableRecord* r = find_variable(id);
    if (r == nullptr) reportScriptErrorf(kErrorNoSuchVariable, 1, {id});
    return r;
}

// count must be non-negative. Every caller passes either a result of compute_element_count that
// was checked for -1, or a new_count already checked to lie in 1..kMaxElements.
template <typename T>
std::unique_ptr<T[]> allocate(std::int64_t count) {
    // value-initialised: numbers 0, text pointers null
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(count)]());
}

// Frees all four arrays and zeroes the count but keeps type and shape; each caller sets the type
// right after.
void release_storage(VariableRecord& r) {
    r.integers.reset();
    r.reals.reset();
    r.texts.reset();
    r.textCapacities.reset();
    r.elementCount = 0;
}


}  // namespace

VariableStore g_variableStore;

bool create_variable_store(std::uint32_t highest_id) {
    // The cap keeps the +1 from overflowing. For example, highest_id 70000 gives min(70000, 65535)
    // + 1 = 65536 records.
    std::uint32_t count = std::min(highest_id, kMaxVariableId) + 1;
    std::unique_ptr<VariableRecord[]> records(new (std::nothrow) VariableRecord[count]);
    if (!records) {
        reportError(kErrorOutOfMemory, 1);
        return false;
    }
    g_variableStore.records = std::move(records);
    g_variableStore.count = count;
    // Every record has been replaced, so anything proved about the old layout must be dropped.
    ++g_variableStore.layout;
    return true;
}

std::int64_t compute_element_count(const VariableRecord& r) {
    // The min keeps reads inside dimensions[] even if dimensionCount holds more than eight.
    const int dims = std::min<int>(r.dimensionCount, kMaxDimensions);
    for (int j = 0; j < dims; ++j) {
        // Zero sizes are checked before multiplying, so a 0 gives 101110 instead of an element
        // count of 0.
        if (r.dimensions[j] == 0) {
            reportScriptError(kErrorNoElements, 1);
            return -1;
        }
    }
    std::int64_t count = 1;
    for (int j = 0; j < dims; ++j) {
        // count <= 4,000,000 here, so the product stays far below 2^63
        count *= static_cast<std::int64_t>(r.dimensions[j]);
        // The limit is tested after each factor. For example, 2000 x 2000 x 2 reaches 4,000,000
        // and passes, but one more factor of 2 gives 8,000,000 and is refused.
        if (count > kMaxElements) {
            reportScriptErrorf(kErrorTooManyElements, 1, {4000000});
            return -1;
        }
    }
    return count;
}

bool fill_integer(std::uint32_t id, std::int64_t value) {
    VariableRecord* r = existing(id);
    if (r == nullptr) return false;
    std::int64_t count = compute_element_count(*r);
    if (count < 0) return false;
    // The new storage is built in full before release_storage, so a failure here leaves the old
    // type, storage and count untouched.
    auto data = allocate<std::int64_t>(count);
    if (!data) return refuse(kErrorOutOfMemory);
    std::fill_n(data.get(), count, value);
    release_storage(*r);
    r->type = kTypeInteger;
    r->integers = std::move(data);
    r->elementCount = count;
    return true;
}

bool fill_real(std::uint32_t id, double value) {
    VariableRecord* r = existing(id);
    if (r == nullptr) return false;
    std::int64_t count = compute_element_count(*r);
    if (count < 0) return false;
    auto data = allocate<double>(count);
    if (!data) return refuse(kErrorOutOfMemory);
    std::fill_n(data.get(), count, value);
    release_storage(*r);
    r->type = kTypeReal;
    r->reals = std::move(data);
    r->elementCount = count;
    return true;
}

bool fill_text(std::uint32_t id, const char* text, std::uint32_t length) {
    VariableRecord* r = existing(id);
    if (r == nullptr) return false;
    // The length is checked first because length + 1 below must fit in 32 bits.
    if (length > kMaxTextElementLength) return refuse(kErrorOutOfMemory);
    std::int64_t count = compute_element_count(*r);
    if (count < 0) return false;
    auto texts = allocate<std::unique_ptr<char[]>>(count);
    auto capacities = allocate<std::uint32_t>(count);
    if (!texts || !capacities) return refuse(kErrorOutOfMemory);
    // With an empty text, every element stays null with capacity 0, which reads as "".
    if (length > 0) {
        for (std::int64_t e = 0; e < count; ++e) {
            char* p = new (std::nothrow) char[length + 1];
            // Texts already copied are owned by the local arrays and are freed when the function
            // returns; the record still holds its old storage.
            if (p == nullptr) return refuse(kErrorOutOfMemory);
            std::memcpy(p, text, length);
            p[length] = 0;
            texts[static_cast<std::size_t>(e)].reset(p);
            capacities[static_cast<std::size_t>(e)] = length + 1;
        }
    }
    release_storage(*r);
    r->type = kTypeText;
    r->texts = std::move(texts);
    r->textCapacities = std::move(capacities);
    r->elementCount = count;
    return true;
}

bool store_number(std::uint32_t id, std::int64_t element, std::int64_t value) {
    const VariableRecord* r = existing_values(id);
    if (r == nullptr) return false;
    if (r->type == kTypeInteger) {
        // An index out of range is dropped silently and the result is still true.
        if (element_in_range(*r, element)) r->integers[static_cast<std::size_t>(element)] = value;
        return true;
    }
    if (r->type == kTypeReal) {
        if (element_in_range(*r, element)) r->reals[static_cast<std::size_t>(element)] = static_cast<double>(value);
        return true;
    }
    return refuse(kErrorWrongValueType);
}

bool store_real(std::uint32_t id, std::int64_t element, double value) {
    const VariableRecord* r = existing_values(id);
    if (r == nullptr) return false;
    if (r->type == kTypeInteger) {
        // Stored by truncation toward zero: -2.7 becomes -2, and NaN becomes 0.
        if (element_in_range(*r, element)) r->integers[static_cast<std::size_t>(element)] = real_to_integer(value);
        return true;
    }
    if (r->type == kTypeReal) {
        if (element_in_range(*r, element)) r->reals[static_cast<std::size_t>(element)] = value;
        return true;
    }
    return refuse(kErrorWrongValueType);
}

bool store_text_bytes(std::uint32_t id, std::int64_t element, const char* bytes, std::uint32_t length) {
    const VariableRecord* r = existing_values(id);
    if (r == nullptr) return false;
    if (r->type != kTypeText) return refuse(kErrorWrongValueType);
    // Out-of-range elements return before the length check, so an oversized text aimed at a
    // missing element reports nothing.
    if (!element_in_range(*r, element)) return true;
    if (length > kMaxTextElementLength) return refuse(kErrorOutOfMemory);
    const std::size_t e = static_cast<std::size_t>(element);
    const std::uint32_t need = length + 1;
    // The capacity is never shrunk. A shorter text reuses the existing buffer.
    if (r->textCapacities[e] < need) {
        // The source may lie inside the old text: copy before releasing it.
        char* p = new (std::nothrow) char[need];
        if (p == nullptr) return refuse(kErrorOutOfMemory);
        std::memcpy(p, bytes, length);
        p[length] = 0;
        r->texts[e].reset(p);
        r->textCapacities[e] = need;
        return true;
    }
    // The capacity is at least need, which is at least 1, and a non-zero capacity is only ever set
    // together with an allocation, so p is not null. memmove handles a source that lies inside
    // this same text.
    char* p = r->texts[e].get();
    std::memmove(p, bytes, length);
    p[length] = 0;
    return true;
}

bool store_text(std::uint32_t id, std::int64_t element, const char* text) {
    // strnlen stops at kMaxTextElementLength, so the cast to 32 bits cannot truncate.
    return store_text_bytes(id, element, text, static_cast<std::uint32_t>(strnlen(text, kMaxTextElementLength)));
}

const char* text_element(std::uint32_t id, std::int64_t element) {
    const VariableRecord* r = find_variable(id);
    if (r == nullptr || r->type != kTypeText || !element_in_range(*r, element)) return "";
    // System texts are fetched again on each read and copied into the element. The pointer
    // returned below therefore points into the element's storage, not into the static buffer.
    if (id < kFirstOrdinaryVariable) {
        static char value[kEvalTextSize];
        std::uint32_t n = system_text(id, element, value);
        value[kEvalTextSize - 1] = 0;
        // The stored length is clamped to the first NUL in the buffer.
        n = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(std::strlen(value)));
        store_text_bytes(id, element, value, n);
    }
    const char* p = r->texts[static_cast<std::size_t>(element)].get();
    return p != nullptr ? p : "";
}

bool resize_1d(std::uint32_t id, std::int64_t new_count) {
    VariableRecord* r = existing(id);
    if (r == nullptr) return false;
    // kTypeNone has no storage to keep, so the default branch below only ever sees text variables.
    if (r->type == kTypeNone) return refuse(kErrorWrongValueType);
    if (new_count <= 0) return refuse(kErrorNoElements);
    if (new_count > kMaxElements) {
        reportScriptErrorf(kErrorTooManyElements, 1, {4000000});
        return false;
    }
    // For example, 10 elements resized to 4 keep elements 0..3; resized to 20 they keep all 10,
    // and the other 10 start value-initialised.
    const std::size_t keep = static_cast<std::size_t>(std::min(r->elementCount, new_count));
    switch (r->type) {
        case kTypeInteger: {
            auto data = allocate<std::int64_t>(new_count);
            if (!data) return refuse(kErrorOutOfMemory);
            std::copy_n(r->integers.get(), keep, data.get());
            r->integers = std::move(data);
            break;
        }
        case kTypeReal: {
            auto data = allocate<double>(new_count);
            if (!data) return refuse(kErrorOutOfMemory);
            std::copy_n(r->reals.get(), keep, data.get());
            r->reals = std::move(data);
            break;
        }
        default: {
            auto texts = allocate<std::unique_ptr<char[]>>(new_count);
            auto capacities = allocate<std::uint32_t>(new_count);
            if (!texts || !capacities) return refuse(kErrorOutOfMemory);
            for (std::size_t e = 0; e < keep; ++e) {
                // Element buffers are moved, not copied. The old arrays are freed when the members
                // are replaced.
                texts[e] = std::move(r->texts[e]);
                capacities[e] = r->textCapacities[e];
            }
            r->texts = std::move(texts);
            r->textCapacities = std::move(capacities);
            break;
        }
    }
    // The old shape is dropped. For example, a 3 x 4 array resized to 6 becomes one dimension of
    // 6.
    r->elementCount = new_count;
    r->dimensionCount = 1;
    std::fill(std::begin(r->dimensions), std::end(r->dimensions), 0u);
    r->dimensions[0] = static_cast<std::uint32_t>(new_count);
    return true;
}

bool apply_variable_definition(const VariableDefinition& d) {
    VariableRecord* r = variable_record(d.variableId);
    // Taking the record already counted as a layout change, even when the definition is then
    // refused.
    if (r == nullptr || d.dimensions.size() > static_cast<std::size_t>(kMaxDimensions)) {
        reportErrorf(kErrorDefinitionId, 1, {static_cast<int>(d.variableId)});
        return false;
    }
    r->varClass = d.classByte;
    // Only the shape is written here. elementCount still matches the old storage until a fill
    // succeeds, so elements stay in range.
    r->dimensionCount = static_cast<std::uint8_t>(d.dimensions.size());
    std::fill(std::begin(r->dimensions), std::end(r->dimensions), 0u);
    std::copy(d.dimensions.begin(), d.dimensions.end(), r->dimensions);
    switch (d.valueType) {
        case kTypeInteger:
            return fill_integer(d.variableId, d.intValue);
        case kTypeReal:
            return fill_real(d.variableId, d.realValue);
        case kTypeText: {
            static char text[kEvalTextSize];
            // The expression size is clamped to fit the 32-bit length parameter.
            const std::size_t size = std::min<std::size_t>(d.textExpression.size(), UINT32_MAX);
            std::uint32_t n = evaluate_text(text, d.textExpression.data(), static_cast<std::uint32_t>(size));
            // On a failed evaluation the new shape and class stay but the storage does not change.
            if (!evaluation_succeeded()) return false;
            return fill_text(d.variableId, text, n);
        }
        default:
            return true;  // no initial value: the shape is set, storage comes with a later fill
    }
}

}  // namespace kv
