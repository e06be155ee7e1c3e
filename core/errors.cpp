/*
 * Turns error codes into Shift-JIS texts and shows them. error_text searches the non-fallback
 * built-ins, then the compiled table, then the fallback built-ins, and format_message fills
 * conversions from typed arguments. Every report path ends in report(), which stores file, line
 * and text in error_state(), asks for the quit when told to, and calls show_error_dialog, which
 * acts once per run. g_terminal_line is what stderr or a headless dialog gets.
 */
#include "core/errors.h"

#include <array>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "base/sjis.h"
#include "base/text.h"
#include "core/editor.h"
#include "core/engine_state.h"
#include "core/title_config.h"

namespace kv {

namespace {

// Without fallback this text beats the compiled table; with fallback it is used only when the
// table lacks the code.
struct BuiltIn {
    ErrorCode code;
    const char* utf8;
    bool fallback = false;  // the title's error table, when it has the code, goes first
};

// Codes whose texts must work before (and regardless of) the compiled error table.
constexpr BuiltIn kBuiltIns[] = {
    {100000,
     "Kavrin uses the following libraries.\n"
     "\n"
     "zlib: Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler. zlib License.\n"
     "libpng: Copyright (c) 1995-2022 The PNG Reference Library Authors. "
     "PNG Reference Library License version 2.\n"
     "libjpeg-turbo: This software is based in part on the work of the Independent JPEG Group. "
     "Copyright (C) 1991-2020 Thomas G. Lane, Guido Vollbeding; Copyright (C) 2009-2020 D. R. Commander. "
     "IJG License and Modified (3-clause) BSD License.\n"
     "libwebp: Copyright (c) 2010, Google Inc. All rights reserved. BSD 3-Clause License.\n"
     "snappy: Copyright 2011, Google Inc. All rights reserved. BSD 3-Clause License.\n"
     "libogg: Copyright (c) 2002, Xiph.org Foundation. BSD 3-Clause License.\n"
     "libvorbis: Copyright (c) 2002-2020 Xiph.org Foundation. BSD 3-Clause License.\n"
     "libtheora: Copyright (C) 2002-2009 Xiph.org Foundation. BSD 3-Clause License.\n"
     "Ogg, Vorbis and Theora are trademarks of the Xiph.Org Foundation.\n"
     "FreeType: Portions of this software are copyright (C) 2022 The FreeType Project (www.freetype.org). "
     "All rights reserved. FreeType License.\n"
     "fontconfig: Copyright (C) 2000-2007 Keith Packard, 2005 Patrick Lam, 2009 Roozbeh Pournader, "
     "2008-2009 Red Hat, Inc., 2008 Danilo Segan, 2012 Google, Inc. MIT-style License.\n"
     "libsamplerate: Copyright (c) 2012-2016, Erik de Castro Lopo. BSD 2-Clause License.\n"
     "libsndfile: Copyright (C) 1999-2016 Erik de Castro Lopo. GNU Lesser General Public License 2.1.\n"
     "FFmpeg (libavformat, libavcodec, libswscale, libswresample): Copyright (c) 2000-2023 the FFmpeg "
     "developers. GNU Lesser General Public License 2.1 or later.\n"
     "libdbus: Copyright (C) 2002-2008 Red Hat, Inc. and others. Academic Free License 2.1.\n"
     "SDL2 (Simple DirectMedia Layer): Copyright (C) 1997-2023 Sam Lantinga. zlib License."},
    {100010, "メモリ不足です。"},
    {104010, "[%s]ファイルを\n読み込めませんでした。"},
    {104030, "メモリ不足のため[%s]ファイルを\n読み込めませんでした。"},
    {104060, "[%s]ファイルが\n存在しません。"},
    {104100, "パックファイル中に破損ファイルが見つかりました。\n\nPacFile = %s\nFile = %s"},
    {104110, "フォルダの数が多すぎます。"},
    {104111, "フォルダの階層が深すぎます。"},
    {104120, "パックファイル仕様が現在の仕様と一致しません。\n\n[%s]"},
    {104130, "パックファイルを同時に扱えるのは %d 個までです。"},
    {104140, "パックファイル内に含まれるファイルが、合計 %d 個を超えました。"},
    {104150, "パックファイル内のファイル\n[%s]が\n重複しています。"},
    {105090,
     "スクリプトが 1 フレームの制限時間 (%d ミリ秒) を超えて、ウェイトなしで実行され続けました。\n"
     "ウェイトのないループがないか確認してください。",
     true},
    {106010, "メモリ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {900040, "[内部エラー]\n\nバッファ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {901000, "[%s]\nウィンドウタイトルが長すぎます。（%d バイト、128 バイトまで）"},
    {901020, "[%s]\n設定値が範囲外です。\n\n%s"},
    {901040, "[内部エラー]\n\nパックファイル[%s]が\nオープンできませんでした。"},
};

constexpr const char* kInternalError =
    "[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。";
constexpr const char* kLocationHeader = "[対象ファイル]\n%s\n\n[場所]\n%d 行目\n\n[内容]\n\n";

// Parallel arrays indexed by slot; count is one past the highest slot written, so slots skipped
// below it keep code 0 and an empty text.
struct ErrorTable {
    std::array<ErrorCode, 256> codes{};
    std::array<std::string, 256> texts{};
    int count = 0;
};

ErrorTable& table() {
    static ErrorTable t;
    return t;
}

ScriptPositionFn g_position = nullptr;

// Cuts a Shift-JIS text to at most n bytes without splitting a double-byte character.
void truncate_sjis(std::string& s, std::size_t n) {
    if (s.size() <= n) return;
    // When the byte at n continues a double-byte character, the cut moves one byte earlier: with n
    // = 1023 and a character at bytes 1022-1023, 1022 bytes are kept.
    if (n > 0 && sjis::is_trail_at(s, n)) --n;
    s.resize(n);
}

// The error's own text with the place it was found, as terminals and editors
// show it ("main.kvs:4: text", line feeds written as \n), UTF-8. Kept for the
// line written when there is no dialog to show.
std::string g_terminal_line;

// Carriage returns are dropped and line feeds become backslash plus n, so a CR LF pair between a
// and b gives a\nb on one line.
std::string escape_line_feeds(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c != '\r') out += c;
    }
    return out;
}

// The error dialog, once per run. Edit opens the script in the editor and the dialog
// comes back, until Quit. Headless, or without a dialog, one line goes to stderr:
// "error <code>: <file>:<line>: <text>".
void show_error_dialog(ErrorCode code) {
    ErrorState& err = error_state();
    EngineState& e = engine();
    // The flag is set before anything is shown, so a report made while the dialog is up, or any
    // later one, shows nothing.
    if (err.errorDialogShown) return;
    err.errorDialogShown = true;
    if (e.os == nullptr || !e.os->dialogs) {
        platform::write_stderr_line("error " + std::to_string(code) + ": " + g_terminal_line);
        return;
    }
    // A headless run gets the one terminal line in the dialog, without the debug switch or Edit;
    // the answer is ignored.
    if (e.headless) {
        e.os->dialogs->error_dialog(sjis::to_utf8(err.errorDialogCaption), g_terminal_line, code, false, false);
        return;
    }
    const std::string text = sjis::to_utf8(err.errorText);
    const std::string file = err.errorFile;
    const int line = err.errorLine;
    const bool edit_enabled = !file.empty();
    // A true answer is taken as Edit: the editor is started without waiting and the same dialog
    // comes back.
    while (e.os->dialogs->error_dialog(sjis::to_utf8(err.errorDialogCaption), text, code, title_config().debugMode,
                                       edit_enabled)) {
        // Without a file there is nothing to open, so a true answer ends the loop instead of
        // repeating it.
        if (!edit_enabled) break;
        open_script_in_editor(file, line);
    }
}

// Any report made while a script instruction runs carries that instruction's file
// and line (the position provider knows whether one runs).
void report(ErrorCode code, int quit, std::initializer_list<MsgArg> args, bool formatted) {
    ErrorState& err = error_state();
    // Unformatted reports use the text as is, so a % in it shows literally; the own text is capped
    // at 1023 bytes.
    std::string own = formatted ? format_message(error_text(code), args) : error_text(code);
    truncate_sjis(own, 1023);
    // Reset first so a report without a script position keeps no earlier file or line, and Edit
    // stays off.
    err.errorFile.clear();
    err.errorLine = 1;
    std::string message;
    std::string location;
    if (g_position != nullptr) {
        ScriptPosition pos = g_position();
        if (pos.valid) {
            err.errorFile = pos.file;
            err.errorLine = pos.line;
            // The header keeps the Shift-JIS name with backslashes; only the terminal location
            // uses slashes and UTF-8, as in scripts/main.kvs:4: .
            message = format_message(sj(kLocationHeader), {std::string_view(pos.file), pos.line});
            std::string shown = pos.file;
            sjis::replace_single(shown, '\\', '/');
            location = sjis::to_utf8(shown) + ":" + std::to_string(pos.line) + ": ";
        }
    }
    // A report without quit leaves an end that was asked for before (a stop signal, a
    // closed window) in place.
    if (quit != 0) request_quit();
    message += own;
    truncate_sjis(message, 1023);
    err.errorText = message;
    err.errorReported = true;
    // Once a dialog has been shown, later reports leave the terminal line as it was, while
    // errorText still takes the latest report.
    if (!err.errorDialogShown) g_terminal_line = escape_line_feeds(location + sjis::to_utf8(own));
    show_error_dialog(code);
}

}  // namespace

