#include "core/net/http_client.h"

#include <algorithm>
#include <array>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "core/base/text.h"
#include "core/net/curl/multi.h"
#include "core/net/curl/transfer.h"

namespace pelmora::net {
namespace {

using Kind = ClientError::Kind;

constexpr std::size_t kMaxRedirects = 10;
constexpr std::size_t kMaxProxyWorkers = 8;
constexpr std::array kProxySchemes{"http", "https", "socks4", "socks4a", "socks5", "socks5h"};

constexpr std::array kOriginBoundHeaders{"authorization", "proxy-authorization", "cookie", "host"};
constexpr std::array kBodyHeaders{"content-type", "content-encoding", "content-language",
                                  "content-location"};

Result<> check(const ClientRequest& request) {
  if (!request.url.is_http()) return fail("the URL is not an HTTP or HTTPS address");
  if (!is_http_token(request.method)) return fail("invalid HTTP method");
  return request.headers.check();
}

bool redirects_to_get(int status, std::string_view method) {
  if (status == 303) return method != "HEAD";
  return (status == 301 || status == 302) && method == "POST";
}

/// None when the answer is no redirect, or one that cannot be followed.
std::optional<Url> redirect_target(const ClientRequest& request, const ResponseHead& head) {
  constexpr std::array kRedirectStatuses{301, 302, 303, 307, 308};
  const auto location = head.headers.get("location");
  if (!location || std::ranges::count(kRedirectStatuses, head.status) == 0) return std::nullopt;
  const bool body_is_spent = std::holds_alternative<UploadStream>(request.body);
  if (body_is_spent && !redirects_to_get(head.status, request.method)) return std::nullopt;
  return to_optional(request.url.join(*location));
}

void redirect(ClientRequest& request, int status, Url target) {
  if (redirects_to_get(status, request.method)) {
    request.method = "GET";
    request.body = SharedBytes();
    for (const auto* name : kBodyHeaders) request.headers.remove(name);
  }
  if (target.origin() != request.url.origin()) {
    for (const auto* name : kOriginBoundHeaders) request.headers.remove(name);
  }
  request.url = std::move(target);
}

}  // namespace

Result<> follow_redirects(std::span<const Url> requested, const Url&) {
  if (requested.size() > kMaxRedirects) return fail("too many redirects");
  return {};
}

Result<> follow_https_redirects(std::span<const Url> requested, const Url& target) {
  if (target.scheme() != "https") return fail("a redirect left HTTPS");
  return follow_redirects(requested, target);
}

std::optional<std::uint64_t> ResponseHead::content_length() const {
  return parse_integer<std::uint64_t>(headers.get("content-length").value_or(""));
}

ClientResponse::ClientResponse(ResponseHead head, std::unique_ptr<CurlTransfer> transfer)
    : ResponseHead(std::move(head)), transfer_(std::move(transfer)) {}
ClientResponse::ClientResponse(ClientResponse&&) noexcept = default;
ClientResponse& ClientResponse::operator=(ClientResponse&&) noexcept = default;
ClientResponse::~ClientResponse() = default;

Task<ClientResult<std::string_view>> ClientResponse::read() {
  return transfer_->read();
}

bool ClientResponse::ready() const {
  return transfer_->ready();
}

bool ClientResponse::ended() const {
  return transfer_->ended();
}

Task<ClientResult<std::string>> ClientResponse::read_all(std::size_t max_size) {
  std::string body;
  while (true) {
    const auto chunk = CO_TRY(co_await read());
    if (chunk.empty()) co_return body;
    if (chunk.size() > max_size - body.size()) {
      co_return transfer_->abort(Kind::TooLarge,
                                 "the body is larger than " + std::to_string(max_size) + " bytes");
    }
    body += chunk;
  }
}

Task<std::optional<std::string_view>> ClientResponse::peek_all(std::size_t max_size,
                                                               Duration within) {
  return transfer_->peek_all(max_size, std::chrono::steady_clock::now() + within);
}

HttpClient::HttpClient(EventLoop& loop, NetworkAccess access)
    : access_(std::move(access)),
      multi_(std::make_shared<CurlMulti>(loop.context())),
      proxy_workers_(kMaxProxyWorkers) {}

Task<ClientResult<ClientResponse>> HttpClient::send(ClientRequest request) {
  const auto started = std::chrono::steady_clock::now();
  if (const auto valid = check(request); !valid) {
    co_return fail_request(Kind::InvalidRequest, "invalid request", {valid.error().message});
  }
  if (auto* text = std::get_if<std::string>(&request.body)) {
    request.body = std::make_shared<const std::string>(std::move(*text));
  }

  std::vector<Url> requested;
  while (true) {
    auto chosen = proxy_at_once(request.url);
    if (!chosen) chosen = co_await choose_proxy(request.url);
    const auto proxy = CO_TRY(std::move(*chosen));
    auto transfer = std::make_unique<CurlTransfer>(multi_, request, started);
    CO_TRY(transfer->start(request, proxy, access_.extra_ca_file));
    // Only a redirect needs the body again. Otherwise it is freed as soon as it has been sent.
    if (!request.redirects) request.body = SharedBytes();

    auto head = CO_TRY(co_await transfer->read_head());
    auto target = request.redirects ? redirect_target(request, head) : std::nullopt;
    if (!target) co_return ClientResponse(std::move(head), std::move(transfer));

    requested.push_back(request.url);
    auto allowed = request.redirects(requested, *target);
    if (allowed && !target->is_http()) allowed = fail("the target is not an HTTP address");
    if (!allowed) co_return transfer->abort(Kind::Redirect, allowed.error().message);
    redirect(request, head.status, std::move(*target));
  }
}

std::optional<ClientResult<std::optional<Url>>> HttpClient::proxy_at_once(const Url& target) {
  if (!access_.proxy_for) return ClientResult<std::optional<Url>>(std::in_place, std::nullopt);
  // Settings that have not changed are answered on the loop; reading them takes a worker.
  auto quick = access_.proxy_for_now ? access_.proxy_for_now(target) : std::nullopt;
  if (!quick) return std::nullopt;
  return usable_proxy(std::move(*quick));
}

Task<ClientResult<std::optional<Url>>> HttpClient::choose_proxy(const Url& target) {
  auto proxy = co_await offload(proxy_workers_, [&] { return access_.proxy_for(target); });
  if (!!(co_await boost::asio::this_coro::cancellation_state).cancelled()) {
    co_return fail_request(Kind::Cancelled, "request cancelled");
  }
  co_return usable_proxy(std::move(proxy));
}

ClientResult<std::optional<Url>> HttpClient::usable_proxy(Result<std::optional<Url>> proxy) {
  const auto is_usable = [](const Url& url) {
    return !url.host().empty() && std::ranges::count(kProxySchemes, url.scheme()) > 0;
  };
  if (proxy && *proxy && !is_usable(**proxy)) proxy = fail("unsupported proxy address");
  if (!proxy) {
    return fail_request(Kind::ProxySettings, "proxy settings unusable", {proxy.error().message});
  }
  return std::move(*proxy);
}

}  // namespace pelmora::net
