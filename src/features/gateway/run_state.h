#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/base/worker_pool.h"
#include "features/gateway/assets/asset_uploads.h"
#include "features/gateway/events/event_feed.h"
#include "features/gateway/events/gate_notices.h"
#include "features/gateway/neighbours.h"
#include "features/gateway/routing/router.h"
#include "features/gateway/settings.h"
#include "features/gateway/upstream/capabilities.h"

namespace pelmora::gateway {

/// What all requests of one run share, whichever loop they are on. Each start begins it anew. Every
/// member is thread-safe.
struct RunState {
  RunState(const GatewaySettings& settings, const Neighbours& neighbours, std::string token,
           std::optional<ProxyUpstreamConfig> default_upstream);

  const std::string local_token;
  /// Outlives the feed, which writes to it.
  std::unique_ptr<RequestLog> log;
  EventFeed feed;
  GateNotices notices;
  UpstreamTable upstreams;
  Router router;
  Capabilities capabilities;
  UploadCache uploads;
  /// For work on large bodies, which would hold up the other streams of a loop.
  WorkerPool pool;
};

}  // namespace pelmora::gateway
