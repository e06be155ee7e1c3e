#pragma once
// The title checker (`kavrin --check TITLE`): reads a compiled title without running it and
// lists what would go wrong when it runs, each problem at the script file and line that the
// compiled set's line tables give.
//
// The caller sets the engine up as far as a start does before the first frame (process paths,
// the pack index, the compiled configuration, the command handlers, the font list); the checker
// then reads the script set and every body through the engine's own loaders.
#include <cstdint>
#include <string>
#include <vector>

namespace kv::check {

struct Finding {
    std::string file;        // the script's source file, or a pack archive's path
    std::uint32_t line = 0;  // 0: the problem has no line (a pack archive, a damaged file)
    std::string problem;     // UTF-8
    bool warning = false;    // labels and scripts that never run
};

struct Report {
    std::vector<Finding> findings;
    bool add(Finding f);  // false when the same line is already there
    bool has_errors() const;
};

// The pack archives of the title folder `folder` (native, ending in '/'), each opened on its
// own and every entry verified: the table faults and damaged entries, named by the archive's
// path relative to the folder.
void check_packs(const std::string& folder, Report& report);

// Everything the scripts of the loaded set say: commands this engine cannot carry out or does
// not have, file names that no source provides (or only with another letter case or
// extension), texts that are not Shift-JIS, characters no installed font draws, labels that
// nothing names and scripts that are never called. False when the set itself could not be
// read (the loader has reported why; a finding says which file).
bool check_scripts(Report& report);

// "file:line: problem", "file: problem" without a line; warnings say so after the position.
std::string format_finding(const Finding& f);

// The exit status of a check: 0 nothing found, 1 at least one problem, 3 only warnings.
int check_status(const Report& report);

}  // namespace kv::check
