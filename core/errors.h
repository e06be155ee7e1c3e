#pragma once
// The error routine. Every failure is reported once, where it is found, with
// its six-digit code; a report with quit = 1 ends the run. Texts are
// Shift-JIS: the compiled error table's, or the built-in ones that always win.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace kv {

using ErrorCode = std::int32_t;

// One argument of a message. Messages from the error table are data, not code:
// they are formatted by a small formatter that only accepts conversions matching
// the arguments given, so a damaged table cannot read stray memory.
struct MsgArg {
    std::variant<std::int64_t, std::string_view> v;
    MsgArg(int x) : v(static_cast<std::int64_t>(x)) {}
    MsgArg(long x) : v(static_cast<std::int64_t>(x)) {}
    MsgArg(long long x) : v(static_cast<std::int64_t>(x)) {}
    MsgArg(unsigned x) : v(static_cast<std::int64_t>(x)) {}
    MsgArg(unsigned long x) : v(static_cast<std::int64_t>(x)) {}
    MsgArg(const char* s) : v(std::string_view(s)) {}
    MsgArg(std::string_view s) : v(s) {}
    MsgArg(const std::string& s) : v(std::string_view(s)) {}
};

// printf-like formatting of %d %i %u %x %X %s %c %% (with flags, width and precision)
// against typed arguments. A conversion without a matching argument prints nothing.
std::string format_message(std::string_view format, std::initializer_list<MsgArg> args);

// Every report made while a script instruction runs carries the instruction's file
// and line, whichever of these it goes through; the two names only say, where a
// handler reports, that a script position is expected. The dialog shows the text
// under its location header; headless (or without a dialog) one line goes to
// stderr: "error <code>: <file>:<line>: <text>", line feeds written as \n.
void reportError(ErrorCode code, int quit);
void reportErrorf(ErrorCode code, int quit, std::initializer_list<MsgArg> args);
void reportScriptError(ErrorCode code, int quit);
void reportScriptErrorf(ErrorCode code, int quit, std::initializer_list<MsgArg> args);

// The text the error routine uses for a code (built-in, table, or the internal-error text).
std::string error_text(ErrorCode code);

// The compiled error table (up to 256 entries); the script loader fills it.
void set_error_table_entry(int slot, ErrorCode code, std::string_view text);
void clear_error_table();

// Where the running script stands: filled in by the script runtime; valid only while
// a script instruction runs.
struct ScriptPosition {
    bool valid = false;
    std::string file;
    int line = 1;
};
using ScriptPositionFn = ScriptPosition (*)();
void set_script_position_provider(ScriptPositionFn fn);

// Shows the notices of the libraries the engine uses (code 100000) in the error
// dialog under the caption "License Information". Not an error: the exit status stays.
void showLibraryNotices();

// Plain message box for start-up failures and notices. caption/text are Shift-JIS.
void showMessage(std::string_view caption, std::string_view text);
[[gnu::format(printf, 2, 3)]] void showMessagef(std::string_view caption, const char* format, ...);

// Appends one formatted line to a log file in the title folder (Shift-JIS file name).
// The first line of a run is preceded by the run header; with deleteFirst the old
// file is removed first. Past 10 MiB written in a run, every line also brings a warning.
// A log that cannot be opened loses the line. Safe from any thread (engine lock).
[[gnu::format(printf, 3, 4)]] void appendDebugLog(std::string_view fileName, bool deleteFirst, const char* format,
                                                   ...);
// Deletes the title folder's "debuglog.txt".
void deleteDebugLog();
constexpr std::uint64_t kDebugLogBudget = 10u * 1024u * 1024u;

// One line about a slip the run survives (a missing image, say), for the author: with
// the script position when an instruction runs, to stderr in a headless run and to
// the debug log when the debug switch is on; dropped otherwise. text is UTF-8.
void noteProblem(std::string_view text);

// Debug trace: written to stderr when KAVRIN_TRACE is set, else dropped.
[[gnu::format(printf, 2, 3)]] void trace(const char* caption, const char* format, ...);

// What the error routine and the debug log keep during a run.
struct ErrorState {
    bool errorReported = false;  // any error during the run makes the exit status 2
    std::string errorFile;       // where the last report was made
    int errorLine = 1;
    std::string errorText;       // Shift-JIS
    bool errorDialogShown = false;
    std::string errorDialogCaption = "KAVRIN Debug Info.";
    bool debugLogStarted = false;      // the run header has been written
    std::uint64_t debugLogBytes = 0;   // what this run wrote to the log (budget kDebugLogBudget)
};
ErrorState& error_state();

// Engine texts are written in UTF-8 in the sources; this gives their Shift-JIS form.
std::string sj(std::string_view utf8);

}  // namespace kv
