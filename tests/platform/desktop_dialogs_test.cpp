// Save-file and folder dialogs on the desktop: the argument lists of zenity and
// kdialog, the URIs the portal answers with, a fake portal on a private session bus,
// and the way down to "no dialog".
#include "platform/desktop_dialogs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "../platform/private_bus.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;
using kv::testing::PrivateBus;

// Text a script could give: shell syntax that must stay plain text.
const std::string kHostile = "a b; touch pwned $(touch pwned2) `id` 'q\"";

// Zenity gets each option and its value joined in one argument, while kdialog gets the title as
// its own argument and the start name behind "./". Either way every script text is one whole
// argument and is never read by a shell.
TEST(DesktopDialogs, ScriptTextStaysInsideArgumentsOfItsOwn) {
    PathRequest r;
    r.title = kHostile;
    r.initial = "-" + kHostile;
    r.filterName = "PNG File(*.png)";
    r.filterPattern = "*.png";
    const std::vector<std::string> z = zenity_arguments(r);
    // The filter reaches zenity as "name | pattern" in a single --file-filter argument. The title
    // and the start name only ever follow an "=", so neither can be taken for an option even when
    // it begins with "-".
    EXPECT_EQ(z, (std::vector<std::string>{"zenity", "--file-selection", "--title=" + kHostile, "--save",
                                           "--confirm-overwrite", "--filename=-" + kHostile,
                                           "--file-filter=PNG File(*.png) | *.png"}));
    const std::vector<std::string> k = kdialog_arguments(r);
    // A name that starts with "-" cannot pass for an option.
    EXPECT_EQ(k, (std::vector<std::string>{"kdialog", "--title", kHostile, "--getsavefilename", "./-" + kHostile,
                                           "PNG File(*.png) (*.png)"}));
    // With a folder request, zenity's list ends in --directory. Kdialog's mode sits at index 3,
    // after "kdialog", "--title" and the title.
    r.kind = PathKind::Folder;
    EXPECT_EQ(zenity_arguments(r).back(), "--directory");
    EXPECT_EQ(kdialog_arguments(r)[3], "--getexistingdirectory");
}

// Each case pairs a URI with the path it must become, and "" means it is refused. Percent escapes
// are decoded; "localhost" counts as this machine. Another host, another scheme, a bad or cut-off
// escape, an escaped NUL and an empty file URI all give "".
TEST(DesktopDialogs, FileUrisBecomeLocalPaths) {
    const struct {
        const char* uri;
        const char* path;
    } cases[] = {
        {"file:///home/u/a%20b.png", "/home/u/a b.png"},
        {"file://localhost/x/%E3%81%82", "/x/\xE3\x81\x82"},
        {"file://otherhost/x", ""},
        {"http://example.com/x", ""},
        {"file:///bad%zz", ""},
        {"file:///cut%4", ""},
        {"file:///nul%00byte", ""},
        {"file://", ""},
    };
    // The URI is streamed into the failure message so a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(path_of_file_uri(c.uri), c.path) << c.uri;
}

// Counts the message boxes: the "no dialog" notice.
class CountingDialogs final : public Dialogs {
public:
    // Keeps the text of the latest box and counts every call. It answers Ok so the engine never
    // waits on it.
    Answer message_box(std::string_view, std::string_view text, Buttons) override {
        said = std::string(text);
        ++boxes;
        return Answer::Ok;
    }
    // The other kinds of dialog answer at once without counting, so `boxes` counts message boxes
    // only.
    Answer ask(std::string_view, std::string_view, const Question&) override { return Answer::Ok; }
    bool input_text(std::string_view, std::string_view, std::string_view, std::string&) override { return false; }
    bool error_dialog(std::string_view, std::string_view, int, bool, bool) override { return false; }
    int boxes = 0;
    std::string said;
};

