/*
 * Defines the libdbus function pointers and opens the library once, reporting a failure through
 * problem.
 */
#include "platform/dbus_library.h"

#include "platform/library_table.h"

namespace kv::platform {

KV_LIBRARY_DEFINE(KV_DBUS_FUNCTIONS)

bool open_dbus(std::string& problem) { KV_OPEN_LIBRARY_ONCE("libdbus-1.so.3", "libdbus", KV_DBUS_FUNCTIONS, problem); }

}  // namespace kv::platform
