#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "core/base/clock.h"
#include "core/base/worker_pool.h"
#include "core/net/blocking_http_client.h"
#include "features/gateway/routing/router.h"

namespace pelmora::gateway {

/// What one of the service's gateways can do beyond relaying. Of any other upstream, and of one
/// that did not answer, nothing is assumed.
struct GatewayCaps {
  /// It takes compressed bodies.
  bool zstd = false;
  /// It takes images, or files, that were uploaded beforehand.
  bool image_presign = false;
  bool file_presign = false;
  /// Shown to the user, never enforced here.
  std::optional<std::uint32_t> max_concurrency;
};

/// Asks the service's gateways what they can do, and remembers their answers. Thread-safe.
class Capabilities {
 public:
  Capabilities(net::NetworkAccess network, std::string service_domain, const Clock& clock);

  /// For the service, what the last refresh found. A relay on the service's domain is asked when
  /// it is needed, which delays requests to it, and only those, by five seconds at most.
  Task<GatewayCaps> of(const UpstreamChoice& choice);
  /// The same where it is known without asking a relay; otherwise nothing.
  std::optional<GatewayCaps> of_at_once(const UpstreamChoice& choice) const;

  /// Asks the service again if its address has changed or its answer is old. Blocks.
  void refresh_service(const std::string& base_url, std::stop_token stop);

  /// From the service's last answer.
  std::optional<std::uint32_t> max_concurrency() const;

 private:
  struct Probe {
    std::string base_url;
    SteadyTime started;
    /// None when it failed.
    std::optional<GatewayCaps> caps;
  };

  Probe probe(const std::string& base_url, std::stop_token stop);
  bool is_fresh(const Probe& probe) const;
  /// The caller holds the mutex.
  std::optional<GatewayCaps> known_of_relay(const std::string& base_url) const;
  GatewayCaps owned_gateway_caps(const std::string& base_url, std::stop_token stop);

  const std::string service_domain_;
  const Clock& clock_;
  net::BlockingHttpClient client_;

  mutable std::mutex mutex_;
  std::optional<Probe> service_;
  std::optional<std::uint32_t> max_concurrency_;
  std::map<std::string, Probe> relays_;
  std::set<std::string> being_probed_;
  std::condition_variable_any probe_ended_;

  /// Its own, so that requests that wait for a probe take no thread from those that compress.
  WorkerPool waiting_;
};

}  // namespace pelmora::gateway
