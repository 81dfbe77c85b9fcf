#pragma once

#include "core/ipc/commands.h"
#include "features/pet/desktop_pet.h"
#include "features/pet/pet.h"

namespace pelmora::pet {

/// The pet's commands that need no window.
void register_commands(ipc::Commands& commands, Pet& pet);

/// Those that work on the pet's windows, for the shell that has them.
void register_window_commands(ipc::Commands& commands, DesktopPet& desktop);

}  // namespace pelmora::pet
