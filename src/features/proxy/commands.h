#pragma once

#include "core/ipc/commands.h"
#include "features/proxy/network_proxy.h"
#include "features/proxy/preference.h"

namespace pelmora::proxy {

void register_commands(ipc::Commands& commands, PreferenceStore& preference,
                       const NetworkProxy& network_proxy);

}  // namespace pelmora::proxy
