#pragma once

#include "core/ipc/commands.h"
#include "features/pet/pet.h"

namespace pelmora::pet {

/// The pet's commands that need no window.
void register_commands(ipc::Commands& commands, Pet& pet);

}  // namespace pelmora::pet
