#pragma once

#include <vector>

#include "core/base/result.h"
#include "core/platform/environment.h"
#include "features/codex/editors/launch_queue.h"
#include "features/codex/editors/terminal_app.h"
#include "features/codex/install/executables.h"

namespace pelmora::codex {

/// The terminals of this machine, then its VS Code installations. Terminals come first in the
/// platform's order; a VS Code installation replaces a terminal entry of the same path.
std::vector<TerminalApp> list_terminal_apps(const platform::Environment& environment);

/// Starts the Codex CLI in `directory`, in the terminal or VS Code installation `terminal`. Fails
/// with "directory_unavailable", "terminal_missing", "未在本机找到 Codex CLI", "启动终端失败: …"
/// or one of the VS Code launch codes.
Result<> open_codex_cli(const CodexLocator& locator, const std::string& terminal,
                        const std::string& directory, const LaunchTimeouts& timeouts = {});

}  // namespace pelmora::codex
