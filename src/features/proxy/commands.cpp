#include "features/proxy/commands.h"

namespace pelmora::proxy {

void register_commands(ipc::Commands& commands, PreferenceStore& preference,
                       const NetworkProxy& network_proxy) {
  commands.async("network_proxy_preference", preference, &PreferenceStore::read);
  commands.async("set_network_proxy_mode", {"mode"}, preference, &PreferenceStore::set_mode);
  commands.async("system_proxy_info", network_proxy, &NetworkProxy::system_proxy_info);
}

}  // namespace pelmora::proxy
