/*
 * Turns points in time into local dates and timestamps. Both methods ask for the UTC offset at the
 * very time they format, so times on either side of a clock change each get their own, and then
 * read the shifted time as calendar fields.
 */
#include "features/gateway/log/calendar.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace pelmora::gateway {
namespace {

/// The number in at least `width` characters, its sign among them, with zeros before its digits.
void append_padded(std::string& out, std::int64_t number, int width) {
  std::array<char, 24> digits;
  const auto magnitude = static_cast<std::uint64_t>(number < 0 ? -number : number);
  const auto length = static_cast<int>(
      std::to_chars(digits.data(), digits.data() + digits.size(), magnitude).ptr - digits.data());
  if (number < 0) out += '-';
  // The sign takes up one place of the width: -5 in a width of 4 becomes "-005".
  const int shown = length + (number < 0 ? 1 : 0);
  if (shown < width) out.append(static_cast<std::size_t>(width - shown), '0');
  out.append(digits.data(), static_cast<std::size_t>(length));
}

}  // namespace

std::string Calendar::date(WallTime time) const {
  return format_date(time + utc_offset_(time));
}

std::string Calendar::stamp(WallTime time) const {
  const std::chrono::minutes offset = utc_offset_(time);
  const WallTime local = time + offset;
  // Rounds down, not towards zero, so a time before 1970 falls on the right day: one second before
  // the epoch is 23:59:59 on 1969-12-31.
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(std::chrono::floor<Duration>(local - day));
  // The sign is written apart from the digits, since the hours alone can lose it: -30 minutes has
  // 0 hours, yet must read "-00:30".
  const auto minutes = std::abs(offset.count());
  // Every row of the request log has one, so it is put together by hand.
  std::string text;
  // The usual text with a fraction has 29 characters, so it fits without growing.
  text.reserve(32);
  append_padded(text, static_cast<int>(date.year()), 4);
  text += '-';
  append_padded(text, static_cast<unsigned>(date.month()), 2);
  text += '-';
  append_padded(text, static_cast<unsigned>(date.day()), 2);
  text += 'T';
  append_padded(text, clock.hours().count(), 2);
  text += ':';
  append_padded(text, clock.minutes().count(), 2);
  text += ':';
  append_padded(text, clock.seconds().count(), 2);
  if (const auto millis = clock.subseconds().count(); millis != 0) {
    text += '.';
    // The padding keeps the fraction's value: 7 ms is ".007", not ".7".
    append_padded(text, millis, 3);
  }
  text += offset.count() < 0 ? '-' : '+';
  append_padded(text, minutes / 60, 2);
  text += ':';
  append_padded(text, minutes % 60, 2);
  return text;
}

}  // namespace pelmora::gateway
