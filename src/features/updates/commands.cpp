/*
 * Binds the update commands, under the names and argument names that callers use, to methods of
 * one Updates object; only cached_update_status names no arguments.
 */
#include "features/updates/commands.h"

namespace pelmora::updates {

void register_commands(ipc::Commands& commands, Updates& updates) {
  commands.async("check_cached_update", {"authToken"}, updates, &Updates::check);
  commands.async("prepare_cached_update", {"authToken"}, updates, &Updates::prepare);
  commands.async("cached_update_status", updates, &Updates::status);
  commands.async("install_cached_update", {"authToken", "expectedVersion"}, updates,
                 &Updates::install);
}

}  // namespace pelmora::updates
