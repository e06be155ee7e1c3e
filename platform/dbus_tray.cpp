// The notification-area icon on a Linux desktop: a StatusNotifierItem (the object
// /StatusNotifierItem under a name of its own on the session bus) whose menu is a
// dbusmenu (/MenuBar). Hosts that show such items: KDE Plasma, XFCE, LXQt, Cinnamon,
// MATE, Budgie, Unity, waybar, GNOME with the AppIndicator extension. Plain GNOME has
// no StatusNotifierWatcher; the item is then offered to no one until one appears: the
// item watches the watcher's name and registers whenever it gets an owner (a panel
// started after the title, or one that restarts).
#include <unistd.h>

#include <deque>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "platform/dbus_library.h"
#include "platform/platform.h"

namespace kv::platform {

namespace {

// The item answers on two object paths. handle() treats every call not on kItemPath as a menu
// call.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kIntrospectable = "org.freedesktop.DBus.Introspectable";
// The watcher's bus name, also used as its interface name when the item registers.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kBusName = "org.freedesktop.DBus";
// The bus's signal that a name got, changed or lost its owner, for the watcher's name only.
constexpr const char* kWatcherOwnerRule =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.kde.StatusNotifierWatcher'";
// A freedesktop icon name, for hosts when the title gives no picture.
constexpr const char* kFallbackIconName = "applications-games";
// Reported as the menu object's Version property.
constexpr dbus_uint32_t kMenuVersion = 3;

// ---- writing values ----------------------------------------------------------------

void add_string(DBusMessageIter& it, std::string_view s) {
    // A string_view need not end in NUL. The copy supplies the NUL-terminated string that libdbus
    // reads through a pointer to its pointer.
    const std::string copy(s);
    const char* p = copy.c_str();
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &p);
}

// A variant of a basic value.
template <typename T>
void add_variant(DBusMessageIter& it, int type, const char* sig, T value) {
    // value is taken by copy so that &value points at a T of the declared width. T must match
    // type, which is why callers pass dbus_bool_t for BOOLEAN.
    DBusMessageIter v;
    dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, sig, &v);
    dbus_message_iter_append_basic(&v, type, &value);
    dbus_message_iter_close_container(&it, &v);
}
void add_variant_string(DBusMessageIter& it, std::string_view s) {
    // The copy lives until add_variant returns, which is as long as the char pointer it appends
    // must stay valid.
    const std::string copy(s);
    add_variant(it, DBUS_TYPE_STRING, "s", copy.c_str());
}

// Dictionary entries {key: variant}.
template <typename Fill>
void add_entry(DBusMessageIter& dict, const char* key, Fill fill) {
    // key is a const char*, so &key is the pointer-to-pointer libdbus expects. fill must append
    // exactly one variant to complete the entry.
    DBusMessageIter e;
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
    dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
    fill(e);
    dbus_message_iter_close_container(&dict, &e);
}

// a(iiay): one picture, ARGB32 in network byte order.
void add_pixmaps(DBusMessageIter& it, const TrayIcon& icon) {
    DBusMessageIter arr, st, bytes;
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "(iiay)", &arr);
    // An empty picture, or one whose pixel count is not width times height, is left out and the
    // array stays empty. The ToolTip property relies on this for its empty picture list.
    if (!icon.argb.empty() && icon.argb.size() == static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height)) {
        dbus_message_iter_open_container(&arr, DBUS_TYPE_STRUCT, nullptr, &st);
        const dbus_int32_t w = icon.width, h = icon.height;
        dbus_message_iter_append_basic(&st, DBUS_TYPE_INT32, &w);
        dbus_message_iter_append_basic(&st, DBUS_TYPE_INT32, &h);
        std::string data;
        data.reserve(icon.argb.size() * 4);
        for (std::uint32_t px : icon.argb)
            for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>((px >> shift) & 0xFF);
        const char* p = data.data();
        dbus_message_iter_open_container(&st, DBUS_TYPE_ARRAY, "y", &bytes);
        dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &p, static_cast<int>(data.size()));
        dbus_message_iter_close_container(&st, &bytes);
        dbus_message_iter_close_container(&arr, &st);
    }
    dbus_message_iter_close_container(&it, &arr);
}

