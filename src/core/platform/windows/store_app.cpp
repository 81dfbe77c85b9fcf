#include "core/platform/store_app.h"

#include <string>

namespace pelmora::platform {

bool has_app_store() {
  return true;
}

Result<ProcessOutput> run_powershell(std::string_view script) {
  return run(
      {"powershell", {"-NoProfile", "-Command", std::string(script)}, Environment::current()});
}

Result<> launch_packaged_app(std::string_view application_id) {
  const auto launcher = run({"explorer.exe",
                             {"shell:AppsFolder\\" + std::string(application_id)},
                             Environment::current()});
  if (!launcher) return std::unexpected(launcher.error());
  return {};
}

}  // namespace pelmora::platform
