#pragma once

#include <optional>
#include <string>

#include "features/gateway/request/refusal.h"
#include "features/gateway/request/turn.h"
#include "features/gateway/routing/session_routes.h"
#include "features/gateway/routing/upstreams.h"
#include "features/routes/route_store.h"

namespace pelmora::gateway {

struct UpstreamChoice {
  /// As it applies to this request: `model_override` is set only if the body is to be rewritten,
  /// and the service has no id or label.
  ProxyUpstreamConfig upstream;
  /// A relay of the user's, not the service.
  bool is_explicit = false;
  /// The network route on which the service is called, if one is active.
  std::optional<routes::RouteToken> route_token;
  /// For a tool call, where it is not plain why it went this way.
  std::optional<std::string> routing_reason;
};

/// Decides where a request goes. Thread-safe.
class Router {
 public:
  Router(const UpstreamTable& upstreams, const routes::RouteStore& network_routes,
         const Clock& clock)
      : upstreams_(upstreams), network_routes_(network_routes), sessions_(clock) {}

  /// The first that applies: the catalog route that the model names, the user's override, for a
  /// tool call the route of its conversation, the service.
  OrRefusal<UpstreamChoice> choose_upstream(const Turn& turn);

  /// The service, on the active network route.
  OrRefusal<UpstreamChoice> default_upstream() const;

  /// For a tool call that a relay could not serve: the service, with the model that the call
  /// names, as the service's own model is written into model turns only.
  OrRefusal<UpstreamChoice> replay_upstream() const;

 private:
  OrRefusal<UpstreamChoice> follow_conversation(const Turn& tool_call, const Upstreams& upstreams);
  OrRefusal<UpstreamChoice> relay_or_service(const std::optional<ProxyUpstreamConfig>& relay) const;

  const UpstreamTable& upstreams_;
  const routes::RouteStore& network_routes_;
  SessionRouteTable sessions_;
};

}  // namespace pelmora::gateway
