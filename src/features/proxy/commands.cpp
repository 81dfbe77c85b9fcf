#include "features/proxy/commands.h"

namespace pelmora::proxy {

void register_commands(ipc::Commands& commands, PreferenceStore& preference,
                       const NetworkProxy& network_proxy, ipc::RequestGuard& guard) {
  commands.async("network_proxy_preference", preference, &PreferenceStore::read);
  commands.async("set_network_proxy_mode", {"mode", "cliRequestId"},
                 [&](Mode mode, const std::optional<std::string>& cli_request) {
                   return guard.run(cli_request, [&] { return preference.set_mode(mode); });
                 });
  commands.async("system_proxy_info", network_proxy, &NetworkProxy::system_proxy_info);
}

}  // namespace pelmora::proxy
