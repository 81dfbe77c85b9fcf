#pragma once

#include <string>

#include "core/json/record.h"

namespace pelmora::codex {

/// A program that can host the Codex CLI: a terminal, or a VS Code installation.
struct TerminalApp {
  /// The program's path.
  std::string id;
  std::string name;
  /// "terminal" or "vscode".
  std::string kind;

  static constexpr auto json =
      record("TerminalApp", field("id", &TerminalApp::id), field("name", &TerminalApp::name),
             field("kind", &TerminalApp::kind));
};

inline constexpr std::string_view kVsCodeEntryName = "VS Code（内置终端）";

}  // namespace pelmora::codex
