#include "features/routes/route_store.h"

#include <limits>

#include "core/base/log.h"

namespace pelmora::routes {

// Without a route the user cannot even sign in, so a damaged file must not block the next choice.
Path network_route_state_path(const Path& data_folder) {
  return data_folder / "network-route.json";
}

RouteStore::RouteStore(const Path& data_folder, RouteRules rules, ipc::EventSink& events)
    : file_(network_route_state_path(data_folder), {.if_damaged = IfDamaged::SetAside}),
      rules_(std::move(rules)),
      events_(events) {}

void RouteStore::load() {
  auto stored = file_.load<RouteState>().value_or(std::nullopt);
  if (!stored) return;
  if (rules_.validate_route_state(*stored) && rules_.suits_environment(*stored)) {
    return install(std::move(*stored));
  }
  log("network-route", "stored route rejected for current application environment");
  if (stored->preferences) {
    install({.revision = stored->revision, .preferences = std::move(stored->preferences)});
  }
}

RouteState RouteStore::snapshot() const {
  const std::lock_guard lock(state_mutex_);
  return state_;
}

std::optional<RouteToken> RouteStore::current_route_token() const {
  const std::lock_guard lock(state_mutex_);
  if (state_.origin.empty()) return std::nullopt;
  return state_.token();
}

Result<RouteConfigureResult> RouteStore::configure(std::string origin, RoutePreferences preferences,
                                                   std::uint64_t expected_revision) {
  if (!rules_.suits_environment(preferences.catalog)) {
    return fail(std::string(kProductionCatalogInDevelopment));
  }
  auto origins = TRY(rules_.route_origins_from_preferences(preferences));
  RouteState next{.origin = std::move(origin),
                  .origins = std::move(origins),
                  .preferences = std::move(preferences)};
  const Outcome outcome = TRY(update(std::move(next), expected_revision));
  return RouteConfigureResult{outcome, snapshot()};
}

Result<Outcome> RouteStore::update(RouteState next, std::uint64_t expected_revision) {
  TRY(rules_.validate_route_state(next));

  const std::lock_guard lock(update_mutex_);
  if (snapshot().revision != expected_revision) return Outcome::Superseded;
  // A revision that went back to 0 would make every later change look old to its readers.
  if (expected_revision == std::numeric_limits<std::uint64_t>::max()) return fail("无法保存线路");
  next.revision = expected_revision + 1;
  TRY(or_fail(file_.save(next), "无法保存线路"));
  install(next);
  events_.emit("desktop-network-route-changed", next);
  return Outcome::Applied;
}

void RouteStore::install(RouteState state) {
  const std::lock_guard lock(state_mutex_);
  state_ = std::move(state);
}

}  // namespace pelmora::routes

namespace pelmora::routes {

std::string RouteStore::active_route_remote_ws_url(std::string_view fallback) const {
  const auto route = current_route_token();
  if (!route || !route->origin.starts_with("http")) return std::string(fallback);
  return "ws" + route->origin.substr(4) + "/remote-ws";
}

}  // namespace pelmora::routes
