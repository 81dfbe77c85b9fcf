#include "core/platform/local_time.h"

#include <ctime>

namespace pelmora::platform {

std::chrono::minutes utc_offset(WallTime time) {
  const std::time_t seconds = unix_seconds(time);
  // localtime_s keeps the zone that the process read first; _tzset reads the machine's again.
  ::_tzset();
  std::tm local{};
  if (::localtime_s(&local, &seconds) != 0) return {};
  // The local fields read as UTC give the local time as a count of seconds.
  local.tm_isdst = 0;
  const std::time_t as_utc = ::_mkgmtime(&local);
  if (as_utc == -1) return {};
  return std::chrono::duration_cast<std::chrono::minutes>(std::chrono::seconds(as_utc - seconds));
}

}  // namespace pelmora::platform
