// dazoz [--lang ja|en] [--key HEX] SRC_DIR OUT_DIR
// Compiles every source file (*.kvs) of SRC_DIR, and its title settings
// (title.cfg, optional), into OUT_DIR/kvbin/. Compiled script files there that
// this run did not write (left by sources since deleted) are removed.
// dazoz kv: the compiler link of a development start (tools/dazoz/link.h).
// dazoz install TITLE_DIR: installs dazoz as the compiler of a title.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/dazoz/compiler.h"
#include "tools/dazoz/link.h"

namespace {

constexpr char kUsage[] =
    "usage: dazoz [--lang ja|en] [--key HEX] SRC_DIR OUT_DIR\n"
    "       dazoz install TITLE_DIR\n"
    "       dazoz [--lang ja|en] kv\n"
    "Compiles the scripts SRC_DIR/**/*.kvs and the settings SRC_DIR/title.cfg into OUT_DIR/kvbin/.\n"
    "install places dazoz at TITLE_DIR/system/DAZoz/DAZoz: every start of kavrin TITLE_DIR then\n"
    "compiles TITLE_DIR/src/ first and runs what it compiled (the engine runs dazoz kv itself).\n"
    "  --lang ja|en  language of the engine's runtime error messages (default ja)\n"
    "  --key HEX     key that scrambles the compiled scripts\n"
    "  --help        show this text\n"
    "Pictures, sounds and other media are not copied: put them in OUT_DIR beside kvbin/, or pack them with kvpack.\n";

// The usage on stderr, after what was wrong with the command line when there is a reason.
int usage(const std::string& why = {}) {
    if (!why.empty()) std::fprintf(stderr, "dazoz: %s\n", why.c_str());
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
            else return usage("--lang takes ja or en, not '" + l + "'");
        } else if (a == "--key" && i + 1 < argc) {
            const std::string v = argv[++i];
            char* end = nullptr;
            unsigned long k = std::strtoul(v.c_str(), &end, 16);
            if (v.empty() || end == nullptr || *end != 0 || k > 0xFFFFFFFFul)
                return usage("--key needs up to 8 hexadecimal digits, not '" + v + "'");
            options.key = static_cast<std::uint32_t>(k);
        } else if (a == "--lang" || a == "--key") {
            return usage(a + " needs a value");
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() == 1 && positional[0] == "kv") return run_compiler_link(options);
    if (positional.size() == 2 && positional[0] == "install" && argc == 3) return install_into_title(positional[1]);
    if (positional.size() != 2)
        return usage(positional.empty() ? "no source folder given" : positional.size() == 1 ? "no output folder given" : "more than two folders given");
    Result r;
    std::string problem;
    if (!compile_source_folder(positional[0], options, r, problem)) {
        std::fprintf(stderr, "dazoz: %s\n", printable(problem).c_str());
        return 1;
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
