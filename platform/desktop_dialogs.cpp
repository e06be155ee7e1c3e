// Save-file and folder dialogs: the desktop portal over D-Bus (libdbus), zenity,
// kdialog.
#include "platform/desktop_dialogs.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "platform/dbus_library.h"

namespace kv::platform {

namespace {

// Names of the desktop portal on the session bus: its bus name, its object path, the file-chooser
// interface that the call goes to, and the request interface that carries its Response signal.
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
// The portal's answers to a request.
constexpr dbus_uint32_t kResponseSuccess = 0;

// Deleter for a private bus connection. libdbus requires a private connection from
// dbus_bus_get_private to be closed before its last reference is dropped.
struct ConnectionCloser {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;
// Drops the reference to a message that libdbus handed out. It runs when the Message leaves scope,
// which includes every early return in portal_choose_path.
struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// Wraps a DBusError so it stays initialised for its whole life and its message is freed once.
// Copying is deleted so that no second free can happen.
struct Error {
    DBusError e;
    Error() { dbus_error_init(&e); }
    ~Error() { dbus_error_free(&e); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
};

// Appends a dictionary entry {key: variant of a basic value}.
void append_entry(DBusMessageIter& dict, const char* key, int type, const char* signature, const void* value) {
    // Builds the containers from the outside in: a dict entry, then the string key, then a variant
    // with the given signature, then the one value. It closes them innermost first, because
    // libdbus needs each child closed before its parent. value points at the value's storage, so
    // for a string it is the address of a const char*.
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    dbus_message_iter_append_basic(&variant, type, value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
}

// "filters": a(sa(us)) with one filter of one glob pattern (kind 0).
void append_filter(DBusMessageIter& dict, const std::string& name, const std::string& pattern) {
    // Six nested iterators, opened in this order: dict entry, variant, array of filters, one
    // (name, patterns) struct, array of patterns, one (kind, pattern) struct. The closes below
    // undo them in exactly the reverse order.
    DBusMessageIter entry, variant, filters, filter, patterns, one;
    const char* key = "filters";
    const char* n = name.c_str();
    const char* p = pattern.c_str();
    // append_basic reads each value through a pointer, so the kind and the strings need named
    // storage that lives until the append.
    const dbus_uint32_t glob = 0;
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa(us))", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &filters);
    dbus_message_iter_open_container(&filters, DBUS_TYPE_STRUCT, nullptr, &filter);
    dbus_message_iter_append_basic(&filter, DBUS_TYPE_STRING, &n);
    dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &patterns);
    dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &one);
    dbus_message_iter_append_basic(&one, DBUS_TYPE_UINT32, &glob);
    dbus_message_iter_append_basic(&one, DBUS_TYPE_STRING, &p);
    dbus_message_iter_close_container(&patterns, &one);
    dbus_message_iter_close_container(&filter, &patterns);
    dbus_message_iter_close_container(&filters, &filter);
    dbus_message_iter_close_container(&variant, &filters);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
}

// The first URI of a Response signal's results (a{sv}, key "uris": as); empty when
// there is none.
std::string first_uri(DBusMessageIter& results) {
    // Expects the iterator to sit on the a{sv} results. Anything else gives an empty string, and
    // path_of_file_uri turns that into an empty path.
    if (dbus_message_iter_get_arg_type(&results) != DBUS_TYPE_ARRAY) return {};
    DBusMessageIter dict;
    dbus_message_iter_recurse(&results, &dict);
    // Walks the dictionary entries. It skips any entry whose key is not a string, is not "uris",
    // or has no variant holding an array of strings. Only the first string of the first
    // well-formed "uris" entry is returned.
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
        DBusMessageIter entry, variant, uris;
        dbus_message_iter_recurse(&dict, &entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        // dbus_message_iter_next moves from the key to the value. False means the entry has no
        // value.
        if (key == nullptr || std::string_view(key) != "uris" || !dbus_message_iter_next(&entry)) continue;
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) continue;
        dbus_message_iter_recurse(&entry, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) continue;
        dbus_message_iter_recurse(&variant, &uris);
        if (dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING) continue;
        const char* uri = nullptr;
        dbus_message_iter_get_basic(&uris, &uri);
        return uri != nullptr ? std::string(uri) : std::string();
    }
    return {};
}

// Value of one hexadecimal digit in either case, and -1 for any other character. For example, 'b'
// and 'B' both give 11.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Removes every CR and LF at the end of captured output, however many there are. For example,
// "/home/u/a.txt\n" becomes "/home/u/a.txt".
std::string trim_line_end(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

std::optional<std::string> portal_choose_path(const PathRequest& request) {
    // The result has two meanings for the caller. nullopt sends it on to the program dialogs. An
    // empty string means the portal was reached and nothing was chosen.
    std::string missing;
    // The text in missing is not used here. Without libdbus the caller goes straight on to the
    // programs.
    if (!open_dbus(missing)) return std::nullopt;  // no libdbus: no portal either
    Error err;
    // A private connection keeps the match rules and message queue below to this call alone. They
    // end when c closes on return.
    Connection c(dbus_bus_get_private(DBUS_BUS_SESSION, &err.e));
    if (!c) return std::nullopt;
    // Connections from libdbus's bus helpers exit the process on disconnect by default. Turning
    // that off lets a lost bus simply end the wait.
    dbus_connection_set_exit_on_disconnect(c.get(), FALSE);
    // A portal that is neither running nor can be started is not there. (The bus refuses
    // to start a name it has no service file for even when the name has an owner, so a
    // running portal is asked for first.)
    Error running;
    // Has its own Error so that a failure here leaves err unset. err is later passed to calls that
    // need it clear and is tested after add_match.
    if (!dbus_bus_name_has_owner(c.get(), kPortalName, &running.e)) {
        dbus_uint32_t started = 0;
        // A portal that cannot be started counts as absent: nullopt lets zenity or kdialog be
        // tried.
        if (!dbus_bus_start_service_by_name(c.get(), kPortalName, 0, &started, &err.e)) return std::nullopt;
    }

    // The request object's path is known before the call, so the answer cannot be missed.
    static std::atomic<unsigned> counter{0};
    // The token is unique within the process through the pid and a counter. The counter is atomic,
    // so concurrent calls get different tokens. For example, the third call in pid 4242 gives
    // "kavrin4242_2".
    const std::string token = "kavrin" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    const char* unique = dbus_bus_get_unique_name(c.get());
    if (unique == nullptr || unique[0] != ':') return std::nullopt;
    // Builds the request path from the unique name: the leading ':' is dropped and each '.'
    // becomes '_'. For example, ":1.57" with the token above gives
    // "/org/freedesktop/portal/desktop/request/1_57/kavrin4242_2".
    std::string sender(unique + 1);
    for (char& ch : sender)
        if (ch == '.') ch = '_';
    std::string handle = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    const std::string match = "type='signal',sender='" + std::string(kPortalName) + "',interface='" +
                              std::string(kRequest) + "',member='Response'";
    // The match is added before the call. A Response sent right after the reply is therefore
    // already routed into this connection's queue.
    dbus_bus_add_match(c.get(), match.c_str(), &err.e);
    if (dbus_error_is_set(&err.e)) return std::nullopt;

    // Folders go through OpenFile with "directory" set below. Files go through SaveFile.
    const bool folder = request.kind == PathKind::Folder;
    Message call(dbus_message_new_method_call(kPortalName, kPortalPath, kFileChooser, folder ? "OpenFile" : "SaveFile"));
    if (!call) return std::nullopt;
    DBusMessageIter args, dict;
    dbus_message_iter_init_append(call.get(), &args);
    // An empty parent-window identifier names no parent window.
    const char* parent = "";
    const char* title = request.title.c_str();
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &title);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    const char* tok = token.c_str();
    const dbus_bool_t yes = TRUE;
    append_entry(dict, "handle_token", DBUS_TYPE_STRING, "s", &tok);
    append_entry(dict, "modal", DBUS_TYPE_BOOLEAN, "b", &yes);
    if (folder) append_entry(dict, "directory", DBUS_TYPE_BOOLEAN, "b", &yes);
    const char* name = request.initial.c_str();
    // current_name is the suggested file name. It is sent only when saving and only when one is
    // given.
    if (!folder && !request.initial.empty()) append_entry(dict, "current_name", DBUS_TYPE_STRING, "s", &name);
    if (!request.filterPattern.empty()) append_filter(dict, request.filterName, request.filterPattern);
    dbus_message_iter_close_container(&args, &dict);

    // Blocks until the portal replies or the default timeout passes. Any error leaves reply null,
    // and nullopt then sends the caller to the program fallbacks.
    Message reply(dbus_connection_send_with_reply_and_block(c.get(), call.get(), DBUS_TIMEOUT_USE_DEFAULT, &err.e));
    if (!reply) return std::nullopt;
    const char* returned = nullptr;
    // A null error is passed, so a reply without an object path just keeps the predicted handle.
    if (dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_OBJECT_PATH, &returned, DBUS_TYPE_INVALID) &&
        returned != nullptr)
        handle = returned;  // older portals choose the path themselves
    // Only the connection that answered the call answers the request: a Response sent
    // to the engine by anyone else is not the user's choice.
    const char* answered_by = dbus_message_get_sender(reply.get());
    // A reply with no sender ends the call as "nothing chosen", not as "no portal".
    if (answered_by == nullptr) return std::string();
    const std::string portal = answered_by;
    // A portal that leaves the bus before it answers (it crashed) ends the wait with nothing chosen.
    const std::string gone = "type='signal',sender='" + std::string(DBUS_SERVICE_DBUS) + "',interface='" +
                             std::string(DBUS_INTERFACE_DBUS) + "',member='NameOwnerChanged',arg0='" + portal + "'";
    Error watch;
    dbus_bus_add_match(c.get(), gone.c_str(), &watch.e);
    // Without this watch, a portal that crashed could never end the wait, so the call returns
    // nothing chosen instead.
    if (dbus_error_is_set(&watch.e)) return std::string();
    Error owner;
    // Checked after the watch exists. A portal that left before the match was added would never
    // send the signal, and the loop below would wait forever.
    if (!dbus_bus_name_has_owner(c.get(), portal.c_str(), &owner.e)) return std::string();

