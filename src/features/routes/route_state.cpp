#include "features/routes/route_state.h"

#include <algorithm>

#include "core/base/text.h"

namespace pelmora::routes {
namespace {

std::optional<std::string> origin_of(const RouteEntry& route) {
  return std::optional<std::string>(strip_suffix(route.base_url, kApiBasePath));
}

}  // namespace

bool RouteState::lists(std::string_view candidate) const {
  return std::ranges::find(origins, candidate) != origins.end();
}

std::optional<std::string> manual_route_origin(const RoutePreferences& preferences,
                                               const std::optional<std::string>& manual_id) {
  for (const auto* routes : {&preferences.catalog.routes, &preferences.custom}) {
    for (const RouteEntry& route : *routes) {
      if (route.id == manual_id) return origin_of(route);
    }
  }
  return std::nullopt;
}

std::optional<std::string> primary_route_origin(const RouteCatalog& catalog) {
  const auto primary = std::ranges::find_if(catalog.routes, &RouteEntry::primary);
  return primary == catalog.routes.end() ? std::nullopt : origin_of(*primary);
}

}  // namespace pelmora::routes
