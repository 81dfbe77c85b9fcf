#pragma once

#include "core/ipc/commands.h"
#include "core/platform/folders.h"
#include "core/product/product.h"

namespace pelmora::desktop {

/// The shell's commands that need no window: the version, autostart, and opening things outside.
void register_system_commands(ipc::Commands& commands, const Product& product,
                              const platform::Folders& folders,
                              const platform::Environment& environment);

}  // namespace pelmora::desktop
