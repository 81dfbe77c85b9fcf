#pragma once

#include <chrono>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/platform/environment.h"
#include "features/codex/editors/vscode.h"

namespace pelmora::codex {

/// How long a launch waits for its steps. Tests shorten them.
struct LaunchTimeouts {
  std::chrono::seconds new_window{15};
  std::chrono::milliseconds result{60000};
};

/// The folder through which launch requests reach the bridge extension.
Path vscode_launch_queue(const Path& home);

/// Opens the Codex CLI at `codex` in `folder`, in VS Code's integrated terminal, by writing a
/// request into the queue, asking VS Code for a new window on `folder` and waiting for the
/// extension's result. Fails with the codes that the UI maps to its own messages
/// ("vscode_bridge_required", "vscode_launch_unconfirmed", "vscode_workspace_untrusted", ...).
/// Blocks for as long as `timeouts` allow. Several launches may run at once.
Result<> launch_codex_in_vscode(const VsCodeInstallation& installation, const Path& folder,
                                const Path& codex, const platform::Environment& environment,
                                const LaunchTimeouts& timeouts = {});

}  // namespace pelmora::codex