// Without a session bus, with PATH set to a folder of the test's own.
class DesktopDialogsFallback : public ::testing::Test {
protected:
    // The folder carries the process id, so test processes running side by side do not share it,
    // and it is wiped first in case an earlier run left it behind. The old values are kept before
    // setenv so TearDown can put them back. The bus address names a socket that is never created,
    // so any connection to a session bus fails, and PATH holds only the test's own empty bin.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kavrin-dialogs-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        keep("PATH", old_path_);
        keep("DBUS_SESSION_BUS_ADDRESS", old_bus_);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
        ::setenv("PATH", (dir_ / "bin").c_str(), 1);
    }
    // The error_code form of remove_all keeps a failure to clean up from throwing out of TearDown.
    void TearDown() override {
        restore("PATH", old_path_);
        restore("DBUS_SESSION_BUS_ADDRESS", old_bus_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A variable that was unset leaves `into` empty, and restore then unsets it again rather than
    // setting it to "".
    static void keep(const char* name, std::optional<std::string>& into) {
        if (const char* v = std::getenv(name)) into = v;
    }
    static void restore(const char* name, const std::optional<std::string>& v) {
        if (v) ::setenv(name, v->c_str(), 1);
        else ::unsetenv(name);
    }
    fs::path dir_;
    std::optional<std::string> old_path_, old_bus_;
};

TEST_F(DesktopDialogsFallback, ZenityGetsAnArgumentListAndItsAnswerIsThePath) {
    const fs::path args = dir_ / "args.txt";
    {
        std::ofstream z(dir_ / "bin" / "zenity");
        z << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << args.string()
          << "'\nprintf '/picked/a b.png\\n'\n";
    }
    // Without the execute bit the script could not be started as a program.
    fs::permissions(dir_ / "bin" / "zenity", fs::perms::owner_all);
    PathRequest r;
    r.title = kHostile;
    std::unique_ptr<Programs> programs = make_posix_programs();
    CountingDialogs dialogs;
    ::setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    EXPECT_EQ(choose_path_on_desktop(r, *programs, dialogs), "/picked/a b.png");
    std::ifstream in(args);
    std::stringstream got;
    got << in.rdbuf();
    // "$@" leaves out the program name, so the list starts at --file-selection. With no start name
    // or filter set, neither --filename nor --file-filter appears.
    EXPECT_EQ(got.str(), "--file-selection\n--title=" + kHostile + "\n--save\n--confirm-overwrite\n");
    // These relative paths are looked up in the working directory. They would exist only if the
    // title's "touch" commands had been run by a shell.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
    EXPECT_EQ(dialogs.boxes, 0);
}

// There is no bus and no dialog program, so the engine returns "" and shows exactly one notice
// whose text names the problem.
TEST_F(DesktopDialogsFallback, WithoutAnyDialogAMessageSaysSoAndNothingIsChosen) {
    PathRequest r;
    r.kind = PathKind::Folder;
    std::unique_ptr<Programs> programs = make_posix_programs();
    CountingDialogs dialogs;
    EXPECT_EQ(choose_path_on_desktop(r, *programs, dialogs), "");
    EXPECT_EQ(dialogs.boxes, 1);
    EXPECT_NE(dialogs.said.find("No file dialog is available"), std::string::npos) << dialogs.said;
}

// ---- the desktop portal ------------------------------------------------------------

// org.freedesktop.portal.Desktop's FileChooser for one request, served from a thread
// of its own: it keeps what the call carried and answers through the request's
// Response signal, the way xdg-desktop-portal does.
struct FakePortal {
    // Choose answers with `uri`, Cancel answers with code 1 and no results, ForgedFirst sends a
    // forged answer from `other` ahead of the real one, and Vanish drops off the bus without
    // answering.
    enum class Reply { Choose, Cancel, ForgedFirst, Vanish };
    Reply reply = Reply::Choose;
    std::string uri;
    // What the call carried.
    std::string method, title, currentName, filterPattern;
    bool directory = false;

    static constexpr const char* kName = "org.freedesktop.portal.Desktop";

    // Gives "" when the current argument is not a string, so a missing or mistyped value reads as
    // empty.
    static std::string text_of(DBusMessageIter& it) {
        const char* s = nullptr;
        if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&it, &s);
        return s != nullptr ? s : "";
    }

    // The options a{sv}: the handle token, and what the test looks at.
    std::string read_options(DBusMessageIter& options) {
        std::string token;
        DBusMessageIter dict, entry, value;
        dbus_message_iter_recurse(&options, &dict);
        for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
            dbus_message_iter_recurse(&dict, &entry);
            const std::string key = text_of(entry);
            dbus_message_iter_next(&entry);
            dbus_message_iter_recurse(&entry, &value);
            if (key == "handle_token") token = text_of(value);
            if (key == "current_name") currentName = text_of(value);
            if (key == "directory") {
                dbus_bool_t b = FALSE;
                dbus_message_iter_get_basic(&value, &b);
                directory = b != 0;
            }
            // The walk goes into the array, then the first filter struct, skips its name, goes
            // into its pattern array, takes the first (us) struct and skips the number to reach
            // the pattern string.
            if (key == "filters") {  // a(sa(us)): the first pattern of the first filter
                DBusMessageIter filters, filter, patterns, one;
                dbus_message_iter_recurse(&value, &filters);
                dbus_message_iter_recurse(&filters, &filter);
                dbus_message_iter_next(&filter);
                dbus_message_iter_recurse(&filter, &patterns);
                dbus_message_iter_recurse(&patterns, &one);
                dbus_message_iter_next(&one);
                filterPattern = text_of(one);
            }
        }
        return token;
    }

    // Sends the request's Response signal on the handle path, addressed to the caller. It carries
    // the code (0 chosen, 1 cancelled) and an a{sv} of results, which holds "uris" as a
    // one-element string array only when `uri` is not empty.
    static void respond(DBusConnection* from, const std::string& to, const std::string& handle, dbus_uint32_t code,
                        const std::string& uri) {
        DBusMessage* m = dbus_message_new_signal(handle.c_str(), "org.freedesktop.portal.Request", "Response");
        dbus_message_set_destination(m, to.c_str());
        DBusMessageIter it, results, entry, variant, uris;
        dbus_message_iter_init_append(m, &it);
        dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &code);
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &results);
        if (!uri.empty()) {
            const char* key = "uris";
            const char* u = uri.c_str();
            dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
            dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
            dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
            dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &uris);
            dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &u);
            dbus_message_iter_close_container(&variant, &uris);
            dbus_message_iter_close_container(&entry, &variant);
            dbus_message_iter_close_container(&results, &entry);
        }
        dbus_message_iter_close_container(&it, &results);
        dbus_connection_send(from, m, nullptr);
        dbus_connection_flush(from);
        dbus_message_unref(m);
    }

    // Serves the first FileChooser call on `portal` (then closes it when it vanishes);
    // `other` is a connection of someone else on the bus.
    void serve(DBusConnection*& portal, DBusConnection* other) {
        // Each pass waits at most 2 ms, so with no call the thread gives up after roughly five
        // seconds and the join in choose cannot hang.
        for (int i = 0; i < 2500; ++i) {
            dbus_connection_read_write(portal, 2);
            DBusMessage* m = dbus_connection_pop_message(portal);
            if (m == nullptr) continue;
            // Messages other than FileChooser's OpenFile or SaveFile are dropped and the loop
            // keeps waiting.
            const bool open = dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "OpenFile");
            if (!open && !dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "SaveFile")) {
                dbus_message_unref(m);
                continue;
            }
            method = open ? "OpenFile" : "SaveFile";
            DBusMessageIter it;
            dbus_message_iter_init(m, &it);
            // The arguments are the parent window, the title and the options; the window is
            // skipped.
            dbus_message_iter_next(&it);  // the parent window
            title = text_of(it);
            dbus_message_iter_next(&it);
            const std::string token = read_options(it);
            std::string caller = dbus_message_get_sender(m);
            // Builds the request path the way the portal does: the sender without its ':' and with
            // '.' turned into '_', then the token. For example, sender ":1.42" with token "t7"
            // gives ".../request/1_42/t7".
            std::string handle = "/org/freedesktop/portal/desktop/request/" + caller.substr(1) + "/" + token;
            for (char& c : handle)
                if (c == '.') c = '_';
            DBusMessage* answer = dbus_message_new_method_return(m);
            const char* h = handle.c_str();
            dbus_message_append_args(answer, DBUS_TYPE_OBJECT_PATH, &h, DBUS_TYPE_INVALID);
            // The method return goes out and is flushed before the Response signal, the same order
            // the real portal uses.
            dbus_connection_send(portal, answer, nullptr);
            dbus_connection_flush(portal);
            dbus_message_unref(answer);
            dbus_message_unref(m);
            switch (reply) {
                case Reply::Choose: respond(portal, caller, handle, 0, uri); break;
                case Reply::Cancel: respond(portal, caller, handle, 1, ""); break;
                case Reply::ForgedFirst: {
                    // Someone else answers the request first; a call to the bus after it
                    // makes sure the engine has it before the portal's own answer.
                    respond(other, caller, handle, 0, "file:///forged");
                    DBusError err;
                    dbus_error_init(&err);
                    dbus_bus_name_has_owner(other, kName, &err);
                    dbus_error_free(&err);
                    respond(portal, caller, handle, 0, uri);
                    break;
                }
                // `portal` is taken by reference, so this acts on the fixture's own connection,
                // and the cases loop checks that connection and reconnects it when it is null.
                case Reply::Vanish: PrivateBus::disconnect(portal); break;
            }
            // Only the first matching call is served.
            return;
        }
    }
};

