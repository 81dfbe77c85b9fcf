#include "features/proxy/pac_route.h"

#include <array>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/base/encoding.h"
#include "core/net/percent_encoding.h"
#include "features/proxy/proxy_head.h"

namespace pelmora::proxy {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kMaxProxyAnswerHeaders = 64;
constexpr std::size_t kMaxSocksHost = 255;

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

Task<std::optional<tcp::socket>> connect_to(std::string host, std::uint16_t port) {
  const auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  error_code error;
  const auto found = co_await resolver.async_resolve(
      host, std::to_string(port), asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return std::nullopt;
  tcp::socket socket(executor);
  co_await asio::async_connect(socket, found, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return std::nullopt;
  socket.set_option(tcp::no_delay(true), error);
  co_return std::move(socket);
}

Task<bool> send(tcp::socket& socket, std::string bytes) {
  error_code error;
  co_await asio::async_write(socket, asio::buffer(bytes),
                             asio::redirect_error(asio::use_awaitable, error));
  co_return !error;
}

Task<std::optional<std::string>> receive(tcp::socket& socket, std::size_t size) {
  std::string bytes(size, '\0');
  error_code error;
  co_await asio::async_read(socket, asio::buffer(bytes),
                            asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return std::nullopt;
  co_return bytes;
}

/// RFC 1928, without authentication, the target as a name.
Task<Result<>> socks5_handshake(tcp::socket& socket, const std::string& host, std::uint16_t port) {
  const auto broken = [] { return fail("SOCKS 握手失败"); };
  if (!co_await send(socket, std::string("\x05\x01\x00", 3))) co_return broken();
  const auto method = co_await receive(socket, 2);
  if (!method) co_return broken();
  if (*method != std::string("\x05\x00", 2) || host.size() > kMaxSocksHost)
    co_return fail("SOCKS 认证方式不受支持");

  std::string request("\x05\x01\x00\x03", 4);
  request += static_cast<char>(host.size());
  request += host;
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xFF);
  if (!co_await send(socket, std::move(request))) co_return broken();
  const auto reply = co_await receive(socket, 4);
  if (!reply) co_return broken();
  if (reply->substr(0, 3) != std::string("\x05\x00\x00", 3)) co_return fail("SOCKS 连接失败");

  std::size_t rest = 0;
  switch ((*reply)[3]) {
    case 1: rest = 6; break;
    case 4: rest = 18; break;
    case 3: {
      const auto length = co_await receive(socket, 1);
      if (!length) co_return broken();
      rest = static_cast<unsigned char>((*length)[0]) + 2U;
      break;
    }
    default: co_return fail("SOCKS 响应无效");
  }
  if (!co_await receive(socket, rest)) co_return broken();
  co_return Result<>{};
}

Task<Result<>> connect_handshake(tcp::socket& socket, const net::Url& target,
                                 const net::Url& proxy) {
  const std::string authority =
      target.port() ? target.host_and_port()
                    : target.host() + ":" + std::to_string(*default_port(target.scheme()));
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (proxy.has_credentials()) {
    request += "Proxy-Authorization: Basic " +
               encode_base64(net::percent_decode(proxy.username()) + ":" +
                             net::percent_decode(proxy.password())) +
               "\r\n";
  }
  request += "\r\n";
  if (!co_await send(socket, request)) co_return fail("代理握手失败");
  const auto answer = co_await read_proxy_head(socket);
  if (!answer) co_return std::unexpected(answer.error());
  const auto status = parse_response_status(
      std::string_view(answer->bytes).substr(0, answer->head_length), kMaxProxyAnswerHeaders);
  if (!status) co_return fail("代理握手失败");
  if (*status != 200 || answer->bytes.size() != answer->head_length)
    co_return fail("代理拒绝隧道连接");
  co_return Result<>{};
}

}  // namespace

Task<Result<Upstream>> connect_pac_route(const net::Url& target, const ProxyRoute& route,
                                         bool tunnel, bool send_login) {
  if (target.host().empty()) co_return fail("无效目标");
  const auto target_port = target.port() ? target.port() : default_port(target.scheme());
  if (!target_port) co_return fail("无效目标端口");

  if (!route) {
    auto socket = co_await connect_to(target.bare_host(), *target_port);
    if (!socket) co_return fail("直连失败");
    co_return Upstream{std::move(*socket), false};
  }

  const auto proxy = net::Url::parse(*route);
  if (!proxy || proxy->host().empty()) co_return fail("无效代理");
  const auto proxy_port = proxy->port() ? proxy->port() : default_port(proxy->scheme());
  if (!proxy_port) co_return fail("无效代理端口");
  auto socket = co_await connect_to(proxy->bare_host(), *proxy_port);
  if (!socket) co_return fail("代理连接失败");

  const std::string& scheme = proxy->scheme();
  if ((scheme != "socks5" && scheme != "socks5h" && scheme != "http") ||
      (proxy->has_credentials() && (scheme != "http" || !tunnel || !send_login))) {
    co_return fail("系统代理类型不受支持");
  }
  if (scheme != "http") {
    const auto done = co_await socks5_handshake(*socket, target.bare_host(), *target_port);
    if (!done) co_return std::unexpected(done.error());
    co_return Upstream{std::move(*socket), false};
  }
  if (!tunnel) co_return Upstream{std::move(*socket), true};
  const auto done = co_await connect_handshake(*socket, target, *proxy);
  if (!done) co_return std::unexpected(done.error());
  co_return Upstream{std::move(*socket), false};
}

}  // namespace pelmora::proxy
