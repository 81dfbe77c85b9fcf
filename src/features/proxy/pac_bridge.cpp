#include "features/proxy/pac_bridge.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/base/encoding.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/crypto/uuid.h"
#include "core/net/http_wire.h"
#include "core/net/listener.h"
#include "features/proxy/byte_relay.h"
#include "features/proxy/pac_route.h"
#include "features/proxy/proxy_head.h"

namespace pelmora::proxy {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kMaxConnections = 128;
constexpr int kMaxEvaluations = 8;
constexpr std::size_t kMaxRequestHeaders = 128;
constexpr Duration kHeadTimeLimit = 8s;
constexpr Duration kEvaluationTimeLimit = 7s;
constexpr Duration kRouteTimeLimit = 8s;

constexpr std::string_view kNeedsLogin = "407 Proxy Authentication Required";
constexpr std::string_view kBusy = "503 Service Unavailable";
constexpr std::string_view kResolutionFailed = "502 System PAC Resolution Failed";
constexpr std::string_view kUnreachable = "502 System Proxy Unreachable";
constexpr std::string_view kMisdirected =
    "HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

Task<> write_plain_reply(tcp::socket& socket, std::string_view status, std::string_view body) {
  const std::string reply = "HTTP/1.1 " + std::string(status) +
                            "\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8"
                            "\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  error_code ignored;
  co_await asio::async_write(socket, asio::buffer(reply),
                             asio::redirect_error(asio::use_awaitable, ignored));
}

/// A request for the bridge itself, rather than through it, from a page whose name was made to
/// point here.
bool is_misdirected(const ProxyHead& head) {
  if (!head.second.starts_with('/')) return false;
  return std::ranges::any_of(head.headers, [](const auto& header) {
    return equals_ignoring_ascii_case(header.first, "host") &&
           !net::is_loopback_host(trim(header.second));
  });
}

bool is_authorized(const ProxyHead& head, std::string_view expected) {
  return std::ranges::any_of(head.headers, [&](const auto& header) {
    return equals_ignoring_ascii_case(header.first, "proxy-authorization") &&
           header.second == expected;
  });
}

/// The target of a tunnel or of a forwarded request, when it is one that the bridge serves.
std::optional<net::Url> target_of(const ProxyHead& head, bool tunnel) {
  const auto url = net::Url::parse(tunnel ? "https://" + head.second + "/" : head.second);
  if (!url || !url->is_http() || url->host().empty() || url->has_credentials()) return std::nullopt;
  if (!tunnel && url->scheme() != "http") return std::nullopt;
  if (tunnel && (url->path() != "/" || url->query() || url->fragment() ||
                 head.second.find('/') != std::string::npos)) {
    return std::nullopt;
  }
  return url->without_fragment();
}

/// The head to send upstream, or none when a header cannot be passed on.
std::optional<std::string> forwarded_head(const ProxyHead& head, const net::Url& target,
                                          bool absolute_form) {
  const bool upgrade = std::ranges::any_of(head.headers, [](const auto& header) {
    return equals_ignoring_ascii_case(header.first, "upgrade") &&
           equals_ignoring_ascii_case(header.second, "websocket");
  });
  std::vector<std::string> listed;
  for (const auto& [name, value] : head.headers) {
    if (!equals_ignoring_ascii_case(name, "connection") || !is_valid_utf8(value)) continue;
    for (std::string_view rest = value; !rest.empty();) {
      const auto comma = rest.find(',');
      listed.push_back(to_ascii_lower(trim(rest.substr(0, comma))));
      rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
    }
  }

  std::string text =
      head.first + ' ' + (absolute_form ? target.text() : target.target()) + " HTTP/1.1\r\n";
  for (const auto& [name, value] : head.headers) {
    const std::string lower = to_ascii_lower(name);
    if (lower == "host" || lower == "connection" || lower == "proxy-connection" ||
        lower == "proxy-authorization") {
      continue;
    }
    if (std::ranges::count(listed, lower) > 0 && !(upgrade && lower == "upgrade")) continue;
    if (!is_valid_utf8(value)) return std::nullopt;
    text += name + ": " + value + "\r\n";
  }
  text += "Host: " + target.host_and_port() + "\r\nConnection: " + (upgrade ? "Upgrade" : "close") +
          "\r\n\r\n";
  return text;
}

/// What an evaluation leaves for the connection that waits for it.
struct Outcome {
  std::mutex mutex;
  std::optional<Result<std::vector<ProxyRoute>>> routes;
};

}  // namespace

PacBridge::PacBridge(SnapshotSource snapshots, Resolver resolve)
    : snapshots_(std::move(snapshots)),
      resolve_(std::move(resolve)),
      free_evaluations_(kMaxEvaluations),
      evaluations_(kMaxEvaluations) {}

PacBridge::~PacBridge() {
  if (server_) server_->stop();
  evaluations_.wait_until_idle();
}

