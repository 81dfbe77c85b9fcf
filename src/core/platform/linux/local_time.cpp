#include "core/platform/local_time.h"

#include <ctime>

namespace pelmora::platform {

std::chrono::minutes utc_offset(WallTime time) {
  const std::time_t seconds = unix_seconds(time);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return {};
  return std::chrono::duration_cast<std::chrono::minutes>(std::chrono::seconds(local.tm_gmtoff));
}

}  // namespace pelmora::platform