    // The dialog is modal: the engine waits for the answer (or for the portal or the bus to go away).
    // What came while the calls above waited for their answers is already queued: it is
    // looked at before waiting for more.
    do {
        // pop_message only takes what is already queued and does not block. read_write(-1) then
        // blocks until more traffic arrives. It returns false once the connection drops, which
        // ends the loop.
        while (DBusMessage* raw = dbus_connection_pop_message(c.get())) {
            Message m(raw);
            const char* from = dbus_message_get_sender(m.get());
            // Each popped message is freed by its Message, including the skipped ones.
            if (from == nullptr) continue;
            if (dbus_message_is_signal(m.get(), DBUS_INTERFACE_DBUS, "NameOwnerChanged") &&
                std::string_view(from) == DBUS_SERVICE_DBUS) {
                const char* owned = nullptr;
                const char* old_owner = nullptr;
                const char* new_owner = nullptr;
                // The signal carries (name, old owner, new owner). An empty new owner for the
                // portal's unique name means it left the bus.
                if (dbus_message_get_args(m.get(), nullptr, DBUS_TYPE_STRING, &owned, DBUS_TYPE_STRING, &old_owner,
                                          DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID) &&
                    portal == owned && new_owner[0] == '\0')
                    return std::string();
                continue;
            }
            // Only Response signals sent by the portal's unique name are looked at. Other signals
            // are dropped.
            if (!dbus_message_is_signal(m.get(), kRequest, "Response") || portal != from) continue;
            const char* path = dbus_message_get_path(m.get());
            // The Response must be on this request's object path. Answers to other requests are
            // skipped.
            if (path == nullptr || handle != path) continue;
            DBusMessageIter it;
            // A Response is (u response, a{sv} results). A missing or mistyped code counts as
            // nothing chosen.
            if (!dbus_message_iter_init(m.get(), &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32)
                return std::string();
            dbus_uint32_t response = 0;
            dbus_message_iter_get_basic(&it, &response);
            // Any code other than 0, or a signal with no results, gives an empty path.
            if (response != kResponseSuccess || !dbus_message_iter_next(&it)) return std::string();
            return path_of_file_uri(first_uri(it));
        }
    } while (dbus_connection_read_write(c.get(), -1));
    // Reached when read_write fails, i.e. once the connection is gone.
    return std::string();
}

std::vector<std::string> zenity_arguments(const PathRequest& r) {
    // Each text is its own argv element or the tail of one "--opt=" element, so a title with
    // spaces or quotes stays one argument. For folders, only the title and "--directory" are
    // passed.
    std::vector<std::string> a{"zenity", "--file-selection", "--title=" + r.title};
    if (r.kind == PathKind::Folder) {
        a.push_back("--directory");
        return a;
    }
    a.push_back("--save");
    a.push_back("--confirm-overwrite");
    if (!r.initial.empty()) a.push_back("--filename=" + r.initial);
    // zenity's filter form is "Name | pattern". For example, "Images" and "*.png" give
    // "--file-filter=Images | *.png".
    if (!r.filterPattern.empty()) a.push_back("--file-filter=" + r.filterName + " | " + r.filterPattern);
    return a;
}

std::vector<std::string> kdialog_arguments(const PathRequest& r) {
    // kdialog takes the title as two separate arguments: "--title" and the text.
    std::vector<std::string> a{"kdialog", "--title", r.title};
    // A name that starts with "-" would read as an option: it is given relative to ".".
    const std::string start = r.initial.empty() ? std::string(".")
                              : r.initial[0] == '-' ? "./" + r.initial
                                                    : r.initial;
    if (r.kind == PathKind::Folder) {
        a.push_back("--getexistingdirectory");
        // The folder dialog always starts at "."; start is not used on this path.
        a.push_back(".");
        return a;
    }
    a.push_back("--getsavefilename");
    a.push_back(start);
    // The filter is given as "Name (pattern)". For example, "Images" and "*.png" give "Images
    // (*.png)".
    if (!r.filterPattern.empty()) a.push_back(r.filterName + " (" + r.filterPattern + ")");
    return a;
}

std::string path_of_file_uri(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (uri.substr(0, kScheme.size()) != kScheme) return {};
    uri.remove_prefix(kScheme.size());
    // "file://host/path": only the local host (empty or "localhost") is a local path.
    const std::size_t slash = uri.find('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view host = uri.substr(0, slash);
    if (!host.empty() && host != "localhost") return {};
    // Keeps the slash that starts the path.
    uri.remove_prefix(slash);
    std::string out;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] != '%') {
            out += uri[i];
            continue;
        }
        // Two characters must follow '%', so "%4" at the very end is rejected.
        if (i + 2 >= uri.size()) return {};
        const int hi = hex_digit(uri[i + 1]), lo = hex_digit(uri[i + 2]);
        // An escape of 00 is refused, so the path never holds a NUL byte. "%41" gives 4 * 16 + 1 =
        // 65, which is 'A'.
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return {};
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two hex digits; the loop's ++i then steps past the last one.
        i += 2;
    }
    return out;
}