// One dbusmenu layout node (ia{sv}av) with its children down to `depth` (-1: all).
void add_layout(DBusMessageIter& it, int id, const TrayMenuItem* item, const std::vector<TrayMenuItem>& children,
                int depth) {
    DBusMessageIter st, props, kids;
    // Writes the id, then the property dictionary, then one variant per child, each child
    // recursing with its own id.
    dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &st);
    const dbus_int32_t i = id;
    dbus_message_iter_append_basic(&st, DBUS_TYPE_INT32, &i);
    dbus_message_iter_open_container(&st, DBUS_TYPE_ARRAY, "{sv}", &props);
    if (item != nullptr) {
        // An empty label marks a separator. Such an item gets no label, enabled or toggle entries.
        if (item->label.empty()) {
            add_entry(props, "type", [](DBusMessageIter& e) { add_variant_string(e, "separator"); });
        } else {
            add_entry(props, "label", [&](DBusMessageIter& e) { add_variant_string(e, item->label); });
            add_entry(props, "enabled",
                      [&](DBusMessageIter& e) { add_variant<dbus_bool_t>(e, DBUS_TYPE_BOOLEAN, "b", item->enabled); });
            // Unchecked items get no toggle-type, so only checked items carry a checkmark, with
            // state 1.
            if (item->checked) {
                add_entry(props, "toggle-type", [](DBusMessageIter& e) { add_variant_string(e, "checkmark"); });
                add_entry(props, "toggle-state",
                          [](DBusMessageIter& e) { add_variant<dbus_int32_t>(e, DBUS_TYPE_INT32, "i", 1); });
            }
        }
    }
    // Also written for the root (item null), so the top level is marked as holding a submenu
    // whenever the menu has items.
    if (!children.empty())
        add_entry(props, "children-display", [](DBusMessageIter& e) { add_variant_string(e, "submenu"); });
    dbus_message_iter_close_container(&st, &props);
    dbus_message_iter_open_container(&st, DBUS_TYPE_ARRAY, "v", &kids);
    // depth 0 sends the node without children, -1 sends the whole tree, and n sends n levels. With
    // depth 1, the root's children are listed, each with an empty child list.
    if (depth != 0) {
        for (const TrayMenuItem& c : children) {
            DBusMessageIter v;
            dbus_message_iter_open_container(&kids, DBUS_TYPE_VARIANT, "(ia{sv}av)", &v);
            add_layout(v, c.id, &c, c.children, depth < 0 ? -1 : depth - 1);
            dbus_message_iter_close_container(&kids, &v);
        }
    }
    dbus_message_iter_close_container(&st, &kids);
    dbus_message_iter_close_container(&it, &st);
}

// Depth-first search whose result points into the tree, so it is valid only until show() replaces
// icon_. A match deeper than 256 levels counts as not found.
const TrayMenuItem* find_item(const std::vector<TrayMenuItem>& items, int id, int depth = 0) {
    if (depth > 256) return nullptr;
    for (const TrayMenuItem& i : items) {
        if (i.id == id) return &i;
        if (const TrayMenuItem* f = find_item(i.children, id, depth + 1)) return f;
    }
    return nullptr;
}

// Returned to Introspect on both object paths. It lists both interfaces whichever path was asked.
constexpr const char* kIntrospection =
    "<node>"
    "<interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/><property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/><property name='Status' type='s' access='read'/>"
    "<property name='IconName' type='s' access='read'/><property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/><property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='Activate'><arg type='i'/><arg type='i'/></method>"
    "<method name='SecondaryActivate'><arg type='i'/><arg type='i'/></method>"
    "<method name='ContextMenu'><arg type='i'/><arg type='i'/></method>"
    "<method name='Scroll'><arg type='i'/><arg type='s'/></method>"
    "<signal name='NewIcon'/><signal name='NewToolTip'/><signal name='NewTitle'/>"
    "</interface>"
    "<interface name='com.canonical.dbusmenu'>"
    "<method name='GetLayout'><arg type='i' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='u' direction='out'/><arg type='(ia{sv}av)' direction='out'/></method>"
    "<method name='Event'><arg type='i'/><arg type='s'/><arg type='v'/><arg type='u'/></method>"
    "<method name='AboutToShow'><arg type='i' direction='in'/><arg type='b' direction='out'/></method>"
    "<signal name='LayoutUpdated'><arg type='u'/><arg type='i'/></signal>"
    "</interface>"
    "</node>";

