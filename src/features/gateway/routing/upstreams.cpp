/*
 * Checks relay settings and finds catalog routes by key; UpstreamTable::replace runs none of these
 * checks itself, so they belong before it.
 */
#include "features/gateway/routing/upstreams.h"

#include <algorithm>
#include <set>

#include "core/base/text.h"
#include "core/net/upstream_url.h"

namespace pelmora::gateway {
namespace {

constexpr char kIncompleteRelay[] = "自定义中转配置不完整，已拒绝更新";

Result<> check_relay(const ProxyUpstreamConfig& relay) {
  if (!net::is_allowed_upstream_url(relay.base_url)) {
    return fail("自定义 API 地址不合法，已拒绝更新");
  }
  if (trim(relay.api_key).empty()) return fail(kIncompleteRelay);
  return {};
}

Result<> check_relay_key(std::string_view key) {
  if (trim(key).empty()) return fail("线路标识为空，已拒绝更新");
  // Model names are cut at the first separator, so a key "x--y" could never be found: "x--y--m"
  // would look up "x".
  if (key.contains(kRouteSeparator) || key.contains(':')) return fail("线路标识不合法，已拒绝更新");
  return {};
}

}  // namespace

Result<> check_override(const ProxyUpstreamConfig& config) {
  TRY(check_relay(config));
  // Even an empty model is refused, as only its presence is tested.
  if (config.model_override) return fail(kIncompleteRelay);
  return {};
}

Result<> check_catalog_routes(std::span<const CatalogRoute> routes) {
  std::set<std::string_view> keys;
  for (const CatalogRoute& route : routes) {
    TRY(check_relay_key(route.relay_key));
    if (route.upstream) TRY(check_relay(*route.upstream));
    keys.insert(route.relay_key);
  }
  // find_route returns the first match, so a second route with the same key would never be
  // reached.
  if (keys.size() != routes.size()) return fail("线路标识重复，已拒绝更新");
  return {};
}

// The pointer leads into catalog_routes and lasts no longer than this object, so callers hold
// their snapshot while using it.
const CatalogRoute* Upstreams::find_route(std::string_view relay_key) const {
  const auto route = std::ranges::find(catalog_routes, relay_key, &CatalogRoute::relay_key);
  return route == catalog_routes.end() ? nullptr : &*route;
}

}  // namespace pelmora::gateway