std::string sj(std::string_view utf8) { return sjis::from_utf8(utf8); }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// Formats come from the error table at run time, hence the silenced warnings. Example: "[%s] %5d"
// with {"a.png", 42} gives "[a.png]    42".
std::string format_message(std::string_view fmt, std::initializer_list<MsgArg> args) {
    std::string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        // A Shift-JIS lead byte and the byte after it are copied together, so that second byte is
        // never examined as a format byte.
        if (sjis::is_lead(c) && i + 1 < fmt.size()) {
            out += c;
            out += fmt[++i];
            continue;
        }
        if (c != '%') {
            out += c;
            continue;
        }
        // One conversion: flags, width and precision are kept; length modifiers
        // (l, ll, h, hh, I64, I32) are dropped because we supply our own.
        std::size_t start = i++;
        while (i < fmt.size() && std::string_view("-+ #0").find(fmt[i]) != std::string_view::npos) ++i;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i;
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i;
        }
        std::string clean(fmt.substr(start, i - start));
        // The kept prefix is % with flags, width and precision: "%08.3" (5 bytes) survives, while
        // "%0000000005d" falls back to plain %d.
        if (clean.size() > 6) clean = "%";  // absurd widths from a damaged table are ignored
        for (;;) {
            if (i < fmt.size() && (fmt[i] == 'l' || fmt[i] == 'h')) {
                ++i;
            } else if (fmt.substr(i, 3) == "I64" || fmt.substr(i, 3) == "I32") {
                i += 3;
            } else {
                break;
            }
        }
        // A conversion cut off by the end of the text is dropped, printing nothing.
        if (i >= fmt.size()) break;
        char conv = fmt[i];
        if (conv == '%') {
            out += '%';
            continue;
        }
        std::string conversion(fmt.substr(start, i - start));
        // Out of arguments, even an unknown conversion prints nothing, since this test comes
        // before the switch.
        if (next == args.end()) continue;
        const MsgArg& a = *next++;
        switch (conv) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'c': {
                std::int64_t v = 0;
                // A string argument given to a number conversion prints as 0.
                if (auto* p = std::get_if<std::int64_t>(&a.v)) v = *p;
                if (conv == 'c') {
                    out += strprintf((clean + "c").c_str(), static_cast<int>(v));
                } else {
                    // Length modifiers were skipped, so %I64d and %ld both end as %lld here,
                    // matching the int64 argument.
                    out += strprintf((clean + "ll" + conv).c_str(), static_cast<long long>(v));
                }
                break;
            }
            case 's': {
                std::string s;
                if (auto* p = std::get_if<std::string_view>(&a.v)) s = std::string(*p);
                else s = std::to_string(std::get<std::int64_t>(a.v));
                out += strprintf((clean + "s").c_str(), s.c_str());
                break;
            }
            default:
                // Unknown conversion: shown as written, argument consumed.
                out += conversion;
                out += conv;
                break;
        }
    }
    return out;
}
#pragma GCC diagnostic pop

