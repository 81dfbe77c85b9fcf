#include "features/gateway/upstream/addresses.h"

#include "core/base/text.h"
#include "core/net/url.h"

namespace pelmora::gateway {

namespace {

std::string_view base_without_v1(std::string_view base_url) {
  const std::string_view base = trim_end(trim(base_url), "/");
  return strip_suffix(base, "/v1").value_or(base);
}

}  // namespace

void build_upstream_url(std::string& url, std::string_view base_url, std::string_view path,
                        const std::optional<std::string>& query) {
  // The path begins with "/v1" itself.
  const std::string_view base = base_without_v1(base_url);
  url.clear();
  url.reserve(base.size() + path.size() + (query ? 1 + query->size() : 0));
  url.append(base).append(path);
  if (query) url.append("?").append(*query);
}

std::string service_base(std::string_view base_url) {
  return std::string(base_without_v1(base_url));
}

bool is_owned_gateway_url(std::string_view base_url, std::string_view service_domain) {
  const auto url = net::Url::parse(base_url);
  if (!url || !url->is_http() || url->has_credentials()) return false;
  const auto subdomain = strip_suffix(trim_end(url->host(), "."), service_domain);
  return subdomain && (subdomain->empty() || subdomain->ends_with('.'));
}

}  // namespace pelmora::gateway
