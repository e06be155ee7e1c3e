#include "shell/compiler_link.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "archive/compiler_exchange.h"
#include "archive/file_service.h"
#include "archive/pack.h"
#include "base/file_io.h"
#include "base/sjis.h"
#include "base/text.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "core/process.h"
#include "shell/config.h"

namespace kv {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kDefaultWaitLimitMs = 60000;
constexpr auto kPollInterval = std::chrono::milliseconds(10);

void say_communication_failed(const std::string& detail) {
    showMessage(sj("エラー"), sj("KAVRINコンパイラとデータ通信が出来ませんでした。\n\n") + sjis::from_utf8(detail));
}

// How a wait for the compiler ended.
enum class Wait { Condition, Ended, TimedOut, Stopped };

// Polls every 10 ms (real time: a virtual clock would not move here) until `done`
// holds, the compiler ends, the time is up or a stop signal raised the quit flag.
template <typename Done>
Wait wait_for_compiler(platform::ChildProcess& child, Done done, std::uint32_t limit_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        if (done()) return Wait::Condition;
        if (child.has_ended()) return done() ? Wait::Condition : Wait::Ended;
        if (engine().quitRequested.load() != 0) return Wait::Stopped;
        if (std::chrono::steady_clock::now() >= deadline) return Wait::TimedOut;
        std::this_thread::sleep_for(kPollInterval);
    }
}

// A compiler that a signal ended crashed: that is said. One that exited on its own has
// shown its own messages.
int compiler_ended(const platform::ChildProcess& child, const std::string& compiler) {
    if (child.end_signal() != 0) {
        showMessage(sj("エラー"), sj("KAVRINコンパイラが異常終了しました。") +
                                      strprintf(" (signal %d)\n\n", child.end_signal()) +
                                      sjis::from_utf8(compiler));
    }
    return kLinkNoStart;
}

int compiler_timed_out(platform::ChildProcess& child, const std::string& compiler, std::uint32_t limit_ms) {
    child.end();
    showMessage(sj("エラー"), sj("KAVRINコンパイラが応答しないため終了させました。") +
                                  strprintf(" (%u ms)\n\n", limit_ms) + sjis::from_utf8(compiler));
    return kLinkNoStart;
}

// The work folder the compiler handed back: empty keeps the title folder; anything
// else must be a folder inside the title folder (or the title folder itself).
bool take_work_folder(const std::string& given, std::string& folder) {
    if (given.empty()) {
        folder = process().exeFolder;
        return true;
    }
    std::error_code ec;
    fs::path p = fs::path(given).is_absolute() ? fs::path(given) : fs::path(process().exeFolder) / given;
    fs::path canonical = fs::canonical(p, ec);
    if (ec || !fs::is_directory(canonical, ec)) return false;
    fs::path title = fs::canonical(process().exeFolder, ec);
    if (ec) return false;
    auto [t, c] = std::mismatch(title.begin(), title.end(), canonical.begin(), canonical.end());
    if (t != title.end()) return false;
    folder = canonical.string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return true;
}

}  // namespace

std::uint32_t compiler_wait_limit_ms() {
    const char* v = std::getenv("KAVRIN_COMPILER_TIMEOUT_MS");
    if (v == nullptr || *v == '\0') return kDefaultWaitLimitMs;
    char* end = nullptr;
    unsigned long ms = std::strtoul(v, &end, 10);
    if (end == nullptr || *end != '\0' || ms == 0 || ms > 24ul * 3600ul * 1000ul) return kDefaultWaitLimitMs;
    return static_cast<std::uint32_t>(ms);
}

std::string find_compiler_program(const std::string& title_folder) {
    std::string path = find_loose_file(title_folder, kCompilerProgram);
    if (path.empty()) return {};
    std::ifstream probe(path, std::ios::binary);
    return probe ? path : std::string();
}

