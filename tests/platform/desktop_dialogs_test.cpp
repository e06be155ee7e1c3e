// Save-file and folder dialogs on the desktop: the argument lists of zenity and
// kdialog, the URIs the portal answers with, and the way down to "no dialog".
#include "platform/desktop_dialogs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

// Text a script could give: shell syntax that must stay plain text.
const std::string kHostile = "a b; touch pwned $(touch pwned2) `id` 'q\"";

TEST(DesktopDialogs, ScriptTextStaysInsideArgumentsOfItsOwn) {
    PathRequest r;
    r.title = kHostile;
    r.initial = "-" + kHostile;
    r.filterName = "PNG File(*.png)";
    r.filterPattern = "*.png";
    const std::vector<std::string> z = zenity_arguments(r);
    EXPECT_EQ(z, (std::vector<std::string>{"zenity", "--file-selection", "--title=" + kHostile, "--save",
                                           "--confirm-overwrite", "--filename=-" + kHostile,
                                           "--file-filter=PNG File(*.png) | *.png"}));
    const std::vector<std::string> k = kdialog_arguments(r);
    // A name that starts with "-" cannot pass for an option.
    EXPECT_EQ(k, (std::vector<std::string>{"kdialog", "--title", kHostile, "--getsavefilename", "./-" + kHostile,
                                           "PNG File(*.png) (*.png)"}));
    r.kind = PathKind::Folder;
    EXPECT_EQ(zenity_arguments(r).back(), "--directory");
    EXPECT_EQ(kdialog_arguments(r)[3], "--getexistingdirectory");
}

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
    for (const auto& c : cases) EXPECT_EQ(path_of_file_uri(c.uri), c.path) << c.uri;
}

// Counts the message boxes: the "no dialog" notice.
class CountingDialogs final : public Dialogs {
public:
    Answer message_box(std::string_view, std::string_view text, Buttons) override {
        said = std::string(text);
        ++boxes;
        return Answer::Ok;
    }
    Answer ask(std::string_view, std::string_view, const Question&) override { return Answer::Ok; }
    bool input_text(std::string_view, std::string_view, std::string_view, std::string&) override { return false; }
    bool error_dialog(std::string_view, std::string_view, int, bool, bool) override { return false; }
    int boxes = 0;
    std::string said;
};

// Without a session bus, with PATH set to a folder of the test's own.
class DesktopDialogsFallback : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kavrin-dialogs-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        keep("PATH", old_path_);
        keep("DBUS_SESSION_BUS_ADDRESS", old_bus_);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
        ::setenv("PATH", (dir_ / "bin").c_str(), 1);
    }
    void TearDown() override {
        restore("PATH", old_path_);
        restore("DBUS_SESSION_BUS_ADDRESS", old_bus_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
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
    EXPECT_EQ(got.str(), "--file-selection\n--title=" + kHostile + "\n--save\n--confirm-overwrite\n");
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
    EXPECT_EQ(dialogs.boxes, 0);
}

TEST_F(DesktopDialogsFallback, WithoutAnyDialogAMessageSaysSoAndNothingIsChosen) {
    PathRequest r;
    r.kind = PathKind::Folder;
    std::unique_ptr<Programs> programs = make_posix_programs();
    CountingDialogs dialogs;
    EXPECT_EQ(choose_path_on_desktop(r, *programs, dialogs), "");
    EXPECT_EQ(dialogs.boxes, 1);
    EXPECT_NE(dialogs.said.find("No file dialog is available"), std::string::npos) << dialogs.said;
}

}  // namespace
}  // namespace kv::platform
