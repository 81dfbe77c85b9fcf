#pragma once

#include "core/ipc/commands.h"
#include "core/platform/environment.h"

namespace pelmora::remote {

void register_machine_commands(ipc::Commands& commands, const platform::Environment& environment);

}  // namespace pelmora::remote
