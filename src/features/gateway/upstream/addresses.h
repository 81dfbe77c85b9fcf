#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmora::gateway {

/// The tool's path and query on the upstream's base, where "/v1" is not said twice. Written over
/// `url`, so that a caller that builds one for every turn keeps its room.
void build_upstream_url(std::string& url, std::string_view base_url, std::string_view path,
                        const std::optional<std::string>& query);

/// The base without its "/v1", where the service has the rest of its API.
std::string service_base(std::string_view base_url);

/// Whether the address is on `service_domain` or below it.
bool is_owned_gateway_url(std::string_view base_url, std::string_view service_domain);

}  // namespace pelmora::gateway
