/*
 * Carries one HTTP request from the UI to a listed origin and turns the outcome into a response or
 * a classified failure. fetch() takes one snapshot of the route state, resolves the target against
 * it, checks proxy and headers, then sends. The order decides which failure is reported when
 * several apply. A failure names a route only if the request used the active one and the transport
 * failed in a way that another route might cure.
 */
#include "features/routes/route_fetch.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"

namespace pelmora::routes {
namespace {

constexpr Duration kConnectTimeLimit = 5s;
constexpr std::uint64_t kMinTimeoutMs = 100;
// The caller's timeout is clamped, not refused: 0 becomes 100 and 600000 becomes 120000.
constexpr std::uint64_t kMaxTimeoutMs = 120'000;
constexpr std::size_t kMaxBodySize = 32 << 20;

template <class T>
using FetchResult = Result<T, RouteFetchFailure>;

// Carries no route, so a request that is wrong in itself never prompts a failover.
std::unexpected<RouteFetchFailure> invalid() {
  return std::unexpected(RouteFetchFailure{FetchCause::Invalid});
}

FetchResult<net::Url> resolve_target(std::string_view text, const RouteState& state,
                                     bool use_active_route) {
  // Judged after parsing, when "/api/../admin" has become "/admin".
  const auto url = net::Url::parse(text);
  // The URL's own origin must be listed even when the active origin will replace it below.
  if (!url || !state.lists(url->origin()) || url->has_credentials() || url->fragment()) {
    return invalid();
  }
  // The closing slash matters: "/api/x" passes, while "/api" and "/apiary" do not.
  if (!url->path().starts_with("/api/") && !url->path().starts_with("/v1/")) return invalid();
  if (!use_active_route) return *url;

  const auto active = net::Url::parse(state.origin);
  if (!active) return invalid();
  return url->with_origin(*active);
}

FetchResult<net::Headers> request_headers(const HeaderMap& given) {
  net::Headers headers;
  for (const auto& [name, value] : given) headers.add(name, value);
  // One of these names fails the whole request; silently dropping the header would send something
  // other than what the caller asked for.
  for (const auto* refused : {"host", "cookie", "origin", "referer"}) {
    if (headers.contains(refused)) return invalid();
  }
  return headers;
}

HeaderMap readable_headers(const net::Headers& headers) {
  const auto is_readable = [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); };
  HeaderMap readable;
  for (const auto& [name, value] : headers) {
    // A value with any byte outside tab and printable ASCII is left out whole. Names that become
    // equal in lower case share one entry, and the later value wins.
    if (std::ranges::all_of(value, is_readable)) readable[to_ascii_lower(name)] = value;
  }
  return readable;
}

RouteFetchFailure classify_route_request_error(const net::ClientError& error,
                                               std::optional<RouteToken> route) {
  using Kind = net::ClientError::Kind;
  if (error.kind == Kind::InvalidRequest || error.kind == Kind::TooLarge) return invalid().error();

  log("network-route", "request failed: {}", error.chain());
  // Timeout is tested first, so an error that is both a timeout and a connect failure is reported
  // as Timeout.
  if (error.is_timeout()) return {FetchCause::Timeout, std::move(route)};
  if (error.is_connect()) return {FetchCause::Connect, std::move(route)};
  // Neither is the route's fault, and another route would fare no better.
  if (error.kind == Kind::ProxySettings || error.kind == Kind::Cancelled) route.reset();
  return {FetchCause::Other, std::move(route)};
}

}  // namespace

// proxy_for_ is copied before network is moved into client_. That rests on the order in which the
// class declares the two members, so they must not be swapped there.
RouteFetcher::RouteFetcher(const RouteStore& store, net::NetworkAccess network)
    : store_(store), proxy_for_(network.proxy_for), client_(std::move(network)) {}

FetchResult<RouteFetchResponse> RouteFetcher::fetch(std::string_view url, std::string method,
                                                    const HeaderMap& headers,
                                                    std::optional<std::string> body,
                                                    std::uint64_t timeout_ms, bool use_active_route,
                                                    std::stop_token stop) {
  // One snapshot serves the origin check, the replacement and the token below, so a change of
  // route during the request cannot mix two states.
  const RouteState state = store_.snapshot();
  net::ClientRequest request{
      .method = std::move(method),
      .body = std::move(body).value_or(""),
      .limits = {.connect = kConnectTimeLimit,
                 .total = Duration(std::clamp(timeout_ms, kMinTimeoutMs, kMaxTimeoutMs))}};
  request.url = TRY(resolve_target(url, state, use_active_route));
  // Proxy settings that cannot be served stop any request, so they are reported before what is
  // wrong with this one's method or headers.
  if (const auto proxy = proxy_for_ ? proxy_for_(request.url) : std::nullopt; !proxy) {
    const net::ClientError unusable{
        net::ClientError::Kind::ProxySettings, "proxy settings unusable", {proxy.error().message}};
    return std::unexpected(classify_route_request_error(unusable, std::nullopt));
  }
  request.headers = TRY(request_headers(headers));

  auto answer = client_.fetch(std::move(request), kMaxBodySize, std::move(stop));
  if (!answer) {
    // The token comes from the snapshot, so it names the route this request took even if another
    // has become active since.
    const auto route = use_active_route ? std::optional(state.token()) : std::nullopt;
    return std::unexpected(classify_route_request_error(answer.error(), route));
  }
  // The body is handed on as a JSON string, so an answer that is not UTF-8 is refused whatever its
  // status.
  if (!is_valid_utf8(answer->body)) return invalid();
  return RouteFetchResponse{static_cast<std::uint16_t>(answer->status),
                            readable_headers(answer->headers), std::move(answer->body)};
}

}  // namespace pelmora::routes
