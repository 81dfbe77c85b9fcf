#pragma once

#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/platform/environment.h"
#include "core/platform/process.h"

// The terminal programs of this system, and how one of them is told to run a program in a folder.
namespace pelmora::platform {

struct TerminalProgram {
  /// The name that the user knows it by.
  std::string name;
  Path path;
};

/// The terminal programs that this system may have, in the order in which they are offered. None
/// of them need exist.
std::vector<TerminalProgram> terminal_candidates(const Environment& environment);

/// Where this system's VS Code builds keep their executable, in the order in which they are
/// offered. None of them need exist.
std::vector<Path> vscode_candidates(const Environment& environment);

struct TerminalStart {
  Command command;
  Console console = Console::Hidden;
};

/// The command that opens `terminal` in `folder` and runs `program` there, with no arguments. The
/// terminal stays open once the program ends, as a console that is kept open does. Neither path
/// reaches a shell as text that it would parse into anything but that path.
TerminalStart terminal_start(const Path& terminal, const Path& folder, const Path& program,
                             Environment environment);

}  // namespace pelmora::platform
