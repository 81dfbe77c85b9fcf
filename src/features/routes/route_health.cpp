/*
 * Remembers when each origin last failed and how many failures in a row the current route has had,
 * and picks an origin from measured latencies in that light. The failure marks feed both the
 * choice and the pause between failovers; the streak is counted apart from them. Public methods
 * take mutex_ for their whole run, so each check and the update after it are one step.
 */
#include "features/routes/route_health.h"

#include <algorithm>
#include <limits>

namespace pelmora::routes {
namespace {

constexpr Duration kFailoverPause = 60s;
constexpr Duration kPenaltyPeriod = 300s;
// Added to the latency, not a ban: an origin at 80 ms that failed lately scores 60080 and loses to
// one at 300 ms, yet is still chosen if nothing else answered.
constexpr double kPenaltyMs = 60'000;
constexpr std::uint64_t kFailuresBeforeFailover = 3;

/// Only an origin's first sample counts.
std::optional<double> latency_of(const std::string& origin, std::span<const RouteSample> samples) {
  const auto sample = std::ranges::find(samples, origin, &RouteSample::origin);
  // No sample, no latency and a negative latency all count as unmeasured, and such an origin is
  // never chosen.
  if (sample == samples.end() || !sample->ms || *sample->ms < 0) return std::nullopt;
  return sample->ms;
}

}  // namespace

std::optional<std::string> RouteHealth::select_route_origin(
    std::span<const std::string> candidates, std::span<const RouteSample> samples,
    const std::optional<std::string>& manual) const {
  const std::lock_guard lock(mutex_);
  std::optional<std::string> best;
  double best_score = std::numeric_limits<double>::infinity();
  for (const std::string& origin : candidates) {
    const auto latency = latency_of(origin, samples);
    if (!latency) continue;
    const bool penalised = failed_within(origin, kPenaltyPeriod);
    // The manual choice wins from any place in the list, but only if it is a candidate with a
    // latency.
    if (origin == manual && !penalised) return origin;
    if (const double score = *latency + (penalised ? kPenaltyMs : 0); score < best_score) {
      best = origin;
      best_score = score;
    }
  }
  return best;
}

bool RouteHealth::begin_route_failover(const std::string& origin) {
  const std::lock_guard lock(mutex_);
  // A refused call leaves the old mark alone, so repeated calls do not prolong the pause. Of two
  // callers at once, only one gets true.
  if (failed_within(origin, kFailoverPause)) return false;
  const SteadyTime now = clock_.steady_now();
  // Marks past the penalty period no longer affect any answer; dropping them keeps the map from
  // growing.
  std::erase_if(failed_at_, [&](const auto& mark) { return now - mark.second >= kPenaltyPeriod; });
  failed_at_[origin] = now;
  return true;
}

bool RouteHealth::extend_failure_streak(const RouteToken& route) {
  const std::lock_guard lock(mutex_);
  // A different route restarts the count: failures on A, A, B, B, B count 1, 2, 1, 2, 3, and only
  // the last returns true.
  if (std::exchange(streak_route_, route) != route) streak_length_ = 0;
  return ++streak_length_ >= kFailuresBeforeFailover;
}

void RouteHealth::end_failure_streak() {
  const std::lock_guard lock(mutex_);
  streak_length_ = 0;
}

// The caller must hold mutex_, which cannot be locked twice. At exactly period the mark has
// expired.
bool RouteHealth::failed_within(const std::string& origin, Duration period) const {
  const auto mark = failed_at_.find(origin);
  return mark != failed_at_.end() && clock_.steady_now() - mark->second < period;
}

}  // namespace pelmora::routes
