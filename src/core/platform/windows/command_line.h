#pragma once

#include <string>

#include "core/platform/process.h"

namespace pelmora::platform::native {

/// A command in the form that `CreateProcessW` takes.
struct CommandLine {
  std::wstring application;
  std::wstring line;
  std::wstring environment_block;
};

/// Quotes the arguments so that the child reads them back unchanged. A batch script goes through
/// cmd.exe, by its rules; a line break, which those cannot express, is refused.
Result<CommandLine> to_command_line(const Command& command);

}  // namespace pelmora::platform::native
