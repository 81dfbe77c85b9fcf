#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/base/clock.h"
#include "features/routes/route_state.h"

namespace pelmora::routes {

/// One measured latency. An origin that did not answer has none.
struct RouteSample {
  std::string origin;
  std::optional<double> ms;

  static constexpr auto json =
      record("RouteSample", field("origin", &RouteSample::origin), field("ms", &RouteSample::ms));
};

/// What has failed lately, and the choice of origin that follows from it. Kept in memory only.
/// Thread-safe.
class RouteHealth {
 public:
  explicit RouteHealth(const Clock& clock) : clock_(clock) {}

  /// The `manual` origin if it answered and has not failed lately. Otherwise the fastest candidate,
  /// where those that failed lately come last and the earlier wins a tie.
  std::optional<std::string> select_route_origin(std::span<const std::string> candidates,
                                                 std::span<const RouteSample> samples,
                                                 const std::optional<std::string>& manual) const;

  /// Marks `origin` as failed. False when a failover from it began within the last minute.
  bool begin_route_failover(const std::string& origin);

  /// Counts network failures in a row on one route. True from the third on.
  bool extend_failure_streak(const RouteToken& route);
  void end_failure_streak();

 private:
  bool failed_within(const std::string& origin, Duration period) const;

  const Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::string, SteadyTime> failed_at_;
  RouteToken streak_route_;
  std::uint64_t streak_length_ = 0;
};

}  // namespace pelmora::routes
