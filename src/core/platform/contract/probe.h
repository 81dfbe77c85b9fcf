#pragma once

#include <string>
#include <vector>

#include "core/platform/folders.h"
#include "core/platform/process.h"

namespace pelmora::platform {

/// Runs the child program of the contract tests, which lies beside them; see probe.cpp.
inline Command probe(std::vector<std::string> arguments) {
  const Path self = executable_path().value();
  return {.program = (self.parent_path() / "platform_probe").replace_extension(self.extension()),
          .arguments = std::move(arguments),
          .environment = Environment::current()};
}

/// For a wait that is not under test.
inline Deadline ample_time() {
  return Deadline::after(std::chrono::seconds(60));
}

}  // namespace pelmora::platform
