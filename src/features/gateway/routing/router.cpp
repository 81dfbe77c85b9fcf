/*
 * Picks the upstream for a request from one snapshot of the configured upstreams and from what
 * earlier turns left in the session table. A route named in the model comes first, and a Responses
 * turn is noted in the table before the choice goes on. Without a named route, the override
 * applies, then a tool call's remembered conversation, then the service. A refusal at any step
 * ends the choice through TRY.
 */
#include "features/gateway/routing/router.h"

#include "core/base/text.h"

namespace pelmora::gateway {
namespace {

/// What a model's name of the form "relay--model" asks for.
struct ModelRoute {
  // Both members point into other objects: the route into the Upstreams snapshot, the model into
  // the turn's fields. Keep both alive while this is in use.
  const CatalogRoute& route;
  std::string_view model;
};

OrRefusal<std::optional<ModelRoute>> lookup_model_route(const Turn& turn,
                                                        const Upstreams& upstreams) {
  if (!is_routable(turn.endpoint) || !turn.fields.model) return std::nullopt;
  const auto name = split_once(*turn.fields.model, kRouteSeparator);
  // With the name cut at the first separator, "b--m--n" gives key "b" and model "m--n". An empty
  // half, as in "--m" or "a--", makes it a plain model name.
  if (!name || name->first.empty() || name->second.empty()) return std::nullopt;

  const CatalogRoute* route = upstreams.find_route(name->first);
  if (!route) return refusals::tool_route_unavailable("该模型的供应商已移除，请重新选择模型。");
  // Comes after the lookup, so a removed route is refused for any method, while a known one named
  // by a PUT counts as not named.
  if (!turn.is_post()) return std::nullopt;
  return ModelRoute{*route, name->second};
}

}  // namespace

OrRefusal<UpstreamChoice> Router::choose_upstream(const Turn& turn) {
  const auto upstreams = upstreams_.snapshot();
  const auto named = TRY(lookup_model_route(turn, *upstreams));
  // A turn refused for its removed route has already returned and leaves no record.
  if (turn.endpoint == Endpoint::Responses) {
    sessions_.remember(turn, named ? std::optional(named->route.relay_key) : std::nullopt);
  }

  if (named) {
    UpstreamChoice choice = TRY(relay_or_service(named->route.upstream));
    // Replaces a model set on the route itself, so "a--m" sends "m" even where route "a" has its
    // own override.
    choice.upstream.model_override = named->model;
    return choice;
  }

  UpstreamChoice choice = TRY(is_tool_call(turn.endpoint) && !upstreams->upstream_override
                                  ? follow_conversation(turn, *upstreams)
                                  : relay_or_service(upstreams->upstream_override));
  auto& model = choice.upstream.model_override;
  // An empty override means that the model stays as the tool wrote it.
  if (!turn.is_post() || !is_model_turn(turn.endpoint) || model == "") model.reset();
  return choice;
}

OrRefusal<UpstreamChoice> Router::follow_conversation(const Turn& tool_call,
                                                      const Upstreams& upstreams) {
  const auto recalled = sessions_.recall(tool_call);
  const CatalogRoute* route = nullptr;
  // A recalled turn without a key went to the service or an override; its tool calls go to the
  // service.
  if (recalled && recalled->relay_key) {
    route = upstreams.find_route(*recalled->relay_key);
    if (!route) return refusals::tool_route_unavailable("该会话的供应商已移除，请重新选择模型。");
  }

  UpstreamChoice choice = TRY(route ? relay_or_service(route->upstream) : default_upstream());
  if (!recalled) {
    choice.routing_reason = "tool_route_unassociated_default";
  } else if (recalled->by_image_turn) {
    choice.routing_reason = "tool_route_image_turn";
  }
  return choice;
}

OrRefusal<UpstreamChoice> Router::relay_or_service(
    const std::optional<ProxyUpstreamConfig>& relay) const {
  if (!relay) return default_upstream();
  return UpstreamChoice{.upstream = *relay, .is_explicit = true};
}

OrRefusal<UpstreamChoice> Router::replay_upstream() const {
  UpstreamChoice choice = TRY(default_upstream());
  choice.upstream.model_override.reset();
  return choice;
}

OrRefusal<UpstreamChoice> Router::default_upstream() const {
  const auto upstreams = upstreams_.snapshot();
  const auto& service = upstreams->default_upstream;
  if (!service) return refusals::proxy_not_ready();

  auto token = network_routes_.current_route_token();
  // Initializers run in the order written, so the token's URL is read before the token is moved
  // from.
  return UpstreamChoice{.upstream = {.base_url = token ? token->service_url() : service->base_url,
                                     .api_key = service->api_key,
                                     .model_override = service->model_override},
                        .route_token = std::move(token)};
}

}  // namespace pelmora::gateway
