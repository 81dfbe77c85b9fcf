#include "features/codex/install/client_profile.h"

#include "core/platform/system_info.h"
#include "features/proxy/system_proxy.h"

namespace pelmora::codex {

ClientProfile client_profile_env(const CodexLocator& locator) {
  ClientProfile profile{.os = std::string(platform::system_name()),
                        .os_version = platform::system_version(),
                        .arch = std::string(platform::processor_name())};
  if (const auto cli = locator.locate_cli()) {
    profile.cli_installed = true;
    profile.cli_version = locator.probe_version(*cli);
  }
  const proxy::SystemProxyInfo proxy = proxy::inspect_system_proxy_ownership(locator.environment());
  profile.system_proxy = system_proxy_kind(proxy.probed, proxy.ours, proxy.pac, proxy.fixed);
  return profile;
}

std::string system_proxy_kind(bool probed, bool ours, bool pac, bool fixed) {
  if (!probed) return "unknown";
  if (ours) return "ours";
  if (pac) return "pac";
  return fixed ? "fixed" : "none";
}

}  // namespace pelmora::codex
