/*
 * Describes the system to portable code: fixed names, the processor chosen at compile time, and
 * the kernel's release asked at run time.
 */
#include "core/platform/system_info.h"

#include <sys/utsname.h>

namespace pelmora::platform {

std::string_view package_system() {
  return "linux";
}

std::string_view system_name() {
  return "linux";
}

std::string_view processor_name() {
#if defined(__aarch64__)
  return "aarch64";
#else
  return "x86_64";
#endif
}

std::string executable_name(std::string_view stem) {
  return std::string(stem);
}

// This is the kernel's release, not the distribution's version.
std::optional<std::string> system_version() {
  utsname names{};
  if (::uname(&names) != 0 || names.release[0] == '\0') return std::nullopt;
  return std::string(names.release);
}

}  // namespace pelmora::platform
