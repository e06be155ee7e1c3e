#pragma once
// The compiler's side of the engine's compiler link, and its installation into a title.
#include <string>

#include "tools/dazoz/compiler.h"

namespace kv::dazoz {

// The title folder's sources for "dazoz kv": TITLE/src/ (*.kvs and title.cfg).
inline constexpr char kTitleSourceFolder[] = "src";

// Compiles a source folder (its *.kvs files and its title.cfg) as "dazoz SRC OUT" does.
// False with `problem` when the folder cannot be read; compile errors are in r.diagnostics.
bool compile_source_folder(const std::string& src, const Options& options, Result& r, std::string& problem);

// "dazoz kv": run by the engine in the title folder at a development start. Compiles
// TITLE/src/, prints the diagnostics (file:line:column, paths from the title folder) to
// stderr and hands the compiled files to the waiting engine; the result it hands over
// is success only when there was no error. Returns the exit status.
int run_compiler_link(const Options& options);

// "dazoz install TITLE": places this program (a symbolic link to it, or a copy where no
// link can be made) at TITLE/system/DAZoz/DAZoz and makes TITLE/src/. Returns the exit status.
int install_into_title(const std::string& title);

}  // namespace kv::dazoz
