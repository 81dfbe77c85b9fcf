/*
 * Converts between WallTime and text in UTC. Parsing first checks that the text has the expected
 * shape and only then reads the numbers, so digits_at is given nothing but digits. parse_rfc3339
 * cuts its text into date, time of day and offset, hands each to its own parser, and succeeds only
 * if all three do.
 */
#include "core/base/time.h"

#include <fmt/core.h>

#include "core/base/text.h"

namespace pelmora {
namespace {

namespace chrono = std::chrono;

/// Whether `text` is `shape` with a digit in place of each "0".
bool has_shape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '0' ? !is_ascii_digit(text[i]) : text[i] != shape[i]) return false;
  }
  return true;
}

int digits_at(std::string_view text, std::size_t at, std::size_t count) {
  return parse_integer<int>(text.substr(at, count)).value_or(0);
}

std::optional<Duration> parse_hours_and_minutes(std::string_view text) {
  if (!has_shape(text, "00:00")) return std::nullopt;
  const chrono::hours hours(digits_at(text, 0, 2));
  const chrono::minutes minutes(digits_at(text, 3, 2));
  if (hours > 23h || minutes > 59min) return std::nullopt;
  return hours + minutes;
}

/// "08:05:00" or "08:05:00.25".
std::optional<Duration> parse_time_of_day(std::string_view text) {
  // Without a point the fraction counts as "0", so an empty fraction can only mean a point with
  // nothing after it, which is refused.
  const auto [whole, fraction] = split_once(text, ".").value_or(std::pair(text, "0"));
  if (!has_shape(whole, "00:00:00")) return std::nullopt;
  if (fraction.empty() || !trim_start(fraction, "0123456789").empty()) return std::nullopt;
  const auto minutes = parse_hours_and_minutes(whole.substr(0, 5));
  const chrono::seconds seconds(digits_at(whole, 6, 2));
  if (!minutes || seconds > 60s) return std::nullopt;  // 60 is a leap second.
  // The padding guarantees three digits to read as milliseconds: "5" becomes "500", and
  // "123456789" gives 123.
  return *minutes + seconds + Duration(digits_at(std::string(fraction) + "00", 0, 3));
}

std::optional<Duration> parse_offset(std::string_view text) {
  if (text == "Z" || text == "z") return 0ms;
  // `text` must not be empty, as substr(1) would throw. A lone sign leaves nothing here and fails
  // the shape check.
  const auto size = parse_hours_and_minutes(text.substr(1));
  if (!size || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  return text[0] == '-' ? -*size : *size;
}

}  // namespace

std::string format_date(WallTime time) {
  // Flooring, unlike a cast that rounds towards zero, keeps times before 1970 in their own day: -1
  // ms belongs to 1969-12-31.
  const chrono::year_month_day date(chrono::floor<chrono::days>(time));
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string format_rfc3339(WallTime time) {
  const chrono::hh_mm_ss clock(time - chrono::floor<chrono::days>(time));
  return fmt::format("{}T{:02}:{:02}:{:02}.{:03}Z", format_date(time), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

std::optional<WallTime> parse_date(std::string_view text) {
  if (!has_shape(text, "0000-00-00")) return std::nullopt;
  const auto date =
      chrono::year(digits_at(text, 0, 4)) / digits_at(text, 5, 2) / digits_at(text, 8, 2);
  // Well-shaped digits can still name no real day, such as 2025-02-29 or month 00.
  if (!date.ok()) return std::nullopt;
  return chrono::sys_days(date);
}

std::optional<WallTime> parse_rfc3339(std::string_view text) {
  const std::size_t time_at = text.find_first_of("Tt ");
  // Starting at the separator skips the hyphens of the date. Without a separator time_at is npos,
  // so this finds nothing either and the function returns before time_at + 1 could wrap to 0.
  const std::size_t offset_at = text.find_first_of("Zz+-", time_at);
  if (offset_at == std::string_view::npos) return std::nullopt;
  const auto date = parse_date(text.substr(0, time_at));
  const auto time = parse_time_of_day(text.substr(time_at + 1, offset_at - time_at - 1));
  const auto offset = parse_offset(text.substr(offset_at));
  if (!date || !time || !offset) return std::nullopt;
  // A positive offset means local time is ahead of UTC: 00:30 at +08:00 is 16:30 on the day
  // before.
  return *date + *time - *offset;
}

}  // namespace pelmora