// A private session bus with the fake portal on it, and PATH without dialog programs.
class PortalDialogs : public DesktopDialogsFallback {
protected:
    // Base SetUp runs even when the daemon fails to start, so the skip still leaves TearDown with
    // saved values to restore.
    void SetUp() override {
        // The daemon is found in PATH before PATH loses the dialog programs.
        std::string reason;
        const bool up = bus_.start("portal", reason);
        DesktopDialogsFallback::SetUp();
        if (!up) GTEST_SKIP() << reason;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
        // One connection owns the portal name and the other is a separate bus client whose signals
        // must not count as the portal's.
        portalConnection_ = bus_.connect();
        other_ = bus_.connect();
        ASSERT_NE(portalConnection_, nullptr);
        ASSERT_NE(other_, nullptr);
        ASSERT_TRUE(PrivateBus::own(portalConnection_, FakePortal::kName));
    }
    // The connections are closed before the bus daemon is stopped.
    void TearDown() override {
        PrivateBus::disconnect(portalConnection_);
        PrivateBus::disconnect(other_);
        DesktopDialogsFallback::TearDown();
        bus_.stop();
    }
    // The path the engine gets for `request` while the portal serves it.
    std::string choose(const PathRequest& request, CountingDialogs& dialogs) {
        std::thread serving([&] { portal_.serve(portalConnection_, other_); });
        std::unique_ptr<Programs> programs = make_posix_programs();
        std::string chosen = choose_path_on_desktop(request, *programs, dialogs);
        serving.join();
        return chosen;
    }
    PrivateBus bus_;
    DBusConnection* portalConnection_ = nullptr;
    DBusConnection* other_ = nullptr;
    FakePortal portal_;
};

