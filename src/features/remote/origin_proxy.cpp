#include "features/remote/origin_proxy.h"

#include <algorithm>
#include <array>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/net/http_wire.h"
#include "core/platform/port_listeners.h"
#include "features/proxy/byte_relay.h"

namespace pelmora::remote {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kReadChunk = 2048;
constexpr std::size_t kHeadLimit = 32768;
/// The program's pages send their head at once; a client that has not by then is cut off, so that
/// silent or trickling connections cannot hold the proxy's places for ever.
constexpr Duration kHeadTimeLimit = std::chrono::seconds(8);
constexpr int kConnectAttempts = 30;
constexpr std::string_view kRefusal =
    "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kMisdirected =
    "HTTP/1.1 421 Misdirected Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

std::vector<std::string> lines_of(std::string_view head) {
  std::string text = utf8_lossy(head);
  if (text.ends_with("\r\n\r\n")) text.resize(text.size() - 4);
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string head;
  for (const std::string& line : lines) {
    if (!head.empty()) head += "\r\n";
    head += line;
  }
  return head + "\r\n\r\n";
}

/// What arrived up to the end of the head and perhaps beyond; none when the client closed first
/// or sent too long a head.
Task<std::optional<std::string>> collect_head(tcp::socket& client) {
  std::string received;
  std::array<char, kReadChunk> chunk;
  while (received.find("\r\n\r\n") == std::string::npos) {
    if (received.size() > kHeadLimit) co_return std::nullopt;
    error_code error;
    const std::size_t got = co_await client.async_read_some(
        asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
    if (error || got == 0) co_return std::nullopt;
    received.append(chunk.data(), got);
  }
  co_return received;
}

}  // namespace

bool is_allowed_origin(std::string_view head) {
  for (const std::string& line : lines_of(head)) {
    const std::size_t colon = line.find(':');
    if (colon != 6 || !equals_ignoring_ascii_case(std::string_view(line).substr(0, 6), "origin")) {
      continue;
    }
    return trim(std::string_view(line).substr(7)) == kAdmittedOrigin;
  }
  return false;
}

bool request_target_matches_token(std::string_view head, std::string_view token) {
  const std::string line = lines_of(head).front();
  const std::size_t space = line.find(' ');
  if (space == std::string::npos) return false;
  const std::size_t next = line.find(' ', space + 1);
  std::string_view target = std::string_view(line).substr(space + 1, next - space - 1);
  while (target.starts_with('/')) target.remove_prefix(1);
  return target == token;
}

std::string rewrite_request_target(std::string_view head) {
  std::vector<std::string> lines = lines_of(head);
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = lines[0].find(' ', start);
    parts.push_back(std::string_view(lines[0]).substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (parts.size() > 2) {
    std::string line = std::string(parts[0]) + " /";
    for (std::size_t i = 2; i < parts.size(); ++i) line += " " + std::string(parts[i]);
    lines[0] = std::move(line);
  }
  return joined(lines);
}

std::string strip_origin_headers(std::string_view head) {
  std::vector<std::string> kept;
  for (std::string& line : lines_of(head)) {
    if (!to_ascii_lower(line).starts_with("origin:")) kept.push_back(std::move(line));
  }
  return joined(kept);
}

OriginProxy::OriginProxy(std::string token, std::uint16_t app_server_port,
                         std::uint32_t app_server_process)
    : token_(std::move(token)),
      app_server_port_(app_server_port),
      app_server_process_(app_server_process),
      server_({.name = "appserver-origin-proxy", .workers = 2}) {}

OriginProxy::~OriginProxy() {
  stop();
}

Result<std::unique_ptr<OriginProxy>> OriginProxy::start(std::string token,
                                                        std::uint16_t app_server_port,
                                                        std::uint32_t app_server_process) {
  net::Listener listener = TRY(net::Listener::bind(net::kLoopback, net::kAnyPort));
  std::unique_ptr<OriginProxy> proxy(
      new OriginProxy(std::move(token), app_server_port, app_server_process));
  proxy->port_ = listener.port();
  proxy->server_.start(std::move(listener), [raw = proxy.get()](net::TcpConnection& connection) {
    return raw->handle(connection);
  });
  return proxy;
}

void OriginProxy::stop() {
  server_.stop();
}

Task<> OriginProxy::handle(net::TcpConnection& connection) {
  tcp::socket& client = connection.socket();
  auto collected = co_await (collect_head(client) || net::sleep_for(kHeadTimeLimit));
  if (collected.index() != 0 || !std::get<0>(collected)) co_return;
  const std::string received = std::move(*std::get<0>(collected));
  const std::size_t end = received.find("\r\n\r\n");
  const std::string_view head = std::string_view(received).substr(0, end + 4);
  error_code error;
  if (net::names_another_host(head)) {
    co_await proxy::send_all(client, kMisdirected);
    co_return;
  }
  if (!is_allowed_origin(head) || !request_target_matches_token(head, token_)) {
    co_await proxy::send_all(client, kRefusal);
    co_return;
  }
  const std::string forward =
      strip_origin_headers(rewrite_request_target(head)) + received.substr(end + 4);

  // The app-server may still be starting: it gets a few seconds to listen. Whatever else listens
  // on its port gets nothing of the request.
  tcp::socket upstream(client.get_executor());
  const tcp::endpoint app_server(asio::ip::make_address_v4("127.0.0.1"), app_server_port_);
  for (int attempt = 1;; ++attempt) {
    upstream.close(error);
    co_await upstream.async_connect(app_server, asio::redirect_error(asio::use_awaitable, error));
    if (!error && platform::loopback_listener_of(app_server_port_, app_server_process_) ==
                      platform::PortListener::ProcessTree) {
      break;
    }
    co_await net::sleep_for(std::chrono::milliseconds(100));
    if (attempt == kConnectAttempts) co_return;
  }
  if (!co_await proxy::send_all(upstream, forward)) co_return;
  co_await proxy::relay_both_ways(client, upstream);
}

}  // namespace pelmora::remote
