/*
 * Declares the function that adds the hub's Codex tool commands to `ipc::Commands`.
 */
#pragma once

#include "core/ipc/commands.h"
#include "features/hub/codex_tools.h"

namespace pelmora::hub {

void register_commands(ipc::Commands& commands, const HubCodexTools& tools);

}  // namespace pelmora::hub
