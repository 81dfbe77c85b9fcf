#include "features/gateway/upstream/addresses.h"

#include "core/base/text.h"
#include "core/net/url.h"

namespace pelmora::gateway {

std::string build_upstream_url(std::string_view base_url, std::string_view path,
                               const std::optional<std::string>& query) {
  // The path begins with "/v1" itself.
  std::string url = service_base(base_url).append(path);
  if (query) url.append("?").append(*query);
  return url;
}

std::string service_base(std::string_view base_url) {
  const std::string_view base = trim_end(trim(base_url), "/");
  return std::string(strip_suffix(base, "/v1").value_or(base));
}

bool is_owned_gateway_url(std::string_view base_url, std::string_view service_domain) {
  const auto url = net::Url::parse(base_url);
  if (!url || !url->is_http() || url->has_credentials()) return false;
  const auto subdomain = strip_suffix(trim_end(url->host(), "."), service_domain);
  return subdomain && (subdomain->empty() || subdomain->ends_with('.'));
}

}  // namespace pelmora::gateway
