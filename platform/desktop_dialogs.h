#pragma once
// Save-file and folder dialogs on a Linux desktop: the desktop portal
// (org.freedesktop.portal.FileChooser on the session bus) when it is there, else
// zenity or kdialog started from an argument list (never a shell), else nothing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kv::platform {

// The dialog through the portal: the chosen path, empty when the user cancelled;
// nullopt when no portal answers on the session bus.
std::optional<std::string> portal_choose_path(const PathRequest& request);

// The argument lists of the two dialog programs. Texts from scripts are arguments of
// their own (or the value part of one "--option=" argument), never parsed by a shell.
std::vector<std::string> zenity_arguments(const PathRequest& request);
std::vector<std::string> kdialog_arguments(const PathRequest& request);

// The local path of a "file://" URI (percent escapes decoded); empty for another scheme
// or a bad escape.
std::string path_of_file_uri(std::string_view uri);

// The full path of a program found in PATH, empty when there is none.
std::string find_program(std::string_view name);

// Portal, then zenity, then kdialog; when none is there a message says so and the
// result is empty.
std::string choose_path_on_desktop(const PathRequest& request, Programs& programs, Dialogs& dialogs);

}  // namespace kv::platform
