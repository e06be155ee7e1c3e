#pragma once
// `kavrin --check TITLE` (the title checker, docs/checking.md) and `kavrin --doctor [TITLE]`
// (the machine report): the exit status.
#include <string>
#include <vector>

#include "shell/options.h"

namespace kv {

int run_title_check(const LaunchOptions& opt);
int run_doctor(const LaunchOptions& opt);

// The checker's lines for the title of `opt` ("file:line: problem"), in the order found, and
// its exit status: 0 nothing found, 1 problems, 3 only warnings, 2 no title folder.
int check_title_folder(const LaunchOptions& opt, std::vector<std::string>& lines);

}  // namespace kv
