#pragma once

#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "core/net/blocking_http_client.h"
#include "features/routes/route_store.h"

namespace pelmora::routes {

using HeaderMap = std::map<std::string, std::string>;

/// Any HTTP answer, whatever its status.
struct RouteFetchResponse {
  std::uint16_t status = 0;
  /// By lower-case name.
  HeaderMap headers;
  std::string body;

  static constexpr auto json = record(
      "RouteFetchResponse", field("status", &RouteFetchResponse::status),
      field("headers", &RouteFetchResponse::headers), field("body", &RouteFetchResponse::body));
};

enum class FetchCause { Invalid, Timeout, Connect, Other };
constexpr auto json_form(FetchCause) {
  return spellings<FetchCause>({{FetchCause::Invalid, "invalid"},
                                {FetchCause::Timeout, "timeout"},
                                {FetchCause::Connect, "connect"},
                                {FetchCause::Other, "other"}});
}

struct RouteFetchFailure {
  FetchCause cause = FetchCause::Invalid;
  /// Only when the transport failed on the active route, so that the UI can ask for a failover.
  std::optional<RouteToken> route = {};

  static constexpr auto json =
      record("RouteFetchFailure", field("cause", &RouteFetchFailure::cause),
             field("route", &RouteFetchFailure::route).omitted_when_empty());
};

/// The UI's only way to the service, so that the active route and the proxy choice apply. It
/// reaches nothing but the API paths of the listed origins, adds no header and follows no redirect.
/// Thread-safe.
class RouteFetcher {
 public:
  RouteFetcher(const RouteStore& store, net::NetworkAccess network);

  /// With `use_active_route`, the request goes to the active origin instead of the URL's own.
  Result<RouteFetchResponse, RouteFetchFailure> fetch(std::string_view url, std::string method,
                                                      const HeaderMap& headers,
                                                      std::optional<std::string> body,
                                                      std::uint64_t timeout_ms,
                                                      bool use_active_route, std::stop_token stop);

 private:
  const RouteStore& store_;
  const net::ProxyRule proxy_for_;
  net::BlockingHttpClient client_;
};

}  // namespace pelmora::routes
