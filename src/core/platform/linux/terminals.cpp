#include "core/platform/terminals.h"

#include <system_error>

namespace pelmora::platform {
namespace {

struct KnownTerminal {
  std::string_view program;
  std::string_view name;
};

// Debian's alternative first, since it is the user's own choice.
constexpr KnownTerminal kTerminals[] = {
    {"x-terminal-emulator", "系统默认终端"},
    {"gnome-terminal", "GNOME 终端"},
    {"konsole", "Konsole"},
    {"xfce4-terminal", "Xfce 终端"},
    {"xterm", "XTerm"},
};

/// The program that a link such as x-terminal-emulator stands for.
std::string dialect_of(const Path& terminal) {
  std::error_code error;
  const Path target = std::filesystem::canonical(terminal, error);
  return to_utf8((error ? terminal : target).filename());
}

}  // namespace

std::vector<TerminalProgram> terminal_candidates(const Environment& environment) {
  std::vector<TerminalProgram> out;
  for (const KnownTerminal& known : kTerminals) {
    if (auto found = environment.find_program(known.program)) {
      out.push_back({std::string(known.name), *found});
    }
  }
  return out;
}

// The Debian and RPM packages, the archive as distributions repackage it, and the snap.
std::vector<Path> vscode_candidates(const Environment&) {
  return {"/usr/share/code/code", "/opt/visual-studio-code/code",
          "/snap/code/current/usr/share/code/code"};
}

TerminalStart terminal_start(const Path& terminal, const Path& folder, const Path& program,
                             Environment environment) {
  // The folder travels as the working folder (and, where a terminal insists, as one argument of
  // its own), the program as the argument of a fixed script: no shell parses either. Once the
  // program ends, or could not start, the terminal stays open with the user's shell in the folder,
  // so that what it printed can still be read.
  const std::vector<std::string> run = {"/bin/sh", "-c", R"("$1"; exec "${SHELL:-/bin/sh}")", "sh",
                                        to_utf8(program)};
  const std::string dialect = dialect_of(terminal);
  std::vector<std::string> arguments;
  if (dialect.starts_with("gnome-terminal")) {
    arguments = {"--working-directory=" + to_utf8(folder), "--"};
  } else if (dialect.starts_with("konsole")) {
    arguments = {"--workdir", to_utf8(folder), "-e"};
  } else if (dialect.starts_with("xfce4-terminal")) {
    arguments = {"--working-directory=" + to_utf8(folder), "-x"};
  } else {
    arguments = {"-e"};
  }
  arguments.insert(arguments.end(), run.begin(), run.end());
  return {.command = {terminal, std::move(arguments), std::move(environment), folder}};
}

}  // namespace pelmora::platform
