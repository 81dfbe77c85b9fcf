#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/base/worker_pool.h"
#include "core/net/network_access.h"
#include "features/routes/route_health.h"
#include "features/routes/route_store.h"

namespace pelmora::routes {

/// How a request that went over a route fared. Any HTTP answer counts as reached.
enum class Attempt { Reached, NetworkFailure };

/// Decides which origin to use, and moves to another when the active one fails. Thread-safe.
class RouteSelector {
 public:
  RouteSelector(RouteStore& store, net::NetworkAccess network, const Clock& clock);
  /// Cancels a failover that runs in the background.
  ~RouteSelector();

  /// The origin to use, given the latencies that the UI measured; the primary one when none
  /// answered. Changes nothing.
  Result<std::string> choose_network_route(std::span<const RouteSample> samples,
                                           const std::optional<std::string>& manual_id) const;

  /// Probes all other origins at once and switches to the best. Answers the origin to use in place
  /// of the failed one, or none when there is no other. Recoveries run one at a time.
  Result<std::optional<std::string>> recover_network_route(const RouteToken& failed,
                                                           std::stop_token stop);

  /// Three network failures in a row on the active route start a recovery in the background. Never
  /// waits, so the gateway calls it from its event loops.
  void report_route_attempt(const RouteToken& route, Attempt attempt);

 private:
  std::vector<RouteSample> probe(std::span<const std::string> origins, std::stop_token stop) const;
  std::optional<std::string> active_origin() const;

  RouteStore& store_;
  const net::NetworkAccess network_;
  RouteHealth health_;
  std::mutex recovery_mutex_;
  std::stop_source stop_;
  WorkerPool background_{1};
};

}  // namespace pelmora::routes
