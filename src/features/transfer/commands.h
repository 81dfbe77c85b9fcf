#pragma once

#include "core/ipc/commands.h"
#include "features/transfer/chat_transfer.h"

namespace pelmora::transfer {

/// The thread list, both session starts, the status and the cancel.
void register_commands(ipc::Commands& commands, ChatTransfer& transfer);

}  // namespace pelmora::transfer
