#pragma once
// The compiler link: a development start runs the script compiler installed in the
// title folder, which compiles the current sources and hands the compiled files over
// through shared memory (archive/compiler_exchange.h); the file service then finds
// them before every other source. Every start thus runs the current sources.
#include <cstdint>
#include <string>

namespace kv {

// Where a title keeps its compiler (an engine name below the title folder).
inline constexpr char kCompilerProgram[] = "system\\dazoz\\dazoz";
// The argument the compiler is started with.
inline constexpr char kCompilerArgument[] = "kv";

// runCompilerLink results.
constexpr int kLinkRun = 0;       // compiled; the work folder and the current folder are set
constexpr int kLinkNoStart = 1;   // the compiler failed or reported failure (the reason was shown)
constexpr int kLinkFailed = -1;   // the exchange failed (shown)

// How long the compiler may take to set its ready word, and again to end after the
// hand-over, before the engine ends it and the start fails: KAVRIN_COMPILER_TIMEOUT_MS
// from the environment when it is a positive number of milliseconds, else 60 s.
std::uint32_t compiler_wait_limit_ms();

// The title's compiler program (native path), or empty when there is none that can
// be read.
std::string find_compiler_program(const std::string& title_folder);

// Starts `compiler` with the argument "kv" in the title folder and exchanges the
// compiled files with it. `while_compiling` (may be null) runs once, soon after the
// compiler has started, so that the engine's own set-up overlaps the compile. The
// compiler is ended and both blocks are removed on every way out.
int runCompilerLink(const std::string& compiler, bool (*while_compiling)());

// The start-up step: nothing when the scripts come from packs; with a compiler
// program, the link; without one, the start goes on only when compiled scripts lie
// in the title's kvbin/ folder (kvcfg.kbn), and is refused otherwise. False fails
// the start.
bool compiler_link_step(bool (*while_compiling)());

}  // namespace kv