std::string error_text(ErrorCode code) {
    // 105090 is the only fallback entry, so it alone lets the table go first.
    for (const BuiltIn& b : kBuiltIns) {
        if (b.code == code && !b.fallback) return sj(b.utf8);
    }
    const ErrorTable& t = table();
    for (int i = 0; i < t.count; ++i) {
        if (t.codes[static_cast<std::size_t>(i)] == code) return t.texts[static_cast<std::size_t>(i)];
    }
    // Texts the compiled table gives in the title's language; built in for titles compiled
    // before it had them.
    for (const BuiltIn& b : kBuiltIns) {
        // Only fallback built-ins can still match here; any other would have returned in the first
        // pass.
        if (b.code == code) return sj(b.utf8);
    }
    return sj(kInternalError);
}

void set_error_table_entry(int slot, ErrorCode code, std::string_view text) {
    // Slots outside 0-255 are ignored; rewriting a slot replaces it, and slot 9 into an empty
    // table makes count 10.
    if (slot < 0 || slot >= 256) return;
    ErrorTable& t = table();
    t.codes[static_cast<std::size_t>(slot)] = code;
    t.texts[static_cast<std::size_t>(slot)] = std::string(text);
    if (slot + 1 > t.count) t.count = slot + 1;
}

void clear_error_table() { table() = ErrorTable{}; }

