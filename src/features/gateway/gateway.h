#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "features/gateway/events/event.h"
#include "features/gateway/log/usage_rollups.h"
#include "features/gateway/neighbours.h"
#include "features/gateway/routing/upstreams.h"
#include "features/gateway/settings.h"
#include "features/gateway/status.h"

namespace pelmora::gateway {

class Server;

struct StartCodexProxyOptions {
  std::optional<std::uint16_t> preferred_port;
  std::optional<ProxyUpstreamConfig> upstream;

  static constexpr auto json =
      record("StartCodexProxyOptions",
             field("preferredPort", &StartCodexProxyOptions::preferred_port),
             field("upstream", &StartCodexProxyOptions::upstream))
          .defaulted();
};

/// The HTTP server on 127.0.0.1 that coding tools call in place of a model service. The UI starts
/// it and tells it where requests go; a stop forgets all that. Thread-safe, and only `start` and
/// `stop` ever wait.
class Gateway {
 public:
  Gateway(GatewaySettings settings, Neighbours neighbours);
  ~Gateway();

  /// Listens on the preferred port or, if that stays taken, on any. If the gateway runs already,
  /// this only replaces its default upstream.
  Result<CodexProxyStatus> start(std::optional<StartCodexProxyOptions> options);
  /// Returns when the port is free and every request has ended.
  void stop();

  CodexProxyStatus status() const;
  bool is_running() const { return status().running; }

  // Each checks its argument first, and then fails if no gateway runs.
  Result<> update_upstream(ProxyUpstreamConfig config);
  Result<> set_upstream_override(std::optional<ProxyUpstreamConfig> config);
  Result<> set_catalog_routes(std::vector<CatalogRoute> routes);

  /// The last start and end events, newest first.
  std::vector<CodexProxyEvent> recent_events() const;
  /// The error of the last of them that has one.
  std::optional<std::string> latest_failure() const;

  /// The daily counts of the request log, brought up to date. The gateway need not run.
  Result<std::vector<UsageRollupDay>> read_usage_rollups() const;

  /// Whether a tool has tried WebSocket on this run, since that was last forgotten.
  bool has_refused_websocket() const;
  void forget_refused_websocket();

 private:
  template <class T>
  Result<> replace(T Upstreams::* part, std::type_identity_t<T> value);

  const GatewaySettings settings_;
  const Neighbours neighbours_;
  /// Held across a whole start or stop, so that a start finds the last run's port free.
  std::mutex lifecycle_mutex_;
  mutable std::mutex server_mutex_;
  std::unique_ptr<Server> server_;
};

}  // namespace pelmora::gateway
