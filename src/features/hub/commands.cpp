/*
 * Binds two asynchronous IPC commands to `HubCodexTools` methods; only the sync one takes an
 * argument, `apiKey`.
 */
#include "features/hub/commands.h"

namespace pelmora::hub {

void register_commands(ipc::Commands& commands, const HubCodexTools& tools) {
  commands.async("sync_hub_codex_tools", {"apiKey"}, tools, &HubCodexTools::sync);
  commands.async("clear_hub_codex_tools", tools, &HubCodexTools::cleanup);
}

}  // namespace pelmora::hub
