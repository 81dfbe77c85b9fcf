#pragma once

#include "core/ipc/commands.h"
#include "features/tessary/store.h"

namespace pelmora::tessary {

/// The store's commands. Each runs on the store's one connection, in order.
void register_store_commands(ipc::Commands& commands, TessaryStore& store);

}  // namespace pelmora::tessary
