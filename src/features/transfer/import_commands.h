#pragma once

#include "core/ipc/commands.h"
#include "features/transfer/import.h"

namespace pelmora::transfer {

/// The preview and the import of received chats. Opening measures the accepted scrypt work
/// factor on first use and keeps it.
void register_import_commands(ipc::Commands& commands, ChatImportContext context);

}  // namespace pelmora::transfer
