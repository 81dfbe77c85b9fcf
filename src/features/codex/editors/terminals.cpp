/*
 * Lists the programs that can host the Codex CLI and starts it in a chosen one. A choice is the
 * path that the list gave as an id, and open_codex_cli matches it against candidates gathered
 * anew, so it relies on no earlier list. VS Code installations go through the launch queue, while
 * other terminals are started as detached processes.
 */
#include "features/codex/editors/terminals.h"

#include <algorithm>
#include <system_error>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/platform/terminals.h"

namespace pelmora::codex {
namespace {

// A path that cannot be examined counts as absent, and the first entry with an id wins over later
// ones.
void add_terminal_if_present(std::vector<TerminalApp>& list, const std::string& name,
                             const Path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return;
  std::string id = utf8_lossy(to_utf8(path));
  if (std::ranges::find(list, id, &TerminalApp::id) != list.end()) return;
  list.push_back({std::move(id), name, "terminal"});
}

bool is_listable_folder(const Path& folder) {
  std::error_code error;
  if (!folder.is_absolute() || names_no_file(folder) ||
      !std::filesystem::is_directory(folder, error)) {
    return false;
  }
  // Opening the folder shows whether it may be read; one that exists but refuses listing fails
  // here.
  std::filesystem::directory_iterator listing(folder, error);
  return !error;
}

}  // namespace

std::vector<TerminalApp> list_terminal_apps(const platform::Environment& environment) {
  std::vector<TerminalApp> list;
  for (const auto& candidate : platform::terminal_candidates(environment)) {
    add_terminal_if_present(list, candidate.name, candidate.path);
  }
  for (TerminalApp& editor : list_vscode_editors(platform::vscode_candidates(environment))) {
    // Erasing before appending leaves a shared path in the list once, as a "vscode" entry behind
    // the terminals.
    std::erase_if(list, [&](const TerminalApp& entry) { return entry.id == editor.id; });
    list.push_back(std::move(editor));
  }
  return list;
}

Result<> open_codex_cli(const CodexLocator& locator, const std::string& terminal,
                        const std::string& directory, const LaunchTimeouts& timeouts) {
  const Path folder = to_path(directory);
  if (!is_listable_folder(folder)) return fail("directory_unavailable");
  // Trimming serves this blank check alone. The text is matched untrimmed below, so "
  // /usr/bin/xterm" finds nothing.
  if (trim(terminal).empty()) return fail("terminal_missing");
  const auto codex = locator.locate_cli();
  if (!codex) return fail("未在本机找到 Codex CLI");

  const platform::Environment& environment = locator.environment();
  const Path program = to_path(terminal);
  // Asked before the terminals, so a path known as both opens as VS Code, just as the list shows
  // it.
  const auto editors = list_vscode_editors(platform::vscode_candidates(environment));
  if (std::ranges::find(editors, terminal, &TerminalApp::id) != editors.end()) {
    const VsCodeInstallation installation = TRY(vscode_read_application_name(program));
    return launch_codex_in_vscode(installation, folder, *codex, environment, timeouts);
  }

  // Only a terminal that the list offers is started: the window names a choice, not a program.
  const auto terminals = platform::terminal_candidates(environment);
  const auto listed = std::ranges::find_if(terminals, [&](const platform::TerminalProgram& known) {
    return to_utf8(known.path) == terminal;
  });
  std::error_code error;
  // A candidate may name a program that is not installed, so the file is checked too.
  if (listed == terminals.end() || !std::filesystem::is_regular_file(program, error)) {
    return fail("terminal_missing");
  }
  const auto start = platform::terminal_start(program, folder, *codex, environment);
  return prefixed("启动终端失败: ", platform::start_detached(start.command, start.console));
}

}  // namespace pelmora::codex
