/*
 * Declares the call that offers the route features over IPC.
 */
#pragma once

#include "core/ipc/commands.h"
#include "features/routes/routes.h"

namespace pelmora::routes {

void register_commands(ipc::Commands& commands, Routes& routes);

}  // namespace pelmora::routes
