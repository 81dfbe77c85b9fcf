/*
 * Declares the single call that registers the host's commands on a service.
 */
#pragma once

#include "core/ipc/commands.h"
#include "features/tessary/host/host_service.h"

namespace pelmora::tessary::host {

void register_host_commands(ipc::Commands& commands, HostService& service);

}  // namespace pelmora::tessary::host
