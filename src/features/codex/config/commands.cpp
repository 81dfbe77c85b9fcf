#include "features/codex/config/commands.h"

#include "features/codex/config/config_view.h"
#include "features/codex/config/context_window.h"
#include "features/codex/config/raw_editor.h"

namespace pelmora::codex {

void register_config_commands(ipc::Commands& commands, const CodexConfig& codex,
                              const RelayLink& link, SettingsStore& settings) {
  commands.async("apply_relay_config", {"config"}, link, &RelayLink::apply);
  // The id is not used: the UI may pass that of someone else's provider.
  commands.async("clear_relay_config", {"providerId"},
                 [&](const std::optional<std::string>&) { return link.clear(); });
  commands.async("read_relay_status", [&] { return inspect_codex_relay_link(codex); });
  commands.async("read_codex_config_snapshot", [&] { return read_codex_config_snapshot(codex); });
  commands.async("read_codex_config_editor", [&] { return read_codex_config_editor(codex); });
  commands.async("save_codex_config_editor", {"input"}, [&](const CodexConfigEditorSave& input) {
    return save_codex_config_editor(codex, input);
  });
  commands.sync("read_context_window_setting",
                [&] { return read_context_window_setting(settings); });
}

void register_transport_commands(ipc::Commands& commands, const CodexConfig& codex,
                                 GatewayProbe gateway) {
  commands.async("read_codex_transport_notice",
                 [&codex, gateway] { return read_codex_transport_notice(codex, gateway); });
  commands.async(
      "repair_codex_http_transport", {"expectedHash", "providerId", "generation"},
      [&codex, gateway](std::string_view hash, std::string_view id, std::string_view generation) {
        return repair_codex_http_transport(codex, gateway, hash, id, generation);
      });
}

}  // namespace pelmora::codex