// One private session-bus connection serves both the item and the menu object. show() connects on
// first use, poll() pumps the connection and hands out queued events, and hide() drops the
// connection so the next show() starts over.
class DbusTray final : public Tray {
public:
    ~DbusTray() override { hide(); }

    bool show(const TrayIcon& icon, std::string& reason) override {
        // The first show after construction or after hide() connects. A failed connect leaves c_
        // null, so the next show tries again.
        if (c_ == nullptr && !connect(reason)) return false;
        icon_ = icon;
        // Each show gets a new revision. GetLayout returns it and LayoutUpdated carries it, so
        // hosts can tell the menu changed.
        ++revision_;
        // Registration happens once per connection. Later shows only announce their changes
        // through signals.
        if (!registered_) {
            registered_ = true;
            DBusError err;
            dbus_error_init(&err);
            // If no watcher is there now, the NameOwnerChanged match set up in connect() registers
            // the item once one appears.
            watched_ = dbus_bus_name_has_owner(c_, kWatcherName, &err) != 0;
            dbus_error_free(&err);
            if (watched_) register_with_watcher();
        } else {
            for (const char* name : {"NewIcon", "NewToolTip", "NewTitle"}) signal(kItemPath, kItemInterface, name);
            DBusMessage* m = dbus_message_new_signal(kMenuPath, kMenuInterface, "LayoutUpdated");
            if (m != nullptr) {
                const dbus_uint32_t rev = revision_;
                const dbus_int32_t parent = 0;
                // Parent 0 tells hosts that the whole tree below the root changed.
                dbus_message_append_args(m, DBUS_TYPE_UINT32, &rev, DBUS_TYPE_INT32, &parent, DBUS_TYPE_INVALID);
                dbus_connection_send(c_, m, nullptr);
                dbus_message_unref(m);
            }
        }
        // Sends the registration or the signals now instead of at the next poll.
        dbus_connection_flush(c_);
        return true;
    }

    // The item goes away with its connection: hosts see its name leave the bus.
    void hide() override {
        if (c_ == nullptr) return;
        // A private connection must be closed before its last unref. c_ null then marks the tray
        // as disconnected for show() and poll().
        dbus_connection_close(c_);
        dbus_connection_unref(c_);
        c_ = nullptr;
        registered_ = false;
        watched_ = false;
        // Events queued but not yet polled are dropped. icon_ and revision_ are kept, so revisions
        // keep rising across reconnects.
        events_.clear();
    }

    bool poll(TrayEvent& out) override {
        if (c_ != nullptr) {
            // Timeout 0 reads whatever has arrived without blocking the frame.
            dbus_connection_read_write(c_, 0);
            // Each dispatch runs on_bus_signal and on_message, which answer calls and may queue
            // events.
            while (dbus_connection_dispatch(c_) == DBUS_DISPATCH_DATA_REMAINS) {
            }
            dbus_connection_read_write(c_, 0);  // the answers and registrations just made go out now
            // A lost bus drops the connection here, and the next show() reconnects.
            if (!dbus_connection_get_is_connected(c_)) hide();
        }
        // Bus handling runs on every call, but at most one event is returned per call, so callers
        // loop until false.
        if (events_.empty()) return false;
        out = events_.front();
        events_.pop_front();
        return true;
    }

    bool watched() const override { return watched_; }

private:
    bool connect(std::string& reason) {
        if (!open_dbus(reason)) return false;
        DBusError err;
        dbus_error_init(&err);
        // A private connection of its own, so closing it in hide() touches no other user of the
        // session bus in the process.
        c_ = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
        if (c_ == nullptr) {
            reason = std::string("no session bus (") + (err.message != nullptr ? err.message : "?") + ")";
            dbus_error_free(&err);
            return false;
        }
        // Without this, libdbus would end the process when the session bus goes away.
        dbus_connection_set_exit_on_disconnect(c_, FALSE);
        // One handler table serves both paths, with this as user data. The static table outlives
        // any connection.
        static const DBusObjectPathVTable table{nullptr, &DbusTray::on_message, nullptr, nullptr, nullptr, nullptr};
        dbus_connection_register_object_path(c_, kItemPath, &table, this);
        dbus_connection_register_object_path(c_, kMenuPath, &table, this);
        // Added before show() asks whether a watcher is there, so that none that appears
        // in between is missed.
        dbus_connection_add_filter(c_, &DbusTray::on_bus_signal, this, nullptr);
        dbus_bus_add_match(c_, kWatcherOwnerRule, nullptr);
        // The item's own name, as the StatusNotifierItem convention spells it.
        name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
        // With DO_NOT_QUEUE, a taken name fails at once. The result is not checked, and
        // registration still sends name_.
        dbus_bus_request_name(c_, name_.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &err);
        dbus_error_free(&err);
        return true;
    }

