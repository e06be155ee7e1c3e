#pragma once
// libdbus, opened when the notification icon or a portal dialog first needs the session
// bus, not linked: a start that uses neither never loads it nor the systemd libraries it
// brings (library_table.h). Include it in code inside kv::platform.
#include <dbus/dbus.h>

#include <string>

#include "platform/library_table.h"

// Every libdbus function the platform calls.
#define KV_DBUS_FUNCTIONS(X) \
    X(dbus_bus_add_match) \
    X(dbus_bus_get_private) \
    X(dbus_bus_get_unique_name) \
    X(dbus_bus_name_has_owner) \
    X(dbus_bus_request_name) \
    X(dbus_bus_start_service_by_name) \
    X(dbus_connection_add_filter) \
    X(dbus_connection_close) \
    X(dbus_connection_dispatch) \
    X(dbus_connection_flush) \
    X(dbus_connection_get_is_connected) \
    X(dbus_connection_pop_message) \
    X(dbus_connection_read_write) \
    X(dbus_connection_register_object_path) \
    X(dbus_connection_send) \
    X(dbus_connection_send_with_reply_and_block) \
    X(dbus_connection_set_exit_on_disconnect) \
    X(dbus_connection_unref) \
    X(dbus_error_free) \
    X(dbus_error_init) \
    X(dbus_error_is_set) \
    X(dbus_message_append_args) \
    X(dbus_message_get_args) \
    X(dbus_message_get_path) \
    X(dbus_message_get_sender) \
    X(dbus_message_get_type) \
    X(dbus_message_has_interface) \
    X(dbus_message_is_method_call) \
    X(dbus_message_is_signal) \
    X(dbus_message_iter_append_basic) \
    X(dbus_message_iter_append_fixed_array) \
    X(dbus_message_iter_close_container) \
    X(dbus_message_iter_get_arg_type) \
    X(dbus_message_iter_get_basic) \
    X(dbus_message_iter_init) \
    X(dbus_message_iter_init_append) \
    X(dbus_message_iter_next) \
    X(dbus_message_iter_open_container) \
    X(dbus_message_iter_recurse) \
    X(dbus_message_new_error) \
    X(dbus_message_new_method_call) \
    X(dbus_message_new_method_return) \
    X(dbus_message_new_signal) \
    X(dbus_message_set_no_reply) \
    X(dbus_message_unref)

namespace kv::platform {

KV_LIBRARY_DECLARE(KV_DBUS_FUNCTIONS)

// Opens libdbus ("libdbus-1.so.3") and fills the pointers above, once; false with the reason
// when it or one of its functions is missing. Nothing above may be called before it
// returned true.
bool open_dbus(std::string& problem);

}  // namespace kv::platform
