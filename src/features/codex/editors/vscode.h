#pragma once

// VS Code installations, their command-line script, and the bridge extension that lets the Codex
// CLI open in VS Code's integrated terminal (see docs/editors.md).

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/json/record.h"
#include "core/platform/environment.h"
#include "core/platform/process.h"
#include "features/codex/editors/terminal_app.h"

namespace pelmora::codex {

/// An accepted installation. `runtime` runs the command-line script as Node; it is the executable
/// itself.
struct VsCodeInstallation {
  Path executable;
  Path runtime;
  Path app_root;
};

struct VscodeBridgeStatus {
  std::optional<std::string> installed_version;
  std::string bundled_version;
  bool ready = false;

  static constexpr auto json = record(
      "VscodeBridgeStatus", field("installedVersion", &VscodeBridgeStatus::installed_version),
      field("bundledVersion", &VscodeBridgeStatus::bundled_version),
      field("ready", &VscodeBridgeStatus::ready));
};

/// The installation whose executable is `executable`, or "vscode_missing". Only the stable build
/// (product name "code") is accepted.
Result<VsCodeInstallation> vscode_read_application_name(const Path& executable);

/// The accepted installations among `candidates`, sorted by id, each once.
std::vector<TerminalApp> list_vscode_editors(std::span<const Path> candidates);

/// Runs VS Code's script as Node, without the variables that would hand it to a running window.
/// Callers append their own arguments.
platform::Command build_vscode_cli_command(const VsCodeInstallation& installation,
                                           platform::Environment environment);

/// Standard output and then standard error of the command, or "vscode_cli_spawn: …",
/// "vscode_cli_timeout" or "vscode_cli_failed: " and the output.
Result<std::string> run_vscode_cli(const platform::Command& command, std::chrono::seconds timeout);

/// The extension's version as a listing line gives it, when one is for our extension and carries
/// a semantic version.
std::optional<std::string> installed_bridge_version(std::string_view listing);

std::string builtin_bridge_version();

Result<VscodeBridgeStatus> query_vscode_bridge_status(const VsCodeInstallation& installation,
                                                      const platform::Environment& environment);

/// The extension package: its file name and its bytes.
struct BridgePackage {
  std::string file_name;
  std::string bytes;
};
Result<BridgePackage> build_bridge_package();

/// Installs the built-in extension and reads the status back. One installation at a time in the
/// whole process; another answers "vscode_install_busy" at once.
Result<VscodeBridgeStatus> install_vscode_bridge(const VsCodeInstallation& installation,
                                                 const platform::Environment& environment);

}  // namespace pelmora::codex
