#pragma once

#include <functional>

#include "core/ipc/commands.h"
#include "core/product/product.h"
#include "features/codex/install/executables.h"

namespace pelmora::codex {

struct InstallHooks {
  /// Whether Codex's configuration routes it through this program now.
  std::function<bool()> codex_is_linked;
  /// Runs after the desktop app was restarted, so that its transport is checked afresh.
  std::function<void()> app_restarted;
  CodexAppSources app_sources;
  /// A development build runs a program in the app's place, which then counts as installed.
  bool app_stand_in = false;
};

void register_install_commands(ipc::Commands& commands, CodexLocator& locator, InstallHooks hooks);

}  // namespace pelmora::codex
