#pragma once
// Libraries opened when first needed instead of linked. A linked library is loaded, with
// every library it needs in turn, at each start, whether the run uses it or not: SDL alone
// brings the X11, Wayland, PulseAudio and ALSA libraries into a headless start. A library
// used only sometimes is opened by its soname the first time it is needed, and its
// functions are reached through pointers named like the functions they stand for, declared
// in the namespace of the code that calls them, so that the calls read as plain calls (an
// unqualified name finds the pointer before the global function the header declares).
//
// The pointers are filled once, by the first caller of the library's open function (from
// any thread); a library or function that is missing makes that function return false with
// the reason, the same on every call, and the caller reports it as its own error instead of
// the loader refusing to start the engine.
#include <string>

#include "platform/platform.h"

namespace kv::platform {

class LibraryOpener {
public:
    // `what` names the library in messages ("SDL2").
    LibraryOpener(const char* soname, const char* what) : soname_(soname), what_(what) {
        std::string why;
        library_ = open_library(soname, why);
        if (library_ == nullptr) problem_ = std::string(what) + " cannot be loaded: " + why;
    }

    // Fills `slot` with the function `name`; after the first failure it does nothing.
    template <typename Function>
    void take(const char* name, Function& slot) {
        if (!problem_.empty()) return;
        void* address = library_entry(library_, name);
        if (address == nullptr) {
            problem_ = std::string(what_) + " (" + soname_ + ") has no " + name;
            return;
        }
        slot = reinterpret_cast<Function>(address);
    }

    // Empty when the library and every function taken were found. The library stays open
    // either way: it is never unloaded.
    const std::string& problem() const { return problem_; }

private:
    const char* soname_;
    const char* what_;
    void* library_ = nullptr;
    std::string problem_;
};

}  // namespace kv::platform

// A library's functions are listed once, as an X-macro of their names (FUNCTIONS(X) expands
// to X(name) for each). These make the pointers from the list and open the library.
//
// KV_LIBRARY_DECLARE(FUNCTIONS) in a header, KV_LIBRARY_DEFINE(FUNCTIONS) in one file of the
// same namespace: a pointer `name` of the function's type for every function of the list.
#define KV_LIBRARY_DECLARE_ONE(name) extern decltype(&::name) name;
#define KV_LIBRARY_DEFINE_ONE(name) decltype(&::name) name = nullptr;
#define KV_LIBRARY_DECLARE(FUNCTIONS) FUNCTIONS(KV_LIBRARY_DECLARE_ONE)
#define KV_LIBRARY_DEFINE(FUNCTIONS) FUNCTIONS(KV_LIBRARY_DEFINE_ONE)
// The body of a library's open function `bool open_x(std::string& problem)`: opens `soname`
// and fills every pointer of the list the first time it runs (from any thread), then gives
// the same answer on every call: true, or false with the reason in `problem`.
#define KV_LIBRARY_TAKE_ONE(name) kv_opener.take(#name, name);
#define KV_OPEN_LIBRARY_ONCE(soname, what, FUNCTIONS, problem)   \
    static const std::string kv_failure = [] {                   \
        ::kv::platform::LibraryOpener kv_opener(soname, what);   \
        FUNCTIONS(KV_LIBRARY_TAKE_ONE)                           \
        return kv_opener.problem();                              \
    }();                                                         \
    (problem) = kv_failure;                                      \
    return kv_failure.empty()
