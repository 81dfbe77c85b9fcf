#include "core/platform/terminals.h"

#include "core/platform/powershell_script.h"

namespace pelmora::platform {
namespace {

// The endings looked for are ASCII, so ASCII case is all that matters.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::vector<TerminalProgram> terminal_candidates(const Environment& environment) {
  std::vector<TerminalProgram> out;
  if (auto local = environment.get_path("LOCALAPPDATA")) {
    out.push_back({"Windows Terminal", *local / "Microsoft/WindowsApps/wt.exe"});
  }
  if (auto root = environment.get_path("SystemRoot")) {
    out.push_back({"PowerShell", *root / "System32" / "WindowsPowerShell/v1.0/powershell.exe"});
    out.push_back({"命令提示符", *root / "System32" / "cmd.exe"});
  }
  return out;
}

std::vector<Path> vscode_candidates(const Environment& environment) {
  std::vector<Path> out;
  // The base's own separator comes before the rest, which keeps its forward slashes: the ids that
  // the UI remembers read so.
  for (const char* name : {"LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)"}) {
    const auto base = environment.get_path(name);
    if (!base) continue;
    const char* rest = std::string_view(name) == "LOCALAPPDATA"
                           ? "Programs/Microsoft VS Code/Code.exe"
                           : "Microsoft VS Code/Code.exe";
    out.push_back(*base / rest);
  }
  return out;
}

TerminalStart terminal_start(const Path& terminal, const Path& folder, const Path& program,
                             Environment environment) {
  const std::string encoded =
      encode_powershell_command(powershell_enter_and_run(to_utf8(folder), to_utf8(program)));
  const std::string lower = ascii_lower(to_utf8(terminal));
  TerminalStart start{.command = {terminal, {}, std::move(environment), folder}};
  if (lower.ends_with("wt.exe")) {
    start.command.arguments = {"powershell.exe", "-NoExit", "-EncodedCommand", encoded};
  } else if (lower.ends_with("powershell.exe")) {
    start.command.arguments = {"-NoExit", "-EncodedCommand", encoded};
    start.console = Console::NewWindow;
  } else {
    start.command.arguments = {"/d", "/k", "powershell.exe", "-NoExit", "-EncodedCommand", encoded};
    start.console = Console::NewWindow;
  }
  return start;
}

}  // namespace pelmora::platform
