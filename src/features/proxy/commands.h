#pragma once

#include "core/ipc/commands.h"
#include "core/ipc/request_guard.h"
#include "features/proxy/network_proxy.h"
#include "features/proxy/preference.h"

namespace pelmora::proxy {

/// A mode change that the desktop CLI asked for is saved only while `guard` finds its request live.
void register_commands(ipc::Commands& commands, PreferenceStore& preference,
                       const NetworkProxy& network_proxy, ipc::RequestGuard& guard);

}  // namespace pelmora::proxy
