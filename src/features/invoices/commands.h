/*
 * Declares the hook that registers the invoice commands; `network` must outlive them.
 */
#pragma once

#include "core/ipc/commands.h"
#include "core/net/network_access.h"

namespace pelmora::invoices {

void register_commands(ipc::Commands& commands, const net::NetworkAccess& network);

}  // namespace pelmora::invoices
