#pragma once

#include <string>
#include <vector>

#include "features/routes/route_store.h"

namespace pelmora::routes {

/// Preferences with one catalog route for each origin: "r0", which is primary, "r1" and so on.
RoutePreferences preferences_for(const std::vector<std::string>& origins);

/// Makes `origins` the routes and the first of them the active one.
RouteToken install_routes(RouteStore& store, const std::vector<std::string>& origins);

}  // namespace pelmora::routes
