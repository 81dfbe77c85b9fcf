#pragma once

#include <condition_variable>
#include <mutex>
#include <set>

#include "core/base/clock.h"

namespace pelmora {

/// A clock that stands still until the test advances it. Thread-safe.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime start = *parse_rfc3339("2026-03-09T08:00:00Z")) : start_(start) {}

  /// Moves the time on, and wakes the threads whose sleep is then over.
  void advance(Duration duration);

  /// Moves only the wall clock, as when the machine sleeps (the steady clock does not count it)
  /// or the user sets the time. Backwards too.
  void move_wall(Duration duration);

  /// Blocks until `count` threads sleep on deadlines that are still ahead. Call it before
  /// `advance`, or a job may only begin its sleep after the time has moved.
  void wait_for_sleepers(std::size_t count = 1) const;

  WallTime now() const override;
  SteadyTime steady_now() const override;
  bool sleep_until(SteadyTime deadline, std::stop_token stop) const override;

 private:
  SteadyTime steady_now_locked() const;

  const WallTime start_;
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  mutable std::multiset<SteadyTime> deadlines_;
  Duration elapsed_{};
  Duration wall_moved_{};
};

}  // namespace pelmora
