#pragma once
// A title compiled from source and run headless under the virtual clock, the way a player would
// start it: the compiled scripts and the test's files in a title folder, then the engine's main.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell_fixture.h"
#include "tools/dazoz/compiler.h"

namespace kv::testing {

struct TitleRun {
    int status = -1;
    std::vector<std::string> lines;  // the debug log without its header
    std::string err;                 // what the run wrote to stderr
};

class HeadlessTitle : public HeadlessEngine {
protected:
    // Compiles `source`, lets `prepare` change the compiled set (its settings), writes it with
    // files_ into title_dir() and runs it with `--headless --virtual-clock`, `args`, the folder.
    TitleRun run_title(const std::string& source, const std::vector<std::string>& args,
                       const std::function<void(dazoz::Result&)>& prepare = {}) {
        dazoz::Result r = dazoz::compile({{"main.kvs", source}});
        if (prepare) prepare(r);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : dazoz::format_diagnostic(r.diagnostics[0]));
        const auto title = title_dir();
        std::filesystem::create_directories(title);
        EXPECT_TRUE(kbn::write_script_set_to(r.set, title.string()));
        for (const auto& [name, bytes] : files_)
            std::ofstream(title / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::filesystem::remove(title / "debuglog.txt");
        std::vector<std::string> all{"kavrin", "--headless", "--virtual-clock"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(title.string());
        std::vector<const char*> argv;
        for (auto& a : all) argv.push_back(a.c_str());
        TitleRun out;
        reset_engine_state();  // every run starts as a fresh process would
        ::testing::internal::CaptureStderr();
        out.status = engine_main(static_cast<int>(argv.size()), argv.data());
        out.err = ::testing::internal::GetCapturedStderr();
        engine().os = plat_.get();
        std::filesystem::current_path(cwd_);
        std::ifstream log(title / "debuglog.txt");
        for (std::string line; std::getline(log, line);)
            if (line.rfind("//", 0) != 0 && !line.empty()) out.lines.push_back(line);
        return out;
    }
    std::filesystem::path title_dir() const { return dir_ / "title"; }

    std::map<std::string, std::vector<std::uint8_t>> files_;  // written into the title folder
};

// A script line that writes "label value" to the debug log.
inline std::string log_line(const std::string& label, const std::string& expr) {
    return "    SYSTEM_FUNCTION function = 52, text1 = \"" + label + " \" + str(" + expr + ")\n";
}

}  // namespace kv::testing
