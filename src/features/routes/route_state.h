#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"

namespace pelmora::routes {

/// Every route's base URL is its origin followed by this.
inline constexpr std::string_view kApiBasePath = "/v1";

struct RouteEntry {
  std::string id;
  std::string name;
  std::string base_url;
  bool primary = false;

  static constexpr auto json =
      record("RouteEntry", field("id", &RouteEntry::id), field("name", &RouteEntry::name),
             field("baseUrl", &RouteEntry::base_url), field("primary", &RouteEntry::primary));
};

/// The routes that the service publishes.
struct RouteCatalog {
  std::uint8_t schema_version = 1;
  std::string version;
  std::vector<RouteEntry> routes;

  static constexpr auto json =
      record("RouteCatalog", field("schemaVersion", &RouteCatalog::schema_version),
             field("version", &RouteCatalog::version), field("routes", &RouteCatalog::routes));
};

struct RoutePreferences {
  RouteCatalog catalog;
  /// The user's own routes.
  std::vector<RouteEntry> custom;
  /// The route picked by hand; none leaves the choice to the program.
  std::optional<std::string> manual_id;

  static constexpr auto json = record(
      "RoutePreferences", field("catalog", &RoutePreferences::catalog),
      field("custom", &RoutePreferences::custom), field("manualId", &RoutePreferences::manual_id));
};

/// A route as it was active at one moment. A caller takes one before it uses the route and hands it
/// back on failure, so that a failure on an older route never moves a newer one.
struct RouteToken {
  std::string origin;
  std::uint64_t revision = 0;

  std::string service_url() const { return origin + std::string(kApiBasePath); }
  bool operator==(const RouteToken&) const = default;

  static constexpr auto json = record("RouteToken", field("origin", &RouteToken::origin),
                                      field("revision", &RouteToken::revision));
};

struct RouteState {
  /// Empty while no route is active.
  std::string origin;
  /// Those that may be used, in the order of the preferences.
  std::vector<std::string> origins;
  /// Grows by one with every accepted change.
  std::uint64_t revision = 0;
  std::optional<RoutePreferences> preferences;

  RouteToken token() const { return {origin, revision}; }
  bool lists(std::string_view candidate) const;

  static constexpr auto json = record("RouteState", field("origin", &RouteState::origin),
                                      field("origins", &RouteState::origins),
                                      field("revision", &RouteState::revision).defaulted(),
                                      field("preferences", &RouteState::preferences).defaulted());
};

/// The origin of the route called `manual_id`, if there is one.
std::optional<std::string> manual_route_origin(const RoutePreferences& preferences,
                                               const std::optional<std::string>& manual_id);

std::optional<std::string> primary_route_origin(const RouteCatalog& catalog);

}  // namespace pelmora::routes
