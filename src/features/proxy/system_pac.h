#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "features/proxy/proxy_snapshot.h"

namespace pelmora::proxy {

/// The one text of every failure to follow the automatic configuration.
inline constexpr std::string_view kAutoProxyFailed =
    "无法解析系统自动代理配置，请检查代理软件后重试。请求未改为直连。";

/// One way to a target: through a proxy URL, or direct when none.
using ProxyRoute = std::optional<std::string>;

/// What the system's automatic configuration says for `target`: a list of routes, never empty.
/// Blocks while the script is fetched and run. Any doubt fails with `kAutoProxyFailed`.
Result<std::vector<ProxyRoute>> resolve_proxy_via_system_pac(const ProxySnapshot& snapshot,
                                                             const net::Url& target);

/// The routes of a proxy list in the form the platform answers with. Exposed for its tests.
Result<std::vector<ProxyRoute>> parse_auto_proxy_routes(std::string_view proxies,
                                                        const net::Url& target);

}  // namespace pelmora::proxy
