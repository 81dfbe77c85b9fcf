#pragma once

#include "core/ipc/commands.h"
#include "features/relays/cc_switch_import.h"
#include "features/relays/relay_prober.h"
#include "features/relays/relays.h"

namespace pelmora::relays {

void register_commands(ipc::Commands& commands, Relays& relays, const RelayProber& prober,
                       CcSwitchImport& cc_switch);

}  // namespace pelmora::relays
