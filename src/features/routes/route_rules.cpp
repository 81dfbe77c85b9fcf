/*
 * Decides which addresses may serve as routes and whether whole preferences or states are
 * consistent. Everything rests on normalize_route_origin(): it gives an address its one spelling
 * or says why it is refused, and stored origins must already equal that spelling. Preferences are
 * checked entry by entry and reduced to a list of origins, which a state must then match. The
 * suits_environment() overloads are a separate question, which matters only in development builds.
 */
#include "features/routes/route_rules.h"

#include <algorithm>
#include <set>

#include "core/base/text.h"
#include "core/net/url.h"

namespace pelmora::routes {
namespace {

constexpr std::size_t kMaxCatalogRoutes = 100;
constexpr std::size_t kMaxCustomRoutes = 20;
constexpr std::size_t kMaxNameLength = 40;
constexpr std::string_view kInvalidAddress = "线路地址无效";

using Octets = std::array<std::uint8_t, 4>;

bool ipv4_is_public(Octets address) {
  struct Block {
    Octets first;
    int prefix_length;
  };
  constexpr Block kReserved[] = {
      {{0, 0, 0, 0}, 8},      {{10, 0, 0, 0}, 8},     {{100, 64, 0, 0}, 10},
      {{127, 0, 0, 0}, 8},    {{169, 254, 0, 0}, 16}, {{172, 16, 0, 0}, 12},
      {{192, 0, 0, 0}, 24},   {{192, 0, 2, 0}, 24},   {{192, 88, 99, 0}, 24},
      {{192, 168, 0, 0}, 16}, {{198, 18, 0, 0}, 15},  {{198, 51, 100, 0}, 24},
      {{203, 0, 113, 0}, 24}, {{224, 0, 0, 0}, 3},
  };
  const auto prefix = [](Octets octets, int length) {
    std::uint32_t number = 0;
    for (const std::uint8_t octet : octets) number = number << 8 | octet;
    // The length must be 1 to 32, since shifting a 32-bit number by 32 is undefined.
    return number >> (32 - length);
  };
  return std::ranges::none_of(kReserved, [&](const Block& block) {
    return prefix(address, block.prefix_length) == prefix(block.first, block.prefix_length);
  });
}

bool has_public_host(const net::Url& url) {
  if (url.is_loopback() || url.is_ipv6()) return false;
  const auto address = url.ipv4();
  // A host that is a name has no IPv4 address to test and passes.
  return !address || ipv4_is_public(*address);
}

bool is_development_loopback(const net::Url& url) {
  return url.is_http() && (url.host() == "localhost" || url.host() == "127.0.0.1");
}

bool has_valid_counts(const RoutePreferences& preferences) {
  const RouteCatalog& catalog = preferences.catalog;
  return catalog.schema_version == 1 && catalog.routes.size() <= kMaxCatalogRoutes &&
         preferences.custom.size() <= kMaxCustomRoutes &&
         std::ranges::count_if(catalog.routes, &RouteEntry::primary) == 1;
}

bool is_well_formed(const RouteEntry& route, bool is_custom) {
  if (is_custom && (route.primary || !route.id.starts_with("custom:"))) return false;
  return !route.id.empty() && !trim(route.name).empty() &&
         count_characters(route.name) <= kMaxNameLength;
}

}  // namespace

Result<std::string> RouteRules::normalize_route_origin(std::string_view address) const {
  const auto url = net::Url::parse(address);
  if (!url || url->host().empty()) return fail(std::string(kInvalidAddress));

  // Being local lifts the HTTPS and public host rules below, but not the ban on paths,
  // credentials, queries and fragments.
  const bool is_local = is_development() && is_development_loopback(*url);
  const bool is_bare =
      !url->has_credentials() && url->path() == "/" && !url->query() && !url->fragment();
  if (!is_bare || (url->scheme() != "https" && !is_local)) {
    return fail("请使用不含路径、账号或参数的 HTTPS 线路地址");
  }
  if (!is_local && !has_public_host(*url)) return fail("请使用公网线路地址");
  return url->origin();
}

Result<std::vector<std::string>> RouteRules::route_origins_from_preferences(
    const RoutePreferences& preferences) const {
  if (!has_valid_counts(preferences)) return fail(std::string(kInvalidCatalog));

  // The set spans both passes, so a custom route cannot reuse a catalog id. Its views point into
  // preferences, which outlives it.
  std::set<std::string_view> ids;
  std::vector<std::string> origins;
  for (const bool is_custom : {false, true}) {
    for (const RouteEntry& route : is_custom ? preferences.custom : preferences.catalog.routes) {
      if (!is_well_formed(route, is_custom) || !ids.insert(route.id).second) {
        return fail(std::string(kInvalidCatalog));
      }
      const auto origin = TRY(or_fail(strip_suffix(route.base_url, kApiBasePath), kInvalidAddress));
      TRY(check_normalized(origin));
      // Two routes may share an origin; it is listed once, at its first place. Plain text
      // comparison is enough because both are in normal spelling.
      if (std::ranges::find(origins, origin) == origins.end()) origins.emplace_back(origin);
    }
  }
  return origins;
}

Result<> RouteRules::validate_route_state(const RouteState& state) const {
  if (state.origins.size() > kMaxCatalogRoutes + kMaxCustomRoutes || !state.lists(state.origin)) {
    return fail(std::string(kInvalidCatalog));
  }
  // The lists must agree in order as well as content, since vectors are compared element by
  // element.
  if (state.preferences &&
      TRY(route_origins_from_preferences(*state.preferences)) != state.origins) {
    return fail("线路清单与域名不一致");
  }
  // Needed for a state without preferences, whose origins nothing has checked yet.
  for (const std::string& origin : state.origins) TRY(check_normalized(origin));
  return {};
}

bool RouteRules::suits_environment(std::string_view url) const {
  if (!is_development()) return true;
  const auto parsed = net::Url::parse(url);
  return parsed && (is_development_loopback(*parsed) ||
                    (parsed->scheme() == "https" && parsed->host() == development_host_));
}

bool RouteRules::suits_environment(const RouteCatalog& catalog) const {
  return std::ranges::all_of(catalog.routes, [this](const RouteEntry& route) {
    return suits_environment(route.base_url);
  });
}

bool RouteRules::suits_environment(const RouteState& state) const {
  // With preferences only the catalog is judged, so the user's own routes do not count; without
  // them every origin is.
  if (state.preferences) return suits_environment(state.preferences->catalog);
  return std::ranges::all_of(state.origins,
                             [this](std::string_view origin) { return suits_environment(origin); });
}

Result<> RouteRules::check_normalized(std::string_view origin) const {
  if (TRY(normalize_route_origin(origin)) != origin) return fail(std::string(kInvalidAddress));
  return {};
}

}  // namespace pelmora::routes
