#pragma once

#include "core/ipc/commands.h"
#include "features/accounts/accounts.h"

namespace pelmora::accounts {

void register_commands(ipc::Commands& commands, Accounts& accounts);

}  // namespace pelmora::accounts