Result<std::string> PacBridge::ensure() {
  const std::lock_guard lock(start_mutex_);
  if (url_) return *url_;
  auto listener = net::Listener::bind(net::kLoopback, net::kAnyPort);
  if (!listener) return fail(std::string(kAutoProxyFailed));
  const std::string token = crypto::random_uuid_simple();
  expected_authorization_ = "Basic " + encode_base64("pac:" + token);
  std::string url = "http://pac:" + token + "@127.0.0.1:" + std::to_string(listener->port());
  try {
    server_ = std::make_unique<net::TcpServer>(net::ServerOptions{
        .name = "system-pac-proxy", .workers = 2, .max_connections = kMaxConnections});
    server_->start(std::move(*listener),
                   [this](net::TcpConnection& connection) { return serve(connection); });
  } catch (const std::exception&) {
    server_.reset();
    return fail(std::string(kAutoProxyFailed));
  }
  url_ = url;
  return url;
}

Task<> PacBridge::serve(net::TcpConnection& connection) {
  tcp::socket& client = connection.socket();
  auto read = co_await (read_proxy_head(client) || net::sleep_for(kHeadTimeLimit));
  if (read.index() != 0 || !std::get<0>(read)) co_return;
  HeadBytes& received = *std::get<0>(read);
  const auto head = parse_request_head(
      std::string_view(received.bytes).substr(0, received.head_length), kMaxRequestHeaders);
  if (!head) co_return;
  if (is_misdirected(*head)) {
    co_await send_all(client, kMisdirected);
    co_return;
  }
  if (!is_authorized(*head, expected_authorization_)) {
    co_return co_await write_plain_reply(client, kNeedsLogin, "需要本机代理认证");
  }
  const bool tunnel = head->first == "CONNECT";
  const auto target = target_of(*head, tunnel);
  if (!target) co_return;

  const auto routes = co_await choose_routes(client, *target);
  if (!routes) co_return;
  std::optional<Upstream> upstream;
  for (const ProxyRoute& route : *routes) {
    auto attempt =
        co_await (connect_pac_route(*target, route, tunnel) || net::sleep_for(kRouteTimeLimit));
    if (attempt.index() == 0 && std::get<0>(attempt)) {
      upstream.emplace(std::move(*std::get<0>(attempt)));
      break;
    }
  }
  if (!upstream) {
    log("network-proxy", "system_pac_routes_unreachable");
    co_return co_await write_plain_reply(client, kUnreachable,
                                         "系统代理连接失败，请检查代理软件后重试");
  }

  const std::string_view early = std::string_view(received.bytes).substr(received.head_length);
  if (tunnel) {
    if (!co_await send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n")) co_return;
  } else {
    const auto forwarded = forwarded_head(*head, *target, upstream->absolute_form);
    if (!forwarded || !co_await send_all(upstream->socket, *forwarded)) co_return;
  }
  if (!early.empty() && !co_await send_all(upstream->socket, early)) co_return;
  co_await relay_both_ways(client, upstream->socket);
}

Task<std::optional<std::vector<ProxyRoute>>> PacBridge::choose_routes(tcp::socket& client,
                                                                      const net::Url& target) {
  const ProxySnapshot snapshot = snapshots_();
  std::optional<Result<std::vector<ProxyRoute>>> routes;
  // The bridge runs, so only the fixed proxies can make the snapshot unusable.
  if (snapshot.unavailable || !snapshot.fixed_proxies_are_usable()) {
    routes = fail(std::string(kAutoProxyFailed));
  } else if (snapshot.needs_auto_proxy(target)) {
    if (free_evaluations_.fetch_sub(1) <= 0) {
      ++free_evaluations_;
      co_await write_plain_reply(client, kBusy, "自动代理解析繁忙，请稍后重试");
      co_return std::nullopt;
    }
    routes = co_await evaluate(snapshot, target);
  } else {
    routes = std::vector<ProxyRoute>{snapshot.fixed_proxy_for(target)};
  }
  if (!routes || !*routes) {
    log("network-proxy", "system_pac_resolution_failed");
    co_await write_plain_reply(client, kResolutionFailed, kAutoProxyFailed);
    co_return std::nullopt;
  }
  co_return std::move(**routes);
}

// The evaluation cannot be interrupted, so it keeps its permit until it returns, however long
// after the connection stopped waiting.
Task<std::optional<Result<std::vector<ProxyRoute>>>> PacBridge::evaluate(ProxySnapshot snapshot,
                                                                         net::Url target) {
  const auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, kEvaluationTimeLimit);
  auto outcome = std::make_shared<Outcome>();
  // The job only wakes the timer: the waiting coroutine alone owns it, on its own loop.
  evaluations_.post([this, outcome, executor, wake = std::weak_ptr(timer), snapshot, target] {
    std::optional<Result<std::vector<ProxyRoute>>> routes;
    try {
      routes = resolve_(snapshot, target);
    } catch (...) {
      // Answered like any failed evaluation, with its one line and no detail.
    }
    {
      const std::lock_guard lock(outcome->mutex);
      outcome->routes = std::move(routes);
    }
    ++free_evaluations_;
    asio::post(executor, [wake] {
      if (const auto timer = wake.lock()) timer->cancel();
    });
  });
  error_code ignored;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  const std::lock_guard lock(outcome->mutex);
  co_return std::move(outcome->routes);
}

}  // namespace pelmora::proxy
