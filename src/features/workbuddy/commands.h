#pragma once

#include "core/ipc/commands.h"
#include "features/workbuddy/workbuddy.h"

namespace pelmora::workbuddy {

void register_commands(ipc::Commands& commands, WorkBuddy& workbuddy);

}  // namespace pelmora::workbuddy
