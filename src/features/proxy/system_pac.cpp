#include "features/proxy/system_pac.h"

#include <algorithm>
#include <array>
#include <ranges>

#include "core/base/text.h"
#include "core/platform/auto_proxy.h"
#include "features/proxy/no_proxy.h"

namespace pelmora::proxy {
namespace {

constexpr std::array kRouteSchemes{"http", "socks5", "socks5h"};

std::unexpected<Error> failed() {
  return fail(std::string(kAutoProxyFailed));
}

bool is_route_url(const std::string& text) {
  const auto url = net::Url::parse(text);
  return url && !url->host().empty() && url->port_or_default() &&
         std::ranges::count(kRouteSchemes, url->scheme()) > 0;
}

}  // namespace

Result<std::vector<ProxyRoute>> parse_auto_proxy_routes(std::string_view proxies,
                                                        const net::Url& target) {
  std::vector<ProxyRoute> routes;
  for (std::string_view rest = proxies; !rest.empty();) {
    const auto end = rest.find_first_of("; ");
    const auto token = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
    if (token.empty()) continue;
    if (equals_ignoring_ascii_case(token, "DIRECT")) {
      routes.emplace_back(std::nullopt);
      break;
    }
    std::string_view value = token;
    if (const auto equals = token.find('='); equals != std::string_view::npos) {
      if (token.substr(0, equals) != target.scheme()) continue;
      value = token.substr(equals + 1);
    }
    std::string url = proxy_url_text(value);
    if (!is_route_url(url)) return failed();
    routes.emplace_back(std::move(url));
  }
  if (routes.empty()) return failed();
  return routes;
}

Result<std::vector<ProxyRoute>> resolve_proxy_via_system_pac(const ProxySnapshot& snapshot,
                                                             const net::Url& target) {
  const platform::AutoProxySource source{snapshot.auto_config_url, snapshot.auto_detect};
  if (!source.script_url && !source.detect) return failed();
  const auto answer = TRY(or_fail(
      platform::find_proxy_for_url(source, target.text(), target.bare_host()), kAutoProxyFailed));
  if (answer.direct) return std::vector<ProxyRoute>{std::nullopt};
  if (answer.bypass) {
    std::string list = *answer.bypass;
    std::ranges::replace(list, ';', ',');
    if (no_proxy_matches(list, target)) return std::vector<ProxyRoute>{std::nullopt};
  }
  return parse_auto_proxy_routes(answer.proxies, target);
}

}  // namespace pelmora::proxy
