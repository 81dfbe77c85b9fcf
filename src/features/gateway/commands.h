/*
 * Declares the call that exposes a gateway's operations as IPC commands.
 */
#pragma once

#include "core/ipc/commands.h"
#include "features/gateway/gateway.h"

namespace pelmora::gateway {

void register_commands(ipc::Commands& commands, Gateway& gateway);

}  // namespace pelmora::gateway
