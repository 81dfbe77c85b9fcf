/*
 * Declares the call that offers an Updates object's methods as commands.
 */
#pragma once

#include "core/ipc/commands.h"
#include "features/updates/updates.h"

namespace pelmora::updates {

void register_commands(ipc::Commands& commands, Updates& updates);

}  // namespace pelmora::updates