void set_script_position_provider(ScriptPositionFn fn) { g_position = fn; }

// All four go through report(); the Script names change nothing, and only the f forms pass the
// text through format_message.
void reportError(ErrorCode code, int quit) { report(code, quit, {}, false); }
void reportErrorf(ErrorCode code, int quit, std::initializer_list<MsgArg> args) { report(code, quit, args, true); }
void reportScriptError(ErrorCode code, int quit) { report(code, quit, {}, false); }
void reportScriptErrorf(ErrorCode code, int quit, std::initializer_list<MsgArg> args) {
    report(code, quit, args, true);
}

void showLibraryNotices() {
    ErrorState& err = error_state();
    // Edit stays off and errorReported is left alone, but the dialog flag still gets set for the
    // run.
    err.errorDialogCaption = "License Information";
    err.errorFile.clear();
    err.errorLine = 1;
    err.errorText = error_text(100000);
    // A terminal line names the libraries; their notices fill the dialog shown with a window.
    const std::string notice = sjis::to_utf8(err.errorText);
    // Terminal line: the first line, then what precedes the colon of each later line, joined by a
    // space first and commas after.
    std::size_t line_end = notice.find('\n');
    g_terminal_line = notice.substr(0, line_end);
    const char* separator = " ";
    while (line_end != std::string::npos) {
        const std::size_t start = line_end + 1;
        line_end = notice.find('\n', start);
        const std::string_view line = std::string_view(notice).substr(start, line_end - start);
        const std::size_t colon = line.find(':');
        // The continue still advances, because line_end was moved before the test.
        if (colon == std::string_view::npos) continue;  // the blank line, the trademark line
        g_terminal_line.append(separator).append(line.substr(0, colon));
        separator = ", ";
    }
    g_terminal_line += " (their notices: the dialog with a window)";
    show_error_dialog(100000);
}

void showMessage(std::string_view caption, std::string_view text) {
    EngineState& e = engine();
    std::string t(text);
    truncate_sjis(t, 1023);
    if (e.os == nullptr || !e.os->dialogs) {
        // Without a dialog service the message goes to stderr in UTF-8 as message: caption: text.
        platform::write_stderr_line("message: " + sjis::to_utf8(caption) + ": " + sjis::to_utf8(t));
        return;
    }
    e.os->dialogs->message_box(sjis::to_utf8(caption), sjis::to_utf8(t), platform::Buttons::Ok);
}

void showMessagef(std::string_view caption, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s = vstrprintf(format, ap);
    va_end(ap);
    showMessage(caption, s);
}

void noteProblem(std::string_view text) {
    const EngineState& e = engine();
    // Outside a headless run and without the debug switch the note is dropped before any work.
    if (!e.headless && !title_config().debugMode) return;
    std::string location;
    if (g_position != nullptr) {
        ScriptPosition pos = g_position();
        if (pos.valid) {
            std::string shown = pos.file;
            sjis::replace_single(shown, '\\', '/');
            location = sjis::to_utf8(shown) + ":" + std::to_string(pos.line) + ": ";
        }
    }
    const std::string line = location + escape_line_feeds(text);
    if (e.headless) platform::write_stderr_line("note: " + line);
    // Converted back to Shift-JIS and passed through %s, so a % in the note is never read as a
    // conversion.
    if (title_config().debugMode) appendDebugLog("debuglog.txt", false, "%s", sj(line).c_str());
}

void trace(const char* caption, const char* format, ...) {
    // The environment is read once, at the first call; changing the variable later has no effect.
    static const bool enabled = std::getenv("KAVRIN_TRACE") != nullptr;
    if (!enabled) return;
    va_list ap;
    va_start(ap, format);
    std::string s = vstrprintf(format, ap);
    va_end(ap);
    platform::write_stderr_line(std::string("trace: ") + caption + ": " + sjis::to_utf8(s));
}

}  // namespace kv
