/*
 * Fetches the route catalog in one pass: the source name becomes an address, the address is
 * downloaded, the text parsed, and the result checked against the build's environment. Each step
 * ends the fetch with its own failure. Transport details go to the log, while the caller gets a
 * short message fit for display. The members are const and a fresh HTTP client is made for each
 * download, so calls share no changing state.
 */
#include "features/routes/catalog_source.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/json/json.h"
#include "core/net/blocking_http_client.h"

namespace pelmora::routes {
namespace {

constexpr net::TimeLimits kTimeLimits{.connect = 3s, .total = 5s};
constexpr std::size_t kMaxCatalogSize = 65'536;

// Folds bad URLs, proxy errors, transport errors and HTTP error statuses into one message; the
// cause survives only in the log.
std::unexpected<Error> unreachable(std::string_view cause) {
  log("relay-route", "catalog fetch failed: {}", cause);
  return fail("暂时无法连接此线路，请稍后重试");
}

}  // namespace

CatalogSource::CatalogSource(Origins origins, RouteRules rules, net::NetworkAccess network)
    : origins_(std::move(origins)), rules_(std::move(rules)), network_(std::move(network)) {}

Result<json::Value> CatalogSource::fetch_relay_route_catalog(std::string_view source,
                                                             std::stop_token stop) const {
  const std::string address = TRY(address_of(source));
  auto catalog = json::parse(TRY(download(address, std::move(stop))));
  if (!catalog) {
    log("relay-route", "invalid catalog: {}", catalog.error().message);
    return fail("暂时无法读取线路清单");
  }
  if (!suits_environment(*catalog)) return fail(std::string(kProductionCatalogInDevelopment));
  return std::move(*catalog);
}

Result<std::string> CatalogSource::address_of(std::string_view source) const {
  // The file name depends on the build: a development build asks for relay-routes.dev.v1.json, a
  // release build for relay-routes.prod.v1.json.
  const std::string stored =
      fmt::format("{}/desktop/relay-routes.{}.v1.json", origins_.object_storage,
                  rules_.is_development() ? "dev" : "prod");
  if (source == "oss") return stored;
  if (source == "site") {
    if (rules_.is_development()) return fail("开发环境使用独立开发清单，不读取生产站点清单");
    return origins_.site + "/api/relay/routes";
  }
  // Proxy settings that cannot be served are reported before the source is looked at, as they
  // would stop any source.
  TRY(check_proxy_choice(stored));
  return fail("线路清单来源无效");
}

Result<> CatalogSource::check_proxy_choice(std::string_view address) const {
  if (!network_.proxy_for) return {};
  const auto url = net::Url::parse(address);
  if (!url) return unreachable(url.error().message);
  // Only an error from the rule counts here; which proxy it picked, if any, does not matter.
  if (const auto proxy = network_.proxy_for(*url); !proxy) {
    return unreachable(proxy.error().message);
  }
  return {};
}

Result<std::string> CatalogSource::download(std::string_view address, std::stop_token stop) const {
  const auto url = net::Url::parse(address);
  if (!url) return unreachable(url.error().message);

  net::BlockingHttpClient client(network_);
  auto answer = client.send(
      {.url = *url, .headers = {{"cache-control", "no-cache"}}, .limits = kTimeLimits}, stop);
  if (!answer) return unreachable(answer.error().chain());
  // Statuses below 400 are not judged here: their body is read and must still parse as JSON.
  if (answer->status >= 400 && answer->status <= 599)
    return unreachable(fmt::format("HTTP status {}", answer->status));

  auto body = answer->read_all(kMaxCatalogSize);
  if (body) return std::move(*body);
  // An oversized catalog gets its own message, because the route did answer and trying again later
  // would not help.
  if (body.error().kind == net::ClientError::Kind::TooLarge) return fail("线路清单过大");
  return unreachable(body.error().chain());
}

bool CatalogSource::suits_environment(const json::Value& catalog) const {
  if (!rules_.is_development()) return true;
  const auto routes = catalog["routes"].elements();
  // all_of holds for an empty list, so emptiness is refused separately: in development a document
  // without routes does not pass.
  return !routes.empty() && std::ranges::all_of(routes, [this](const json::Value& route) {
    return rules_.suits_environment(route["baseUrl"].as_string().value_or(""));
  });
}

}  // namespace pelmora::routes
