#include "features/relays/commands.h"

namespace pelmora::relays {

void register_commands(ipc::Commands& commands, Relays& relays, const RelayProber& prober,
                       CcSwitchImport& cc_switch) {
  commands.sync("read_custom_relay_config", {"ownerUserId"}, relays, &Relays::list);
  commands.sync("save_custom_relay_config", {"ownerUserId", "config"}, relays, &Relays::save);
  commands.sync("reorder_custom_relay_services", {"ownerUserId", "order"}, relays,
                &Relays::reorder);
  commands.sync("delete_custom_relay_config", {"ownerUserId", "id"}, relays, &Relays::remove);
  commands.async("read_custom_relay_secret", {"ownerUserId", "id"}, relays,
                 &Relays::effective_service);
  commands.async("list_custom_relay_models", {"ownerUserId", "id", "draft"}, prober,
                 &RelayProber::list_models);
  commands.async("test_custom_relay_service", {"ownerUserId", "id", "model"}, prober,
                 &RelayProber::test);
  commands.sync("scan_cc_switch_codex_providers", cc_switch, &CcSwitchImport::scan);
  commands.sync("import_cc_switch_codex_providers", {"ownerUserId", "items"}, cc_switch,
                &CcSwitchImport::import_providers);
}

}  // namespace pelmora::relays
