#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/base/clock.h"

namespace pelmora::gateway {

/// How far local time is ahead of UTC at a given time.
using UtcOffset = std::function<std::chrono::minutes(WallTime)>;

/// The clock as the user reads it: log files and rollups go by local days. Thread-safe.
class Calendar {
 public:
  Calendar(const Clock& clock, UtcOffset utc_offset)
      : clock_(clock), utc_offset_(std::move(utc_offset)) {}

  WallTime now() const { return clock_.now(); }
  /// The local date: "2026-03-09".
  std::string date(WallTime time) const;
  std::string today() const { return date(now()); }
  /// The local time with its offset: "2026-03-09T23:59:59.250+08:00", with no fraction when it is
  /// zero.
  std::string stamp(WallTime time) const;

 private:
  const Clock& clock_;
  UtcOffset utc_offset_;
};

}  // namespace pelmora::gateway
