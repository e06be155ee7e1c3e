// The debug log: lines appended to a text file in the title folder, a header at
// the start of every run, and a warning once a run has written more than 10 MiB.
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "base/sjis.h"
#include "base/text.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "core/process.h"

namespace kv {

namespace {

constexpr const char* kRule = "//----------------------------------------------------------------------------";
constexpr const char* kBudgetWarning =
    "log が 10MB を超えました。\n\nこのまま続けていくと動作が遅くなっていく可能性があります。\n\n"
    "\t\t\t\t\t\t\t\t\t%s を削除していただくか、\n別の場所に待避させてください。";

std::string log_path(std::string_view file_name) {
    std::string name(file_name);
    sjis::replace_single(name, '\\', '/');
    return process().exeFolder + sjis::to_utf8(name);
}

// Appends bytes to the file; the number written (0 when it cannot be opened).
std::size_t append_file(const std::string& path, std::string_view bytes) {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) return 0;
    std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), f);
    if (std::fclose(f) != 0) return 0;
    return n;
}

// "//----\n//■yy/mm/dd time=hh:mm:ss\n//----\n" in local time. Called under the engine lock
// (std::localtime's buffer is shared).
std::string run_header() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    if (const std::tm* lt = std::localtime(&now)) t = *lt;
    return std::string(kRule) + "\n" + sj("//■") +
           strprintf("%02d/%02d/%02d time=%02d:%02d:%02d", t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec) +
           "\n" + kRule + "\n";
}

}  // namespace

void appendDebugLog(std::string_view fileName, bool deleteFirst, const char* format, ...) {
    ErrorState& err = error_state();
    va_list ap;
    va_start(ap, format);
    std::string line = vstrprintf(format, ap);
    va_end(ap);
    line += '\n';

    EngineState& e = engine();
    const std::string path = log_path(fileName);
    std::string warning;
    {
        std::lock_guard lock(e.engineLock);
        if (!err.debugLogStarted) {
            err.debugLogStarted = true;
            if (deleteFirst) std::remove(path.c_str());
            err.debugLogBytes += append_file(path, run_header());
        }
        std::size_t written = append_file(path, line);
        if (written == 0) return;
        err.debugLogBytes += written;
        if (err.debugLogBytes >= kDebugLogBudget) {
            warning = format_message(sj(kBudgetWarning), {fileName});
            err.debugLogBytes += append_file(path, warning + "\n");
        }
    }
    // Shown outside the lock: other threads may keep logging while the box is open.
    if (!warning.empty()) showMessage("", warning);
}

void deleteDebugLog() {
    EngineState& e = engine();
    std::lock_guard lock(e.engineLock);
    std::remove(log_path("debuglog.txt").c_str());
}

}  // namespace kv
