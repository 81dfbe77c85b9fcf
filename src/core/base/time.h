#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmora {

using namespace std::chrono_literals;

using Duration = std::chrono::milliseconds;
/// Calendar time, for what is stored or shown. Milliseconds reach every four-digit year.
using WallTime = std::chrono::sys_time<Duration>;
/// Time that never jumps, for ages and deadlines.
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr std::int64_t unix_millis(WallTime time) {
  return time.time_since_epoch().count();
}
constexpr std::int64_t unix_seconds(WallTime time) {
  return std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
}
/// Milliseconds since the Unix epoch, or 0 for a time before it.
constexpr std::uint64_t epoch_ms_or_zero(WallTime time) {
  const std::int64_t millis = unix_millis(time);
  return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}
constexpr WallTime from_unix_millis(std::int64_t millis) {
  return WallTime(Duration(millis));
}

/// The day in UTC: "2026-03-09".
std::string format_date(WallTime time);
/// In UTC with milliseconds: "2026-03-09T08:05:00.250Z".
std::string format_rfc3339(WallTime time);

/// The start, in UTC, of a day written as `format_date` writes it.
std::optional<WallTime> parse_date(std::string_view text);
/// Any RFC 3339 date-time. Digits beyond milliseconds are dropped.
std::optional<WallTime> parse_rfc3339(std::string_view text);

}  // namespace pelmora
