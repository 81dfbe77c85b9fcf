#pragma once

#include "core/ipc/commands.h"
#include "core/store/settings_store.h"

namespace pelmora::desktop {

/// The page's access to the store files, which it shares with the back end.
void register_store_commands(ipc::Commands& commands, SettingsStores& stores);

}  // namespace pelmora::desktop
