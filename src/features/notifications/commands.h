/*
 * Declares the one call that wires a notifier to its IPC commands.
 */
#pragma once

#include "core/ipc/commands.h"
#include "features/notifications/notifier.h"

namespace pelmora::notifications {

void register_commands(ipc::Commands& commands, Notifier& notifier);

}  // namespace pelmora::notifications
