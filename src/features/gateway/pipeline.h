#pragma once

#include "core/net/http_server.h"
#include "features/gateway/assets/asset_uploads.h"
#include "features/gateway/request/intake.h"
#include "features/gateway/run_state.h"
#include "features/gateway/upstream/relay.h"
#include "features/gateway/upstream/sender.h"

namespace pelmora::gateway {

/// Takes requests from the tool to an upstream and their answers back; docs/life-of-a-request.md
/// follows one. Each event loop has its own, on which any number of requests are under way.
class Pipeline {
 public:
  Pipeline(net::EventLoop& loop, const GatewaySettings& settings, const Neighbours& neighbours,
           RunState& run);

  /// A replay is a tool call that its relay could not serve, which goes to the service.
  Task<net::ServerResponse> handle(net::ServerRequest request, bool is_replay = false);

 private:
  Task<OrRefusal<net::ServerResponse>> serve(net::ServerRequest request, RequestTracker& tracker,
                                             bool is_replay);

  Task<> rewrite_model(Turn& turn, const UpstreamChoice& choice);
  OrRefusal<> check_size(const Turn& turn, const UpstreamChoice& choice,
                         RequestTracker& tracker) const;
  Task<> compress(Turn& turn, const GatewayCaps& caps, RequestTracker& tracker);

  const GatewaySettings& settings_;
  const Clock& clock_;
  RunState& run_;
  Intake intake_;
  Sender sender_;
  Relay relay_;
  AssetUploader assets_;
};

}  // namespace pelmora::gateway
