#include "core/platform/system_info.h"

#include "core/platform/process.h"

namespace pelmora::platform {

std::string_view package_system() {
  return "win32";
}

std::string_view system_name() {
  return "windows";
}

std::string_view processor_name() {
#if defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#else
  return "x86_64";
#endif
}

std::string executable_name(std::string_view stem) {
  return std::string(stem) + ".exe";
}

std::optional<std::string> system_version() {
  // "ver" is built into the command interpreter; its banner is the one place that names the build.
  const auto banner = run({"cmd", {"/C", "ver"}, Environment::current()});
  if (!banner) return std::nullopt;
  return version_in_ver_banner(banner->output);
}

}  // namespace pelmora::platform
