#pragma once

#include "core/ipc/commands.h"
#include "features/automation/automation.h"
#include "features/automation/launcher.h"
#include "features/automation/status.h"

namespace pelmora::automation {

void register_commands(ipc::Commands& commands, Automation& automation, const Launcher& launcher,
                       const StatusSources& status);

/// At start-up: refreshes a launcher of ours, and turns local access on if it was left on.
void desktop_cli_initialize(Automation& automation, const Launcher& launcher);

}  // namespace pelmora::automation
