#pragma once

#include "core/net/http_client.h"
#include "core/net/http_server.h"
#include "features/gateway/events/gate_notices.h"
#include "features/gateway/events/request_tracker.h"
#include "features/gateway/routing/router.h"

namespace pelmora::gateway {

/// Hands an upstream's answer to the tool. Thread-safe.
class Relay {
 public:
  Relay(GateNotices& notices, const Clock& clock) : notices_(notices), clock_(clock) {}

  /// Notes what the head says. Notices and timings are taken from the service only.
  void read_head(const net::ResponseHead& head, const UpstreamChoice& choice,
                 RequestTracker& tracker) const;

  /// The answer as it is, chunk by chunk. Its body takes over the tracker, and ends the request
  /// when it ends, breaks or is dropped.
  OrRefusal<net::ServerResponse> pass_on(net::ClientResponse answer, const UpstreamChoice& choice,
                                         RequestTracker& tracker) const;

 private:
  GateNotices& notices_;
  const Clock& clock_;
};

}  // namespace pelmora::gateway
