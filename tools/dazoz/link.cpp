/*
 * Links the compiler with an engine that waits for it, and installs the program into a title
 * folder. run_compiler_link takes the current folder as the title, opens the engine's control
 * block and checks its exchange version. It compiles TITLE/src through compile_source_folder,
 * which compiles the *.kvs files and then applies title.cfg. It packs the compiled script set into
 * one buffer, writes the result, count and size, and sets Ready. It then waits for the engine to
 * signal DataCreated before copying the buffer into the engine's data block. install_into_title
 * puts a link to the running executable, or a copy of it, at TITLE/system/DAZoz/DAZoz.
 */
#include "tools/dazoz/link.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "archive/compiler_exchange.h"
#include "platform/platform.h"
#include "tools/dazoz/settings.h"
#include "tools/dazoz/sources.h"

namespace kv::dazoz {

namespace {

namespace fs = std::filesystem;

// How long the compiler waits for the engine to make the data block.
constexpr auto kEngineWaitLimit = std::chrono::seconds(60);

// Engine names of the compiled files: '\' separators.
std::vector<CompilerFile> compiled_files(const kbn::ScriptSetTables& set) {
    std::vector<CompilerFile> out;
    // Each name has every '/' turned into '\', so "a/b" becomes "a\b".
    for (auto& [name, bytes] : kbn::write_script_set(set)) {
        CompilerFile f;
        f.name = name;
        for (char& c : f.name) {
            if (c == '/') c = '\\';
        }
        f.data = std::move(bytes);
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace

bool compile_source_folder(const std::string& src, const Options& options, Result& r, std::string& problem) {
    std::vector<SourceFile> files;
    if (!read_sources(src, files, problem)) return false;
    // Settings are read after compiling, so their diagnostics follow the compile diagnostics, and
    // they start from the config that compile left in r.set. The return value of
    // read_title_settings is not used; its problems reach the caller only through r.diagnostics.
    r = compile(files, options);
    // The title settings next to the sources become kvbin/kvcfg.kbn (defaults without the file).
    fs::path settings = fs::path(src) / "title.cfg";
    if (fs::is_regular_file(settings)) {
        std::ifstream in(settings, std::ios::binary);
        SourceFile cfg{"title.cfg", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
        read_title_settings(cfg, r.set.config, r.diagnostics);
    }
    return true;
}

int run_compiler_link(const Options& options) {
    std::error_code ec;
    // Ensures a trailing '/'. The same string names both the control block and the data block.
    std::string title = fs::current_path(ec).string();
    if (title.empty() || title.back() != '/') title += '/';
    std::unique_ptr<platform::Ipc> ipc = platform::make_posix_ipc(platform::user_folders().runtime);
    std::unique_ptr<platform::SharedRegion> control =
        ipc->shared_memory(exchange::control_block_name(title), exchange::kControlSize, false);
    // Without a control block no engine is waiting, so the program exits with status 2 before
    // compiling.
    if (!control) {
        std::fprintf(stderr,
                     "dazoz kv: no engine waits for compiled files in %s (the engine starts dazoz kv itself: "
                     "run kavrin on the title folder)\n",
                     printable(title).c_str());
        return 2;
    }
    std::uint8_t* block = control->data();
    // The version is checked before any other word of the block is read.
    if (exchange::load_word(block, exchange::kVersion) != exchange::kExchangeVersion) {
        std::fprintf(stderr, "dazoz kv: the engine speaks another version of the exchange (%u, this compiler %u)\n",
                     exchange::load_word(block, exchange::kVersion), exchange::kExchangeVersion);
        return 2;
    }

    // Compile; diagnostics name the files from the title folder ("src/main.kvs").
    Result r;
    std::string problem;
    bool ok = compile_source_folder((fs::path(title) / kTitleSourceFolder).string(), options, r, problem);
    if (!ok) {
        std::fprintf(stderr, "dazoz: %s\n", printable(problem).c_str());
    } else {
        // Each Diagnostic is copied, so prefixing "src/" does not change r.
        for (Diagnostic d : r.diagnostics) {
            d.file = std::string(kTitleSourceFolder) + "/" + d.file;
            std::fprintf(stderr, "%s\n", format_diagnostic(d).c_str());
        }
        if (!r.ok()) std::fprintf(stderr, "dazoz: %zu error(s)\n", r.diagnostics.size());
        ok = r.ok();
    }
    std::vector<std::uint8_t> data;
    std::uint32_t count = 0;
    if (ok) {
        std::vector<CompilerFile> files = compiled_files(r.set);
        data = exchange::pack_files(files);
        count = static_cast<std::uint32_t>(files.size());
        if (data.size() > exchange::kMaxDataSize) {
            std::fprintf(stderr, "dazoz kv: the compiled files take %zu bytes, more than the engine takes (%u)\n",
                         data.size(), exchange::kMaxDataSize);
            ok = false;
        }
    }
    // A failed run still answers the engine, with result 0, count 0 and size 0.
    if (!ok) {
        data.clear();
        count = 0;
    }
    exchange::store_word(block, exchange::kResult, ok ? exchange::kResultSuccess : 0);
    exchange::store_word(block, exchange::kFileCount, count);
    exchange::store_word(block, exchange::kDataSize, static_cast<std::uint32_t>(data.size()));
    // Ready is stored after the result, count and size words that it announces.
    exchange::store_word(block, exchange::kReady, 1);

    // Polls every millisecond for up to 60 seconds. The engine's DataCreated is awaited even after
    // a failure, and a timeout gives status 2.
    const auto deadline = std::chrono::steady_clock::now() + kEngineWaitLimit;
    while (exchange::load_word(block, exchange::kDataCreated) != 1) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "dazoz kv: the engine did not take the compiled files\n");
            return 2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The block under data_block_name(title) is opened only when there is data, with exactly
    // data.size() bytes.
    if (!data.empty()) {
        std::unique_ptr<platform::SharedRegion> shared =
            ipc->shared_memory(exchange::data_block_name(title), data.size(), false);
        if (!shared) {
            std::fprintf(stderr, "dazoz kv: the engine's data block cannot be opened\n");
            return 2;
        }
        std::memcpy(shared->data(), data.data(), data.size());
    }
    // Exit statuses: 0 success, 1 compile errors or oversized output, 2 link problems.
    return ok ? 0 : 1;
}

int install_into_title(const std::string& title) {
    std::error_code ec;
    // A new title's folder is made; a file of that name is not replaced.
    if (!fs::exists(fs::symlink_status(title, ec))) fs::create_directories(title, ec);
    if (!fs::is_directory(title, ec)) {
        std::fprintf(stderr, "dazoz install: %s is not a folder\n", printable(title).c_str());
        return 2;
    }
    // The running executable's path is read from Linux's /proc/self/exe.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) {
        std::fprintf(stderr, "dazoz install: cannot find the dazoz program itself\n");
        return 2;
    }
    fs::path folder = fs::path(title) / "system" / "DAZoz";
    fs::path target = folder / "DAZoz";
    fs::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "dazoz install: cannot make %s\n", printable(folder.string()).c_str());
        return 2;
    }
    // An earlier installation (a link or a copy) is replaced; a folder in the way is not.
    if (fs::is_directory(fs::symlink_status(target, ec))) {
        std::fprintf(stderr, "dazoz install: %s is a folder\n", printable(target.string()).c_str());
        return 2;
    }
    fs::remove(target, ec);
    const char* how = "a link to";
    // A symbolic link is tried first, and a copy is made only when linking fails.
    fs::create_symlink(self, target, ec);
    if (ec) {
        how = "a copy of";
        fs::copy_file(self, target, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            std::fprintf(stderr, "dazoz install: cannot place %s: %s\n", printable(target.string()).c_str(),
                         ec.message().c_str());
            return 2;
        }
    }
    fs::create_directories(fs::path(title) / kTitleSourceFolder, ec);
    std::printf("%s is now %s %s\nEvery start of kavrin %s compiles %s first.\n", target.string().c_str(), how,
                self.string().c_str(), title.c_str(), (fs::path(title) / kTitleSourceFolder).string().c_str());
    return 0;
}

}  // namespace kv::dazoz
