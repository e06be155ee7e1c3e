#pragma once
// The Edit button of the error dialog: opening a script source at the faulty
// line in the author's text editor. Editors are always started from an argv
// list, never through a shell, so nothing in a script path or an environment
// value can change what the command does.
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The parameter format for an editor program, chosen by its file name
// (case-insensitive, a trailing ".exe" ignored): %s the file, %d the line,
// %c a double quote (dropped: argv entries need no quoting).
std::string_view editor_format(std::string_view program);

// The full argv that opens `script_path` at `line`: the editor (program plus its
// own arguments) followed by the filled tokens of its parameter format. The format
// is split on spaces before it is filled, so the path is always whole inside one entry.
std::vector<std::string> editor_argv(const std::vector<std::string>& editor, std::string_view script_path, int line);
// The same for an editor given as text, as in $VISUAL ("code --wait"): split on
// whitespace only, no quoting rules.
std::vector<std::string> editor_command(std::string_view editor, std::string_view script_path, int line);

// The arguments of a desktop entry's Exec= value (its quoting and escapes applied),
// with the field codes (%f, %F, %u, %U, ...) dropped.
std::vector<std::string> desktop_exec_argv(std::string_view exec);

// The editor for a native file path: $VISUAL, else $EDITOR, else the desktop's
// default application for the file's type (xdg-mime). Empty when there is none.
std::vector<std::string> find_editor(std::string_view native_path);

// The program associated with a native file: the first entry of find_editor, the same
// choice the error dialog's Edit makes. Empty when there is none.
std::string associated_program(std::string_view native_path);

// The native path of a script source named by the engine (Shift-JIS, '\' separators),
// relative to the title folder. Always absolute.
std::string script_source_path(std::string_view error_file);

// Opens the script source `error_file` at `line` in the editor; no wait.
// False when no editor is found or it could not be started.
bool open_script_in_editor(std::string_view error_file, int line);

}  // namespace kv
