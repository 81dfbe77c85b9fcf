#pragma once

#include <string>
#include <vector>

#include "core/base/testing/manual_clock.h"
#include "core/platform/process.h"
#include "features/codex/config/codex_config.h"
#include "support/temp_dir.h"

namespace pelmora::codex {

/// An empty Codex home, which is also the user's home.
class TestCodexHome : public TempDir {
 public:
  /// These two variables and no others.
  platform::Environment environment() const;

  /// Runs the pinned Codex on this home, without any call that leaves the machine.
  platform::ProcessOutput run_codex(std::vector<std::string> arguments) const;

  /// The names in the backups folder, sorted.
  std::vector<std::string> backups() const;

  ManualClock clock;
  CodexConfig config{environment(), clock};
};

}  // namespace pelmora::codex