TEST_F(PortalDialogs, TheChosenPathComesBackAndScriptTextIsOnlyArguments) {
    PathRequest r;
    r.title = kHostile;
    r.initial = kHostile;
    r.filterName = "PNG";
    r.filterPattern = "*.png";
    portal_.uri = "file:///home/u/a%20b/%E3%81%82.png";
    CountingDialogs dialogs;
    // The URI's escapes are decoded into the path, including the multibyte name.
    EXPECT_EQ(choose(r, dialogs), "/home/u/a b/\xE3\x81\x82.png");
    EXPECT_EQ(portal_.method, "SaveFile");
    EXPECT_EQ(portal_.title, kHostile);
    EXPECT_EQ(portal_.currentName, kHostile);
    EXPECT_EQ(portal_.filterPattern, "*.png");
    EXPECT_FALSE(portal_.directory);
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
    EXPECT_EQ(dialogs.boxes, 0);
}

// A folder goes through OpenFile with directory set and with no current_name.
TEST_F(PortalDialogs, AFolderIsAskedForWithOpenFileAsADirectory) {
    PathRequest r;
    r.kind = PathKind::Folder;
    r.title = "Folder";
    portal_.uri = "file:///home/u/saves";
    CountingDialogs dialogs;
    EXPECT_EQ(choose(r, dialogs), "/home/u/saves");
    EXPECT_EQ(portal_.method, "OpenFile");
    EXPECT_TRUE(portal_.directory);
    EXPECT_EQ(portal_.currentName, "");
}

// Nothing chosen: a cancelled dialog, a portal that leaves the bus without answering
// (no endless wait), and an answer from someone else than the portal (ignored: the
// portal's own answer counts).
TEST_F(PortalDialogs, CancelledVanishedAndForgedAnswers) {
    const struct {
        FakePortal::Reply reply;
        const char* expected;
    } cases[] = {
        {FakePortal::Reply::Cancel, ""},
        {FakePortal::Reply::Vanish, ""},
        {FakePortal::Reply::ForgedFirst, "/home/u/real"},
    };
    for (const auto& c : cases) {
        // The Vanish case leaves the portal off the bus, so the case after it reconnects and takes
        // the name back.
        if (portalConnection_ == nullptr) {
            portalConnection_ = bus_.connect();
            ASSERT_TRUE(PrivateBus::own(portalConnection_, FakePortal::kName));
        }
        // A fresh FakePortal clears what the previous case recorded.
        portal_ = FakePortal{};
        portal_.reply = c.reply;
        portal_.uri = "file:///home/u/real";
        PathRequest r;
        CountingDialogs dialogs;
        EXPECT_EQ(choose(r, dialogs), c.expected) << static_cast<int>(c.reply);
        // No case falls through to the "no dialog" notice, even though PATH has no dialog
        // programs.
        EXPECT_EQ(dialogs.boxes, 0);
    }
}

// With no owner of the portal name, the result is nullopt rather than "". This keeps "no portal"
// apart from "nothing chosen".
TEST_F(PortalDialogs, NoPortalOnTheBusIsNoPortal) {
    PrivateBus::disconnect(portalConnection_);
    EXPECT_EQ(portal_choose_path(PathRequest{}), std::nullopt);
}

}  // namespace
}  // namespace kv::platform