    // Tells the watcher about the item without waiting for its answer (the engine does
    // not stop for the desktop).
    void register_with_watcher() {
        DBusMessage* m = dbus_message_new_method_call(kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem");
        if (m == nullptr) return;
        const char* n = name_.c_str();
        dbus_message_append_args(m, DBUS_TYPE_STRING, &n, DBUS_TYPE_INVALID);
        // No reply is expected, so nothing waits, and a refused registration goes unnoticed.
        dbus_message_set_no_reply(m, TRUE);
        dbus_connection_send(c_, m, nullptr);
        dbus_message_unref(m);
    }

    // Sends a signal without arguments. A failed allocation sends nothing.
    void signal(const char* path, const char* iface, const char* name) {
        if (DBusMessage* m = dbus_message_new_signal(path, iface, name)) {
            dbus_connection_send(c_, m, nullptr);
            dbus_message_unref(m);
        }
    }

    // The watcher's name changed hands: a new owner gets the item (again); without an
    // owner no host shows it.
    static DBusHandlerResult on_bus_signal(DBusConnection*, DBusMessage* m, void* context) {
        auto* self = static_cast<DbusTray*>(context);
        // The filter sees every message on the connection, so anything else returns
        // NOT_YET_HANDLED and still reaches the object-path handlers.
        if (!dbus_message_is_signal(m, kBusName, "NameOwnerChanged")) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        const char* sender = dbus_message_get_sender(m);
        // Only the bus itself is believed about owner changes.
        if (sender == nullptr || std::string_view(sender) != kBusName) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        const char* name = nullptr;
        const char* old_owner = nullptr;
        const char* new_owner = nullptr;
        if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner, DBUS_TYPE_STRING,
                                   &new_owner, DBUS_TYPE_INVALID) ||
            std::string_view(name) != kWatcherName)
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        // An empty new owner means the watcher's name was released. A panel that quits sends an
        // old owner and an empty new one, and watched_ stays false until it returns.
        self->watched_ = new_owner[0] != '\0';
        // Re-registers only when show() has already offered the item; before that, the first
        // show() registers on its own.
        if (self->watched_ && self->registered_) self->register_with_watcher();
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    static DBusHandlerResult on_message(DBusConnection*, DBusMessage* m, void* self) {
        return static_cast<DbusTray*>(self)->handle(m) ? DBUS_HANDLER_RESULT_HANDLED
                                                       : DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    void item_property(DBusMessageIter& it, std::string_view name) {
        // Writes the named property as one variant. A name not listed here appends nothing.
        if (name == "Category") add_variant_string(it, "ApplicationStatus");
        else if (name == "Id") add_variant_string(it, "kavrin");
        else if (name == "Title") add_variant_string(it, icon_.tooltip.empty() ? "Kavrin" : icon_.tooltip);
        else if (name == "Status") add_variant_string(it, "Active");
        else if (name == "IconName") add_variant_string(it, icon_.argb.empty() ? kFallbackIconName : "");
        else if (name == "ItemIsMenu") add_variant<dbus_bool_t>(it, DBUS_TYPE_BOOLEAN, "b", FALSE);
        else if (name == "Menu") add_variant(it, DBUS_TYPE_OBJECT_PATH, "o", kMenuPath);
        else if (name == "IconPixmap") {
            DBusMessageIter v;
            dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "a(iiay)", &v);
            add_pixmaps(v, icon_);
            dbus_message_iter_close_container(&it, &v);
        } else if (name == "ToolTip") {
            DBusMessageIter v, st;
            dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "(sa(iiay)ss)", &v);
            dbus_message_iter_open_container(&v, DBUS_TYPE_STRUCT, nullptr, &st);
            add_string(st, "");
            // The tooltip's own picture list is always empty; only its title text is filled.
            add_pixmaps(st, TrayIcon{});
            add_string(st, icon_.tooltip);
            add_string(st, "");
            dbus_message_iter_close_container(&v, &st);
            dbus_message_iter_close_container(&it, &v);
        }
    }
    // GetAll walks this list and Get accepts only names in it. A property that item_property
    // handles but this list omits is unknown to hosts.
    static constexpr const char* kItemProperties[] = {"Category", "Id",       "Title",      "Status", "IconName",
                                                      "IconPixmap", "ToolTip", "ItemIsMenu", "Menu"};

    void menu_property(DBusMessageIter& it, std::string_view name) {
        if (name == "Version") add_variant<dbus_uint32_t>(it, DBUS_TYPE_UINT32, "u", kMenuVersion);
        else if (name == "TextDirection") add_variant_string(it, "ltr");
        else if (name == "Status") add_variant_string(it, "normal");
    }
    // Plays the role of kItemProperties for the menu object.
    static constexpr const char* kMenuProperties[] = {"Version", "TextDirection", "Status"};

    // Fills reply for Get and GetAll. item picks the property set by the called path; the
    // requested interface name is read but not compared.
    bool properties(DBusMessage* m, DBusMessage* reply, bool item) {
        DBusMessageIter out;
        dbus_message_iter_init_append(reply, &out);
        const char* iface = nullptr;
        const char* name = nullptr;
        DBusError err;
        dbus_error_init(&err);
        if (dbus_message_is_method_call(m, kProperties, "GetAll")) {
            dbus_message_get_args(m, &err, DBUS_TYPE_STRING, &iface, DBUS_TYPE_INVALID);
            dbus_error_free(&err);
            DBusMessageIter dict;
            dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "{sv}", &dict);
            if (item)
                for (const char* n : kItemProperties) add_entry(dict, n, [&](DBusMessageIter& e) { item_property(e, n); });
            else
                for (const char* n : kMenuProperties) add_entry(dict, n, [&](DBusMessageIter& e) { menu_property(e, n); });
            dbus_message_iter_close_container(&out, &dict);
            return true;
        }
        // Get needs both the interface and the property name. A call without them, or with an
        // unknown name, returns false, and handle() replies with UnknownProperty.
        if (!dbus_message_get_args(m, &err, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
            dbus_error_free(&err);
            return false;
        }
        const std::span<const char* const> known = item ? std::span<const char* const>(kItemProperties)
                                                        : std::span<const char* const>(kMenuProperties);
        bool found = false;
        for (const char* n : known) found = found || std::string_view(n) == name;
        if (!found) return false;
        if (item) item_property(out, name);
        else menu_property(out, name);
        return true;
    }

    bool handle(DBusMessage* m) {
        // Signals and replies are declined so that libdbus passes them on.
        if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL) return false;
        const char* path = dbus_message_get_path(m);
        // Only two paths are registered, so any call not on the item path is taken as a menu call.
        const bool item = path != nullptr && std::string_view(path) == kItemPath;
        DBusMessage* reply = nullptr;
        DBusError err;
        dbus_error_init(&err);
        dbus_int32_t x = 0, y = 0;
        if (dbus_message_is_method_call(m, kIntrospectable, "Introspect")) {
            reply = dbus_message_new_method_return(m);
            const char* xml = kIntrospection;
            dbus_message_append_args(reply, DBUS_TYPE_STRING, &xml, DBUS_TYPE_INVALID);
        } else if (dbus_message_has_interface(m, kProperties)) {
            reply = dbus_message_new_method_return(m);
            if (!properties(m, reply, item)) {
                dbus_message_unref(reply);
                reply = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
            }
        } else if (item && (dbus_message_is_method_call(m, kItemInterface, "Activate") ||
                            dbus_message_is_method_call(m, kItemInterface, "SecondaryActivate") ||
                            dbus_message_is_method_call(m, kItemInterface, "ContextMenu"))) {
            // Coordinates stay 0 when the host sends none. The error is freed once at the end.
            dbus_message_get_args(m, &err, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_INVALID);
            const bool activate = dbus_message_is_method_call(m, kItemInterface, "Activate");
            // SecondaryActivate and ContextMenu both become ContextMenu events. Only Activate
            // raises the window in tray_step.
            events_.push_back({activate ? TrayEventKind::Activate : TrayEventKind::ContextMenu, 0, x, y});
            reply = dbus_message_new_method_return(m);
        } else if (item && dbus_message_is_method_call(m, kItemInterface, "Scroll")) {
            // Scrolling is acknowledged and ignored.
            reply = dbus_message_new_method_return(m);
        } else if (!item && dbus_message_is_method_call(m, kMenuInterface, "GetLayout")) {
            dbus_int32_t parent = 0, depth = -1;
            DBusMessageIter in;
            // Read with an iterator so only parent and depth are taken. The property-name list is
            // ignored, and missing values keep parent 0 and depth -1 (the whole tree).
            if (dbus_message_iter_init(m, &in) && dbus_message_iter_get_arg_type(&in) == DBUS_TYPE_INT32) {
                dbus_message_iter_get_basic(&in, &parent);
                if (dbus_message_iter_next(&in) && dbus_message_iter_get_arg_type(&in) == DBUS_TYPE_INT32)
                    dbus_message_iter_get_basic(&in, &depth);
            }
            // Parent 0 is the root, which has no TrayMenuItem. Item ids start at 1, so none
            // collides with it.
            const TrayMenuItem* from = parent == 0 ? nullptr : find_item(icon_.menu, parent);
            if (parent != 0 && from == nullptr) {
                reply = dbus_message_new_error(m, DBUS_ERROR_INVALID_ARGS, "no such menu item");
            } else {
                reply = dbus_message_new_method_return(m);
                DBusMessageIter out;
                dbus_message_iter_init_append(reply, &out);
                const dbus_uint32_t rev = revision_;
                dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &rev);
                // The root is written with id 0 and icon_.menu as its children. A submenu request
                // writes that item and its own children.
                add_layout(out, parent, from, from != nullptr ? from->children : icon_.menu, depth);
            }
        } else if (!item && dbus_message_is_method_call(m, kMenuInterface, "Event")) {
            dbus_int32_t id = 0;
            const char* kind = nullptr;
            DBusMessageIter in;
            if (dbus_message_iter_init(m, &in) && dbus_message_iter_get_arg_type(&in) == DBUS_TYPE_INT32) {
                dbus_message_iter_get_basic(&in, &id);
                if (dbus_message_iter_next(&in) && dbus_message_iter_get_arg_type(&in) == DBUS_TYPE_STRING)
                    dbus_message_iter_get_basic(&in, &kind);
            }
            const TrayMenuItem* chosen = find_item(icon_.menu, id);
            // Only a click on an enabled, labelled item without children queues a command. Hovers,
            // opens and clicks on submenus or separators are answered but ignored.
            if (kind != nullptr && std::string_view(kind) == "clicked" && chosen != nullptr && chosen->enabled &&
                !chosen->label.empty() && chosen->children.empty())
                events_.push_back({TrayEventKind::MenuItem, id, 0, 0});
            reply = dbus_message_new_method_return(m);
        } else if (!item && dbus_message_is_method_call(m, kMenuInterface, "AboutToShow")) {
            reply = dbus_message_new_method_return(m);
            // false: the layout need not be fetched again before the menu opens.
            const dbus_bool_t no = FALSE;
            dbus_message_append_args(reply, DBUS_TYPE_BOOLEAN, &no, DBUS_TYPE_INVALID);
        } else {
            dbus_error_free(&err);
            return false;
        }
        dbus_error_free(&err);
        // A reply that could not be allocated is skipped, but the call still counts as handled.
        if (reply != nullptr) {
            dbus_connection_send(c_, reply, nullptr);
            dbus_message_unref(reply);
        }
        return true;
    }

    // Null while disconnected; owned here and released by hide().
    DBusConnection* c_ = nullptr;
    // The bus name requested in connect() and sent to the watcher.
    std::string name_;
    // The last shown icon and menu, read by every property and layout request.
    TrayIcon icon_;
    // Raised by each show() and reported with the layout.
    dbus_uint32_t revision_ = 0;
    // True once show() has offered the item on the current connection, whether or not a watcher
    // was there.
    bool registered_ = false;
    // Whether the watcher's name has an owner, as last seen by show() or on_bus_signal.
    bool watched_ = false;
    // Filled by handle() during poll() and handed out one at a time by poll().
    std::deque<TrayEvent> events_;
};

}  // namespace

// Nothing touches the bus until the first show().
std::unique_ptr<Tray> make_dbus_tray() { return std::make_unique<DbusTray>(); }

}  // namespace kv::platform
