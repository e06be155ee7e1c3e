#pragma once
// `kavrin --doctor`: the engine's side of the machine report (fonts, the fallback chain, the
// save folder, library versions). The platform adds what SDL finds (platform::describe_sdl).
#include <string>
#include <vector>

namespace kv::check {

// The font lines: the families found, the faces that stand in for the Japanese faces titles
// name, and the face the fallback chain gives for a few sample characters. The font list must
// have been built (text::init_text).
std::vector<std::string> describe_fonts();

// "save folder: PATH (writable)" or "(not writable: why)"; the folder is made when missing.
std::string describe_save_folder(const std::string& folder);

// One line per library the engine links, with the version it reports at run time (or, for
// the few without such a call, the version it was built with).
std::vector<std::string> describe_libraries();

}  // namespace kv::check