int runCompilerLink(const std::string& compiler, bool (*while_compiling)()) {
    platform::Platform& p = os();
    const std::uint32_t limit = compiler_wait_limit_ms();

    // The blocks are declared before the compiler, so that the compiler is ended before
    // the blocks go, whichever way this function is left.
    std::unique_ptr<platform::SharedRegion> control =
        p.ipc->shared_memory(exchange::control_block_name(process().exeFolder), exchange::kControlSize, true);
    std::unique_ptr<platform::SharedRegion> data;
    if (!control) {
        say_communication_failed("the control block cannot be created");
        return kLinkFailed;
    }
    std::uint8_t* block = control->data();
    std::memset(block, 0, exchange::kControlSize);
    // A title folder too long for the block is left out: the compiler runs in it anyway.
    exchange::write_folder(block, process().exeFolder);
    exchange::store_word(block, exchange::kVersion, exchange::kExchangeVersion);

    std::unique_ptr<platform::ChildProcess> child = p.programs->start({compiler, kCompilerArgument}, process().exeFolder);
    if (!child) {
        showMessage(sj("エラー"), sj("KAVRINコンパイラを起動できませんでした。\n\n") + sjis::from_utf8(compiler));
        return kLinkNoStart;
    }
    std::this_thread::sleep_for(kPollInterval);
    // The engine's tables are built while the compiler works.
    if (while_compiling != nullptr && !while_compiling()) return kLinkFailed;

    auto ready = [block] { return exchange::load_word(block, exchange::kReady) == 1; };
    switch (wait_for_compiler(*child, ready, limit)) {
        case Wait::Condition: break;
        case Wait::Ended: return compiler_ended(*child, compiler);
        case Wait::TimedOut: return compiler_timed_out(*child, compiler, limit);
        case Wait::Stopped: return kLinkNoStart;
    }

    const std::uint32_t count = exchange::load_word(block, exchange::kFileCount);
    const std::uint32_t size_word = exchange::load_word(block, exchange::kDataSize);
    const std::uint32_t size = exchange::data_size_of(size_word);
    if (size > exchange::kMaxDataSize) {
        say_communication_failed(strprintf("the compiler asked for a data block of %u bytes (at most %u)", size,
                                           exchange::kMaxDataSize));
        return kLinkFailed;
    }
    data = p.ipc->shared_memory(exchange::data_block_name(process().exeFolder), size, true);
    if (!data) {
        say_communication_failed(strprintf("a data block of %u bytes cannot be created", size));
        return kLinkFailed;
    }
    std::memset(data->data(), 0, size);
    exchange::store_word(block, exchange::kDataCreated, 1);

    switch (wait_for_compiler(*child, [] { return false; }, limit)) {
        case Wait::Condition:
        case Wait::Ended: break;
        case Wait::TimedOut: return compiler_timed_out(*child, compiler, limit);
        case Wait::Stopped: return kLinkNoStart;
    }
    if (child->end_signal() != 0) return compiler_ended(*child, compiler);

    // The compiler has ended: what the blocks hold now stays.
    const std::uint32_t result = exchange::load_word(block, exchange::kResult);
    if (result != exchange::kResultSuccess) return kLinkNoStart;  // the compiler said why
    std::vector<CompilerFile> files;
    if (count > 0 && size_word > 0) {
        std::vector<std::uint8_t> copy;
        if (!checked_resize(copy, size)) {
            say_communication_failed(strprintf("no memory for %u bytes of compiled files", size));
            return kLinkFailed;
        }
        std::memcpy(copy.data(), data->data(), size);
        std::string problem;
        if (!exchange::unpack_files(copy, count, files, problem)) {
            say_communication_failed(problem);
            return kLinkFailed;
        }
    }
    std::string given;
    if (!exchange::read_folder(block, given)) {
        say_communication_failed("the work folder handed back has no end");
        return kLinkFailed;
    }
    std::string work;
    if (!take_work_folder(given, work)) {
        say_communication_failed("the work folder handed back is not a folder of the title: " + given);
        return kLinkFailed;
    }
    compiler_files() = std::move(files);
    file_sources().workFolder = work;
    std::error_code ec;
    fs::current_path(work, ec);
    return kLinkRun;
}

bool compiler_link_step(bool (*while_compiling)()) {
    if (file_sources().scriptsFromPacks) return true;
    std::string compiler = find_compiler_program(process().exeFolder);
    if (!compiler.empty()) return runCompilerLink(compiler, while_compiling) == kLinkRun;
    // No compiler: titles compiled into a loose kvbin/ folder run as they are.
    if (!find_loose_file(process().exeFolder, kCompiledConfigurationName).empty()) return true;
    // What to do comes first; the notices follow (a dialog with a window).
    platform::write_stderr_line("kavrin: " + process().exeFolder +
                                " holds neither compiled scripts (kvbin/kvcfg.kbn) nor a script compiler "
                                "(system/DAZoz/DAZoz): install one with dazoz install TITLE_DIR (it compiles "
                                "TITLE_DIR/src/ at every start), or compile with dazoz SRC_DIR TITLE_DIR");
    // A pack that should have held the scripts but was skipped: most often a copy or a download
    // cut short.
    for (const std::string& shown : packs_not_archives())
        platform::write_stderr_line("kavrin: " + sjis::to_utf8(shown) +
                                    " is not a pack archive (it is empty or was not made by kvpack), so it was skipped");
    showLibraryNotices();
    return false;
}

}  // namespace kv
