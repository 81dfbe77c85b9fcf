#include "features/proxy/commands.h"

namespace pelmora::proxy {

void register_commands(ipc::Commands& commands, PreferenceStore& preference) {
  commands.async("network_proxy_preference", preference, &PreferenceStore::read);
  commands.async("set_network_proxy_mode", {"mode"}, preference, &PreferenceStore::set_mode);
}

}  // namespace pelmora::proxy
