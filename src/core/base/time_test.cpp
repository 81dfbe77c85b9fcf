/*
 * Checks parse_rfc3339 through format_rfc3339, so that different spellings are compared in one
 * normal form, and then with near misses that must yield nothing.
 */
#include "core/base/time.h"

#include "support/expect.h"

namespace pelmora {
namespace {

TEST(Rfc3339, ReadsOffsetsAndFractionsIntoUtc) {
  // The second case crosses into the previous year, and the third lies before the epoch, where the
  // day must be rounded down, not towards zero.
  for (const auto& [text, utc] : std::vector<std::pair<std::string, std::string>>{
           {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59.000Z"},
           {"2026-01-01t00:30:00.5+08:00", "2025-12-31T16:30:00.500Z"},
           {"1969-12-31 23:00:00.123456789-00:30", "1969-12-31T23:30:00.123Z"},
           {"9999-12-31T00:00:00z", "9999-12-31T00:00:00.000Z"},
       }) {
    EXPECT_EQ(format_rfc3339(parse_rfc3339(text).value()), utc);
  }
  EXPECT_EQ(unix_seconds(parse_rfc3339("2001-09-09T01:46:40Z").value()), 1'000'000'000);
}

TEST(Rfc3339, RefusesWhatOnlyLooksLikeIt) {
  for (const auto* text : {"", "2026-01-01", "2026-01-01T00:00:00", "2025-02-29T00:00:00Z",
                           "2026-01-01T24:00:00Z", "2026-01-01T00:00:00.Z", "2026-1-1T00:00:00Z",
                           "2026-01-01T00:00:00+0800", "2026-01-01T00:00:00Z "}) {
    EXPECT_EQ(parse_rfc3339(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace pelmora
