#include "core/platform/local_time.h"

#include <ctime>

namespace pelmora::platform {

std::chrono::minutes utc_offset(WallTime time) {
  const std::time_t seconds = unix_seconds(time);
  // localtime_r keeps the zone that the process read first. The machine's zone may have changed
  // since, as it does on a laptop that travels; tzset reads it again when it has.
  ::tzset();
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return {};
  return std::chrono::duration_cast<std::chrono::minutes>(std::chrono::seconds(local.tm_gmtoff));
}

}  // namespace pelmora::platform
