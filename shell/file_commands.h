#pragma once
// FILE_OPERATION (slot 20) and FILE_QUERY (slot 21): the file service and the disk
// as scripts see them. Arguments and answers: docs/commands.md.
#include <string>
#include <string_view>
#include <vector>

namespace kv {


int cmd_file_operation();
int cmd_file_query();

// The parameter text of an opened program as separate arguments: blanks separate,
// double quotes group (and are dropped). No shell ever sees the text.
std::vector<std::string> split_parameters(std::string_view params);

// The argv that opens `target` (a script path or a web address) with `params`, or
// empty when it names nothing that may be opened: web addresses (http, https, mailto)
// and existing files and folders inside the title's folders (resolve_disk_path) go to
// `xdg-open`; an executable file is started itself with the parameters.
std::vector<std::string> open_argv(std::string_view target, std::string_view params);

}  // namespace kv
