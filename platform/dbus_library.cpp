#include "platform/dbus_library.h"

#include "platform/library_table.h"

namespace kv::platform {

#define KV_DBUS_DEFINE(name) decltype(&::name) name = nullptr;
KV_DBUS_FUNCTIONS(KV_DBUS_DEFINE)
#undef KV_DBUS_DEFINE

bool open_dbus(std::string& problem) {
    static const std::string failure = [] {
        LibraryOpener dbus("libdbus-1.so.3", "libdbus");
#define KV_DBUS_TAKE(name) dbus.take(#name, name);
        KV_DBUS_FUNCTIONS(KV_DBUS_TAKE)
#undef KV_DBUS_TAKE
        return dbus.problem();
    }();
    problem = failure;
    return failure.empty();
}

}  // namespace kv::platform
