/*
 * Binds the command names used over IPC to the methods of one gateway. Starting, stopping and
 * probing are registered as asynchronous, the rest as synchronous.
 */
#include "features/gateway/commands.h"

#include "features/gateway/probe.h"

namespace pelmora::gateway {

void register_commands(ipc::Commands& commands, Gateway& gateway) {
  commands.async("start_codex_proxy", {"options"}, gateway, &Gateway::start);
  commands.async("stop_codex_proxy_cmd", gateway, &Gateway::stop);
  commands.sync("codex_proxy_status", gateway, &Gateway::status);
  commands.sync("update_codex_proxy_upstream", {"config"}, gateway, &Gateway::update_upstream);
  commands.sync("set_codex_proxy_upstream_override", {"config"}, gateway,
                &Gateway::set_upstream_override);
  commands.sync("set_codex_catalog_routes", {"routes"}, gateway, &Gateway::set_catalog_routes);
  commands.sync("codex_proxy_recent_events", gateway, &Gateway::recent_events);
  commands.sync("read_proxy_usage_rollups", gateway, &Gateway::read_usage_rollups);
  // The probe is a free function, so a lambda supplies the gateway. It holds the gateway by
  // reference, so the gateway must outlive the registered commands.
  commands.async("probe_relay_via_proxy", {"model"},
                 [&](std::string_view model, std::stop_token stop) {
                   return probe_relay_via_proxy(gateway, model, stop);
                 });
}

}  // namespace pelmora::gateway
