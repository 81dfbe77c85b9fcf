#pragma once

#include "core/ipc/commands.h"
#include "desktop/ui_thread.h"
#include "desktop/window_set.h"

namespace pelmora::desktop {

/// The commands that act on the calling window: its title, size and place, and its file dialogs.
void register_window_commands(ipc::Commands& commands, WindowSet& windows, UiThread& ui);

}  // namespace pelmora::desktop
