#pragma once
// The title settings file: `title.cfg` next to the sources, compiled into the
// engine configuration kvbin/kvcfg.kbn.
#include <vector>

#include "script/kbn_writer.h"
#include "tools/dazoz/compiler.h"

namespace kv::dazoz {

// Reads `key = value` lines ("#" starts a comment) into the configuration,
// starting from its current values. Every problem becomes a diagnostic with
// its line and column; true when there were none.
bool read_title_settings(const SourceFile& file, kbn::CompiledConfig& config, std::vector<Diagnostic>& diagnostics);

}  // namespace kv::dazoz
