#include "features/codex/install/client_profile.h"

#include "core/platform/system_info.h"

namespace pelmora::codex {

ClientProfile client_profile_env(const CodexLocator& locator) {
  ClientProfile profile{.os = std::string(platform::system_name()),
                        .os_version = platform::system_version(),
                        .arch = std::string(platform::processor_name())};
  if (const auto cli = locator.locate_cli()) {
    profile.cli_installed = true;
    profile.cli_version = locator.probe_version(*cli);
  }
  return profile;
}

}  // namespace pelmora::codex
