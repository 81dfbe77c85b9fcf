#pragma once

#include <stop_token>

#include "core/base/time.h"

namespace pelmora {

/// Where features get the time, so that a test can move it. Thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;

  virtual WallTime now() const = 0;
  virtual SteadyTime steady_now() const = 0;

  /// Blocks until `deadline`. False when `stop` ended the wait.
  virtual bool sleep_until(SteadyTime deadline, std::stop_token stop) const = 0;

  bool sleep_for(Duration duration, std::stop_token stop) const {
    return sleep_until(steady_now() + duration, std::move(stop));
  }
};

class SystemClock final : public Clock {
 public:
  WallTime now() const override;
  SteadyTime steady_now() const override;
  bool sleep_until(SteadyTime deadline, std::stop_token stop) const override;
};

}  // namespace pelmora
