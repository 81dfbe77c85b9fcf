#include "features/routes/route_selector.h"

#include "core/base/log.h"
#include "core/net/blocking_http_client.h"

namespace pelmora::routes {
namespace {

constexpr Duration kProbeTimeLimit = 3s;
constexpr std::size_t kMaxProbeAnswerSize = 4096;

/// The store only holds origins that parse.
net::Url health_url(const std::string& origin) {
  return net::Url::parse(origin + "/api/health").value();
}

std::optional<double> healthy_latency(const net::ClientResult<net::FetchedResponse>& answer) {
  if (!answer || !answer->ok()) return std::nullopt;
  if (json::parse(answer->body).value_or(nullptr)["ok"] != true) return std::nullopt;
  return std::chrono::duration<double, std::milli>(answer->latency).count();
}

}  // namespace

RouteSelector::RouteSelector(RouteStore& store, net::NetworkAccess network, const Clock& clock)
    : store_(store), network_(std::move(network)), health_(clock) {}

RouteSelector::~RouteSelector() {
  stop_.request_stop();
}

Result<std::string> RouteSelector::choose_network_route(
    std::span<const RouteSample> samples, const std::optional<std::string>& manual_id) const {
  const RouteState state = store_.snapshot();
  if (!state.preferences) return fail("线路尚未初始化");
  auto primary = TRY(or_fail(primary_route_origin(state.preferences->catalog), kInvalidCatalog));
  const auto manual = manual_route_origin(*state.preferences, manual_id);
  return health_.select_route_origin(state.origins, samples, manual).value_or(std::move(primary));
}

Result<std::optional<std::string>> RouteSelector::recover_network_route(const RouteToken& failed,
                                                                        std::stop_token stop) {
  const std::lock_guard lock(recovery_mutex_);
  RouteState state = store_.snapshot();
  // Without an active route there is nothing to move away from.
  if (state.origin.empty() || state.token() != failed)
    return state.origin == failed.origin ? std::nullopt : active_origin();
  if (!health_.begin_route_failover(failed.origin)) return std::nullopt;

  std::vector<std::string> candidates = state.origins;
  std::erase(candidates, failed.origin);
  log("network-route", "recovering origin={} revision={} candidates={}", failed.origin,
      failed.revision, candidates.size());

  // Probes that cannot follow the proxy choice would take every origin for dead. The choice is
  // judged even when there is nothing to probe, so that a broken one is never answered with "no
  // other route".
  const std::string& probed = candidates.empty() ? failed.origin : candidates.front();
  if (network_.proxy_for && !network_.proxy_for(health_url(probed))) return fail("无法检测线路");

  const auto manual = state.preferences
                          ? manual_route_origin(*state.preferences, state.preferences->manual_id)
                          : std::nullopt;
  auto selected = health_.select_route_origin(candidates, probe(candidates, stop), manual);
  if (!selected) return std::nullopt;

  state.origin = *selected;
  const Outcome outcome = TRY(store_.update(std::move(state), failed.revision));
  return outcome == Outcome::Applied ? selected : active_origin();
}

void RouteSelector::report_route_attempt(const RouteToken& route, Attempt attempt) {
  if (store_.current_route_token() != route) return;
  if (attempt == Attempt::Reached) return health_.end_failure_streak();
  if (!health_.extend_failure_streak(route)) return;
  background_.post([this, route] {
    if (const auto recovered = recover_network_route(route, stop_.get_token()); !recovered) {
      log("network-route", "model failover failed: {}", recovered.error().message);
    }
  });
}

std::vector<RouteSample> RouteSelector::probe(std::span<const std::string> origins,
                                              std::stop_token stop) const {
  std::vector<net::ClientRequest> requests;
  for (const std::string& origin : origins) {
    requests.push_back({.url = health_url(origin), .limits = {.total = kProbeTimeLimit}});
  }
  // A client of its own, so that no origin looks faster for a connection that is already open.
  const auto answers =
      net::BlockingHttpClient(network_).fetch_all(std::move(requests), kMaxProbeAnswerSize, stop);

  std::vector<RouteSample> samples;
  for (std::size_t i = 0; i < origins.size(); ++i) {
    samples.push_back({origins[i], healthy_latency(answers[i])});
  }
  return samples;
}

std::optional<std::string> RouteSelector::active_origin() const {
  const auto route = store_.current_route_token();
  return route ? std::optional(route->origin) : std::nullopt;
}

}  // namespace pelmora::routes
