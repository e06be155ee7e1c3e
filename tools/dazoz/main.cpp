// dazoz [--lang ja|en] [--key HEX] SRC_DIR OUT_DIR
// Compiles every source file (*.kvs) of SRC_DIR, and its title settings
// (title.cfg, optional), into OUT_DIR/kvbin/. Compiled script files there that
// this run did not write (left by sources since deleted) are removed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/dazoz/compiler.h"
#include "tools/dazoz/settings.h"
#include "tools/dazoz/sources.h"

namespace {

constexpr char kUsage[] =
    "usage: dazoz [--lang ja|en] [--key HEX] SRC_DIR OUT_DIR\n"
    "Compiles the scripts SRC_DIR/**/*.kvs and the settings SRC_DIR/title.cfg into OUT_DIR/kvbin/.\n"
    "  --lang ja|en  language of the engine's runtime error messages (default ja)\n"
    "  --key HEX     key that scrambles the compiled scripts\n"
    "  --help        show this text\n"
    "Pictures, sounds and other media are not copied: put them in OUT_DIR beside kvbin/, or pack them with kvpack.\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kv::dazoz;
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--lang" && i + 1 < argc) {
            std::string l = argv[++i];
            if (l == "ja") options.language = Language::Japanese;
            else if (l == "en") options.language = Language::English;
            else return usage();
        } else if (a == "--key" && i + 1 < argc) {
            char* end = nullptr;
            unsigned long k = std::strtoul(argv[++i], &end, 16);
            if (end == nullptr || *end != 0 || k > 0xFFFFFFFFul) return usage();
            options.key = static_cast<std::uint32_t>(k);
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) return usage();
    std::vector<SourceFile> files;
    std::string problem;
    if (!read_sources(positional[0], files, problem)) {
        std::fprintf(stderr, "dazoz: %s\n", printable(problem).c_str());
        return 1;
    }
    Result r = compile(files, options);
    // The title settings next to the sources become kvbin/kvcfg.kbn (defaults without the file).
    std::filesystem::path settings = std::filesystem::path(positional[0]) / "title.cfg";
    if (std::filesystem::is_regular_file(settings)) {
        std::ifstream in(settings, std::ios::binary);
        SourceFile cfg{"title.cfg", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
        read_title_settings(cfg, r.set.config, r.diagnostics);
    }
    for (const Diagnostic& d : r.diagnostics) std::fprintf(stderr, "%s\n", format_diagnostic(d).c_str());
    if (!r.ok()) {
        std::fprintf(stderr, "dazoz: %zu error(s)\n", r.diagnostics.size());
        return 1;
    }
    if (!kv::kbn::write_script_set_to(r.set, positional[1])) {
        std::fprintf(stderr, "dazoz: cannot write %s/kvbin\n", printable(positional[1]).c_str());
        return 1;
    }
    return 0;
}
