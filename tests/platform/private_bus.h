#pragma once
// A D-Bus session bus of a test's own: a dbus-daemon with a session bus's settings
// (and no services to start) listening at a socket in a temporary folder, made the session bus of the process (DBUS_SESSION_BUS_ADDRESS)
// while it runs. The tests of the notification-area icon and of the desktop portal play
// the desktop's side on it.
#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_dialogs.h"

extern char** environ;

namespace kv::testing {

class PrivateBus {
public:
    PrivateBus() = default;
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus() { stop(); }

    // Starts the daemon; false (with the reason) when dbus-daemon is not installed or does
    // not start. `tag` keeps the socket folders of concurrent test programs apart.
    bool start(const std::string& tag, std::string& reason) {
        // libdbus reads the session bus's address once and keeps it: forgetting it here
        // makes the next connection read this bus's address.
        dbus_shutdown();
        const std::string daemon = platform::find_program("dbus-daemon");
        if (daemon.empty()) {
            reason = "dbus-daemon is not installed (scripts/setup installs it)";
            return false;
        }
        dir_ = std::filesystem::temp_directory_path() / ("kavrin-bus-" + tag + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        const std::string socket = (dir_ / "bus").string();
        // A session bus that starts no services: a name the test does not own has no
        // owner, whatever is installed on the machine.
        const std::string config = (dir_ / "bus.conf").string();
        {
            std::ofstream conf(config);
            conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig><type>session</type><listen>unix:path="
                 << socket
                 << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                    "<allow own=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
        }
        const std::string config_option = "--config-file=" + config;
        std::vector<char*> argv{const_cast<char*>(daemon.c_str()), const_cast<char*>(config_option.c_str()),
                                const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"), nullptr};
        // Its notices (it cannot raise its file limit without rights) stay out of the test's output.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&daemon_, daemon.c_str(), &quiet, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0) {
            daemon_ = 0;
            reason = "dbus-daemon did not start";
            return false;
        }
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) oldBus_ = old;
        addressSet_ = true;
        address_ = "unix:path=" + socket;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        return true;
    }

    // A private connection to the bus; the daemon listens a moment after it starts, so
    // the first connection waits for it (two seconds at most). nullptr when none came.
    DBusConnection* connect() {
        DBusConnection* c = nullptr;
        for (int i = 0; i < 1000 && c == nullptr && daemon_ > 0; ++i) {
            DBusError err;
            dbus_error_init(&err);
            c = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
            dbus_error_free(&err);
            if (c == nullptr) ::usleep(2000);
        }
        if (c != nullptr) dbus_connection_set_exit_on_disconnect(c, FALSE);
        return c;
    }

    // The bus's address (DBUS_SESSION_BUS_ADDRESS while it runs).
    const std::string& address() const { return address_; }

    static void disconnect(DBusConnection*& c) {
        if (c == nullptr) return;
        dbus_connection_close(c);
        dbus_connection_unref(c);
        c = nullptr;
    }

    // Takes a well-known name for connection `c`.
    static bool own(DBusConnection* c, const char* name) {
        DBusError err;
        dbus_error_init(&err);
        const int got = dbus_bus_request_name(c, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err);
        dbus_error_free(&err);
        return got == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    }

    // Every connection to the bus must be closed before (libdbus forgets the address again).
    void stop() {
        if (addressSet_) dbus_shutdown();
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
            daemon_ = 0;
        }
        if (addressSet_) {
            if (oldBus_) ::setenv("DBUS_SESSION_BUS_ADDRESS", oldBus_->c_str(), 1);
            else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        addressSet_ = false;
        oldBus_.reset();
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }

private:
    std::filesystem::path dir_;
    pid_t daemon_ = 0;
    std::optional<std::string> oldBus_;
    std::string address_;
    bool addressSet_ = false;
};

}  // namespace kv::testing
