#pragma once

#include "core/ipc/commands.h"
#include "features/proxy/preference.h"

namespace pelmora::proxy {

void register_commands(ipc::Commands& commands, PreferenceStore& preference);

}  // namespace pelmora::proxy
