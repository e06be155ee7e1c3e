// System value getters. The call-frame values (subroutine parameters and
// returned values) and the loop counter are answered here; the engine state
// of the other ids (dates, timers, input, paths) is wired in with the
// subsystems that own it, and until then those ids read as unknown.
#include "script/system_values.h"

#include <algorithm>
#include <cstring>

#include "script/eval.h"
#include "script/tasks.h"

namespace kv {

namespace {

// The current task's frame at its call depth, or null.
CallFrame* current_frame() {
    ScriptTask* t = interpreter().current;
    if (t == nullptr || t->callDepth < 0) return nullptr;
    return t->calls[static_cast<std::size_t>(t->callDepth)].get();
}

template <typename T>
const T* element_of(const ValueSet<T>& set, std::int64_t k) {
    if (k < 0 || k >= 16) return nullptr;
    return &set.values[static_cast<std::size_t>(k)];
}

std::int64_t flag_of(const std::array<bool, 16>& present, std::int64_t k) {
    return k >= 0 && k < 16 && present[static_cast<std::size_t>(k)] ? 1 : 0;
}

}  // namespace

std::int64_t system_integer(std::uint32_t id, std::int64_t element) {
    if (id == 48) {
        ScriptTask* t = interpreter().current;
        if (t == nullptr || t->repeatDepth <= 0) return 0;
        const auto& r = t->repeats[static_cast<std::size_t>(t->repeatDepth - 1)];
        return r ? r->counter : 0;
    }
    CallFrame* f = current_frame();
    if (f == nullptr) return 0;
    switch (id) {
        case 53: { auto* v = element_of(f->receivedInts, element); return v != nullptr ? *v : 0; }
        case 56: return flag_of(f->receivedInts.present, element) | flag_of(f->receivedReals.present, element) |
                        flag_of(f->receivedTexts.present, element);
        case 57: return f->receivedInts.count;
        case 58: return f->receivedReals.count;
        case 59: return f->receivedTexts.count;
        case 60: { auto* v = element_of(f->returnedInts, element); return v != nullptr ? *v : 0; }
        case 63: return flag_of(f->returnedInts.present, element) | flag_of(f->returnedReals.present, element) |
                        flag_of(f->returnedTexts.present, element);
        case 64: return f->returnedInts.count;
        case 65: return f->returnedReals.count;
        case 66: return f->returnedTexts.count;
        default: return 0;
    }
}

double system_real(std::uint32_t id, std::int64_t element) {
    if (id == 10) return 3.141592653589793;
    CallFrame* f = current_frame();
    if (f == nullptr) return 0.0;
    if (id == 54) { auto* v = element_of(f->receivedReals, element); return v != nullptr ? *v : 0.0; }
    if (id == 61) { auto* v = element_of(f->returnedReals, element); return v != nullptr ? *v : 0.0; }
    return 0.0;
}

std::uint32_t system_text(std::uint32_t id, std::int64_t element, char* buffer) {
    buffer[0] = 0;
    CallFrame* f = current_frame();
    const std::string* s = nullptr;
    if (f != nullptr && id == 55) s = element_of(f->receivedTexts, element);
    if (f != nullptr && id == 62) s = element_of(f->returnedTexts, element);
    if (s == nullptr) return 0;
    std::size_t n = std::min<std::size_t>(s->size(), kEvalTextSize - 1);
    std::memcpy(buffer, s->data(), n);
    buffer[n] = 0;
    return static_cast<std::uint32_t>(n);
}

bool system_assign(std::uint32_t id, std::int64_t element, std::uint8_t op, const SystemAssignValue& value) {
    CallFrame* f = current_frame();
    if ((id == 53 || id == 54) && f != nullptr) {
        if (element < 0 || element >= (id == 53 ? f->receivedInts.count : f->receivedReals.count)) return true;
        auto k = static_cast<std::size_t>(element);
        if (id == 53) {
            std::int64_t& v = f->receivedInts.values[k];
            std::int64_t x = value.integer;
            auto u = [](std::int64_t a) { return static_cast<std::uint64_t>(a); };
            switch (op) {
                case 0: v = x; break;
                case 1: v = static_cast<std::int64_t>(u(v) + u(x)); break;
                case 2: v = static_cast<std::int64_t>(u(v) - u(x)); break;
                case 3: v = static_cast<std::int64_t>(u(v) * u(x)); break;
                case 4: if (x != 0 && !(x == -1 && v == INT64_MIN)) v /= x; break;
                case 5: if (x != 0 && x != -1) v %= x; else if (x == -1) v = 0; break;
                case 6: v &= x; break;
                case 7: v |= x; break;
                case 8: v ^= x; break;
                default: break;
            }
        } else {
            double& v = f->receivedReals.values[k];
            double x = value.real;
            switch (op) {
                case 0: v = x; break;
                case 1: v += x; break;
                case 2: v -= x; break;
                case 3: v *= x; break;
                case 4: if (x != 0.0) v /= x; break;
                default: break;
            }
        }
        return true;
    }
    reportScriptErrorf(kErrorReadOnlySystemValue, 1, {id});
    return false;
}

}  // namespace kv
