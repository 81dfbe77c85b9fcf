#pragma once

#include "core/ipc/commands.h"
#include "features/codex/install/executables.h"

namespace pelmora::codex {

void register_editor_commands(ipc::Commands& commands, const CodexLocator& locator);

}  // namespace pelmora::codex
