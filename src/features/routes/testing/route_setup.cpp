/*
 * Turns a list of origins into stored route preferences and hands back the token of the resulting
 * state.
 */
#include "features/routes/testing/route_setup.h"

#include "support/expect.h"

namespace pelmora::routes {

RoutePreferences preferences_for(const std::vector<std::string>& origins) {
  RoutePreferences preferences;
  auto& routes = preferences.catalog.routes;
  for (const std::string& origin : origins) {
    routes.push_back({"r" + std::to_string(routes.size()), "线路", origin + "/v1", routes.empty()});
  }
  return preferences;
}

// `origins` must hold at least one entry, since front() of an empty vector is undefined.
RouteToken install_routes(RouteStore& store, const std::vector<std::string>& origins) {
  return must(store.configure(origins.front(), preferences_for(origins), store.snapshot().revision))
      .state.token();
}

}  // namespace pelmora::routes
