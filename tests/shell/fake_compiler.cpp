// Plays the script compiler's side of the compiler link for the tests. The engine starts
// it as "system/DAZoz/DAZoz kv" in the title folder; what it does comes from the words of
// the environment variable KAVRIN_FAKE_COMPILER:
//   result=N        the result word (default 1)
//   from=DIR        hand over every file below DIR, named by its path relative to DIR
//                   (default: no files)
//   folder=TEXT     the work folder written back (default: left as the engine wrote it)
//   damage=KIND     a data block the engine must refuse: size (one record and a byte
//                   more), count (more records than fit), name-past (a name running
//                   past the block), no-zero (a name without its zero), data-past (data
//                   running past the block), huge (a block larger than the engine makes),
//                   folder (a work folder text without its zero)
//   crash           abort before the files are ready
//   exit            exit with status 3 before the files are ready
//   hang            never set the ready word
//   hang-after      set the ready word, hand the files over, then never end
// It writes its process id to fake-compiler.pid in the current folder.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/compiler_exchange.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
using namespace kv;

namespace {

void hang() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

std::vector<CompilerFile> files_below(const std::string& dir) {
    std::vector<CompilerFile> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        CompilerFile f;
        f.name = fs::relative(entry.path(), dir).generic_string();
        std::ifstream in(entry.path(), std::ios::binary);
        f.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        out.push_back(std::move(f));
    }
    return out;
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "kv") != 0) {
        std::fprintf(stderr, "fake compiler: started without the single argument kv\n");
        return 2;
    }
    std::ofstream("fake-compiler.pid") << getpid() << "\n";
    std::uint32_t result = 1;
    std::string from, damage, folder;
    bool set_folder = false;
    std::string mode;
    if (const char* env = std::getenv("KAVRIN_FAKE_COMPILER")) {
        std::istringstream words(env);
        std::string w;
        while (words >> w) {
            if (w.rfind("result=", 0) == 0) result = static_cast<std::uint32_t>(std::strtoul(w.c_str() + 7, nullptr, 10));
            else if (w.rfind("from=", 0) == 0) from = w.substr(5);
            else if (w.rfind("damage=", 0) == 0) damage = w.substr(7);
            else if (w.rfind("folder=", 0) == 0) folder = w.substr(7), set_folder = true;
            else mode = w;
        }
    }
    if (mode == "crash") std::abort();
    if (mode == "exit") return 3;
    if (mode == "hang") hang();

    std::string title = fs::current_path().string();
    if (title.empty() || title.back() != '/') title += '/';
    auto ipc = platform::make_posix_ipc("/tmp");
    auto control = ipc->shared_memory(exchange::control_block_name(title), exchange::kControlSize, false);
    if (!control) {
        std::fprintf(stderr, "fake compiler: no control block for %s\n", title.c_str());
        return 2;
    }
    std::uint8_t* c = control->data();
    if (exchange::load_word(c, exchange::kVersion) != exchange::kExchangeVersion) return 2;

    std::vector<CompilerFile> files;
    if (!from.empty()) files = files_below(from);
    std::vector<std::uint8_t> block = exchange::pack_files(files);
    std::uint32_t count = static_cast<std::uint32_t>(files.size());
    if (damage == "size") {
        block = exchange::pack_files({CompilerFile{"kvbin/a.kbn", {1, 2}}});
        block.push_back(0);
        count = 1;
    } else if (damage == "count") {
        block.assign(18, 0);
        count = 1000;
    } else if (damage == "name-past") {
        block.assign(12, 0);
        put32(block, 0, 100);
        count = 1;
    } else if (damage == "no-zero") {
        block = {4, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0};
        count = 1;
    } else if (damage == "data-past") {
        block = {2, 0, 0, 0, 'a', 0, 50, 0, 0, 0, 1, 2, 3};
        count = 1;
    } else if (damage == "folder") {
        std::memset(c + exchange::kFolder, 'x', exchange::kFolderCapacity);
    }
    if (set_folder) exchange::write_folder(c, folder);
    std::uint32_t size = static_cast<std::uint32_t>(block.size());
    if (damage == "huge") size = exchange::kMaxDataSize + 1;
    exchange::store_word(c, exchange::kResult, result);
    exchange::store_word(c, exchange::kFileCount, count);
    exchange::store_word(c, exchange::kDataSize, size);
    exchange::store_word(c, exchange::kReady, 1);
    while (exchange::load_word(c, exchange::kDataCreated) != 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!block.empty()) {
        auto data = ipc->shared_memory(exchange::data_block_name(title), block.size(), false);
        if (!data) {
            std::fprintf(stderr, "fake compiler: no data block\n");
            return 2;
        }
        std::memcpy(data->data(), block.data(), block.size());
    }
    if (mode == "hang-after") hang();
    return 0;
}
