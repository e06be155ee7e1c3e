#pragma once
// Reading a title's source folder.
#include <string>
#include <vector>

#include "tools/dazoz/compiler.h"

namespace kv::dazoz {

// The source files of a folder: every "*.kvs" file below it, named by its
// path relative to the folder with '/' separators, in byte order of those
// names; "main.kvs" first when present. False with a message when the folder
// cannot be read or holds no source file.
bool read_sources(const std::string& dir, std::vector<SourceFile>& files, std::string& problem);

}  // namespace kv::dazoz