std::string find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    // An empty name or one containing '/' is refused, so only a PATH lookup can ever succeed. No
    // PATH means not found.
    if (path == nullptr || name.empty() || name.find('/') != std::string_view::npos) return {};
    std::string_view rest = path;
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // An empty PATH element, such as "a::b" or a trailing ':', is skipped rather than read as
        // the current directory.
        if (!dir.empty()) {
            std::string full = std::string(dir) + "/" + std::string(name);
            // The first executable match in PATH order wins.
            if (access(full.c_str(), X_OK) == 0) return full;
        }
        // The last element has no ':' after it, so this ends the walk.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

std::string choose_path_on_desktop(const PathRequest& request, Programs& programs, Dialogs& dialogs) {
    // The portal gives a value whenever it was reached, including empty for cancel. Only nullopt
    // moves on to the programs.
    if (std::optional<std::string> chosen = portal_choose_path(request)) return *chosen;
    // zenity is tried before kdialog. The first one found in PATH is the only one run, whatever
    // its result.
    for (auto* arguments : {zenity_arguments, kdialog_arguments}) {
        std::vector<std::string> argv = arguments(request);
        const std::string program = find_program(argv[0]);
        if (program.empty()) continue;
        // The full path is passed, so running it needs no second lookup.
        argv[0] = program;
        // A cancelled dialog ends with a status other than 0: nothing chosen.
        const std::optional<std::string> out = programs.capture(argv);
        // A failed or cancelled run gives nullopt, which becomes an empty path.
        return out ? trim_line_end(*out) : std::string();
    }
    // Reached only when the portal is absent and neither program is in PATH.
    dialogs.message_box("Kavrin",
                        "No file dialog is available: install xdg-desktop-portal (with a desktop's backend), zenity "
                        "or kdialog.",
                        Buttons::Ok);
    return {};
}

}  // namespace kv::platform
