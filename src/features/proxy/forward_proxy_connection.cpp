/*
 * Serves one client of the local proxy from its first byte to its end. The head is read under a
 * time limit, and its first line picks the way: a target that begins with '/' is answered here,
 * CONNECT opens a byte stream, and another non-empty method is passed on by its Host line. A
 * CONNECT to the configured domain runs through a WebSocket tunnel, any other over a direct TCP
 * connection; both send the 200 only once the far side is ready. Nothing past the head is read
 * before a relay starts, so the relay gets the client's first payload byte.
 */
#include "features/proxy/forward_proxy_connection.h"

#include <algorithm>
#include <array>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/net/http_wire.h"
#include "core/net/percent_encoding.h"
#include "core/net/url.h"
#include "core/net/websocket_client.h"
#include "features/proxy/byte_relay.h"
#include "features/proxy/pac_route.h"

namespace pelmora::proxy {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using boost::system::error_code;

// Bounds the memory that one client's head can take. The size is checked before each one-byte
// read, so at most 32769 bytes are held.
constexpr std::size_t kHeadLimit = 32768;
// Each step gets its own 15 s. A tunnel that upgrades after 14 s and then stays silent is refused
// after about 29 s, the proxy lookup not counted.
constexpr Duration kStepTimeout = std::chrono::seconds(15);
/// A client that has not sent its whole head by then is cut off, so that silent or trickling
/// connections cannot hold every place of the proxy.
constexpr Duration kHeadTimeLimit = std::chrono::seconds(8);
// Bounds the closing handshake, so that a tunnel peer that never answers it cannot hold the
// connection.
constexpr Duration kCloseTimeout = std::chrono::seconds(1);
constexpr std::size_t kTunnelBufferSize = 65536;
/// The schemes whose URL may be asked for as an HTTP one.
constexpr std::array<std::string_view, 5> kTunnelSchemes = {"ws", "wss", "http", "https", "ftp"};

constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// It has no Content-Length: whatever follows the blank line already belongs to the tunnelled
// stream.
constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";
constexpr std::string_view kBadGateway = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
constexpr std::string_view kMisdirected =
    "HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kUnavailable = "HTTP/1.1 503 Service Unavailable\r\n\r\n";

/// The head, read a byte at a time so that nothing after it is taken from the connection.
Task<std::optional<std::string>> read_head(tcp::socket& socket) {
  std::string head;
  head.reserve(1024);
  char byte = 0;
  while (head.size() <= kHeadLimit) {
    error_code error;
    const std::size_t got = co_await socket.async_read_some(
        asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, error));
    // An orderly end of stream is no failure: what has come so far is returned as the head, and
    // only an empty one gives none.
    if (error == asio::error::eof) break;
    // A reset or any other failure ends the connection, however much of the head has come.
    if (error) co_return std::nullopt;
    if (got == 0) break;
    head += byte;
    // One byte is added per round, so looking at the last four is enough, and the head ends
    // exactly at its blank line.
    if (head.size() >= 4 && head.ends_with("\r\n\r\n")) break;
  }
  if (head.empty()) co_return std::nullopt;
  co_return head;
}

std::pair<std::string, std::string> method_and_target(std::string_view head) {
  std::string_view line = head.substr(0, head.find_first_of("\r\n"));
  // A first line that is not UTF-8 counts as empty. Method and target are then empty too, and the
  // caller ends the connection without a reply.
  if (!is_valid_utf8(line)) line = {};
  std::vector<std::string> words;
  for (const std::string_view word : split(collapse_white_space(line), " ")) {
    if (!word.empty()) words.emplace_back(word);
  }
  // Pads with empty strings so that both indexes below exist: "GET" alone gives {"GET", ""}. The
  // max keeps a longer list from being cut.
  words.resize(std::max<std::size_t>(words.size(), 2));
  return {words[0], words[1]};
}

// None for text that is no number or is above 65535; the caller picks the default, 443 for a
// CONNECT target and 80 for a Host line. One leading '+' is dropped, so "+8443" is 8443.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_integer<std::uint16_t>(text);
}

/// A direct TCP connection to `host`:`port`, or none when it failed or took 15 s.
Task<std::optional<tcp::socket>> dial(const std::string& host, std::uint16_t port) {
  // The URL only carries host and port to connect_pac_route. Since the host is pasted in
  // unescaped, callers check it with is_valid_connect_host first.
  const auto target = net::Url::parse("http://" + host + ":" + std::to_string(port) + "/");
  if (!target) co_return std::nullopt;
  // The first to finish cancels the other. Index 0 means that the attempt ended in time, but it
  // may have ended in an error, hence the second test.
  auto attempt =
      co_await (connect_pac_route(*target, std::nullopt, true) || net::sleep_for(kStepTimeout));
  if (attempt.index() != 0 || !std::get<0>(attempt)) co_return std::nullopt;
  co_return std::move(std::get<0>(attempt)->socket);
}

Task<> serve_direct(tcp::socket& client, const std::string& host, std::uint16_t port) {
  auto upstream = co_await dial(host, port);
  // The result of the send is dropped on purpose: the connection ends here whether or not the
  // client got the reply.
  if (!upstream) co_return static_cast<void>(co_await send_all(client, kBadGateway));
  if (!co_await send_all(client, kEstablished)) co_return;
  co_await relay_both_ways(client, *upstream);
}

// The Host line, not the request target, decides where to dial. The head is sent on unchanged, and
// a body still waiting in the socket follows it through the relay. A failure before the relay ends
// the connection without a reply, unlike the 502 that a CONNECT gets.
Task<> serve_plain(tcp::socket& client, const std::string& head) {
  const auto host = forward_proxy_host_from_head(head);
  if (!host || !is_valid_connect_host(host->first)) co_return;
  auto upstream = co_await dial(host->first, host->second);
  if (!upstream || !co_await send_all(*upstream, head)) co_return;
  co_await relay_both_ways(client, *upstream);
}

/// Opens the way to the tunnel's endpoint over `route` and upgrades it.
Task<std::optional<net::WebSocketClient>> connect_tunnel_websocket(
    net::Url endpoint, ProxyRoute route, std::string url, std::string protocol,
    std::optional<std::filesystem::path> extra_ca_file) {
  // `endpoint` is the http or https form of the address, used to connect; `url` is the ws or wss
  // form of the same address, used for the upgrade.
  auto upstream = co_await connect_pac_route(endpoint, route, true, /*send_login=*/true);
  if (!upstream) {
    log("network-proxy", "websocket connect failed: {}", upstream.error().message);
    co_return std::nullopt;
  }
  auto socket = co_await net::WebSocketClient::upgrade(
      std::move(upstream->socket), {.url = std::move(url),
                                    .headers = {{"Sec-WebSocket-Protocol", std::move(protocol)}},
                                    .extra_ca_file = std::move(extra_ca_file)});
  if (!socket) {
    // A request that failed is said; an answer that refuses the upgrade is not.
    if (socket.error().code != std::errc::protocol_error) {
      log("network-proxy", "websocket connect failed: {}", socket.error().message);
    }
    co_return std::nullopt;
  }
  co_return std::move(*socket);
}

/// The WebSocket to the tunnel's far end, past its "ready", or none.
Task<std::optional<net::WebSocketClient>> open_tunnel(const ForwardProxyConnections& shared,
                                                      const TunnelConfig& config,
                                                      const std::string& host, std::uint16_t port) {
  std::string base = shared.context.remote_ws_url(config.ws_base);
  while (base.ends_with('/')) base.pop_back();
  const std::string url = forward_proxy_tunnel_url(base, config.device_id, host, port);
  const std::string protocol = "auth." + config.auth_token;
  // The token travels in a header value, where a line break would end the header and begin
  // another.
  if (has_control_character(protocol) || !is_valid_utf8(protocol)) co_return std::nullopt;

  // A "wss" endpoint is asked for over HTTPS and any other over HTTP, so a base written as
  // "http://…" is taken too; one written as "https://…" keeps its TLS, since the token it
  // carries must not go out in the clear.
  const auto parsed = net::Url::parse(url);
  if (!parsed || parsed->host().empty() ||
      std::ranges::find(kTunnelSchemes, parsed->scheme()) == kTunnelSchemes.end()) {
    co_return std::nullopt;
  }
  const bool secure = parsed->scheme() == "wss" || parsed->scheme() == "https";
  const std::string rest = parsed->text().substr(parsed->scheme().size());
  const auto http_url = net::Url::parse((secure ? "https" : "http") + rest);
  if (!http_url) co_return std::nullopt;
  const std::string ws_url = (secure ? "wss" : "ws") + rest;

  // The tunnel's own connection follows the user's proxy preference, decided afresh.
  const net::NetworkAccess& network = shared.context.network;
  // The lookup may block, so it runs on the worker pool while this coroutine waits; `http_url`
  // lives in the waiting frame, which makes the capture by reference sound. With no `proxy_for`
  // set, the route is direct.
  const auto proxy =
      network.proxy_for
          ? co_await net::offload(shared.blocking, [&] { return network.proxy_for(*http_url); })
          : Result<std::optional<net::Url>>(std::nullopt);
  // A lookup that fails refuses the tunnel instead of falling back to a direct connection, which
  // would pass over the user's preference.
  if (!proxy) co_return std::nullopt;
  const ProxyRoute route = *proxy ? std::optional((*proxy)->text()) : std::nullopt;

  // Connecting and upgrading share one limit of 15 s.
  auto connected = co_await (
      connect_tunnel_websocket(*http_url, route, ws_url, protocol, network.extra_ca_file) ||
      net::sleep_for(kStepTimeout));
  if (connected.index() != 0 || !std::get<0>(connected)) co_return std::nullopt;
  net::WebSocketClient socket = std::move(*std::get<0>(connected));

  // The first message must be the text "ready"; a binary message or another text refuses the
  // tunnel. Waiting for it here keeps the client from getting its 200 too early.
  auto first = co_await (socket.read() || net::sleep_for(kStepTimeout));
  if (first.index() != 0) co_return std::nullopt;
  const auto& message = std::get<0>(first);
  if (!message || !message->text || message->data != "ready") co_return std::nullopt;
  co_return std::move(socket);
}

/// Client bytes become binary messages; binary messages become client bytes.
Task<> relay_tunnel_websocket(tcp::socket& client, net::WebSocketClient& tunnel) {
  // Both lambdas are named because a coroutine lambda reaches its captures through the closure
  // object, which must outlive the coroutine.
  auto outgoing = [&]() -> Task<> {
    std::vector<char> buffer(kTunnelBufferSize);
    for (;;) {
      error_code error;
      const std::size_t got = co_await client.async_read_some(
          asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
      if (error || got == 0 || !co_await tunnel.write({buffer.data(), got})) break;
    }
    // `incoming` is cancelled only when this coroutine returns, so data still on its way can reach
    // the client while the close is waited for.
    co_await (tunnel.close() || net::sleep_for(kCloseTimeout));
  };
  auto incoming = [&]() -> Task<> {
    for (;;) {
      const auto message = co_await tunnel.read();
      if (!message) break;
      // Only binary messages carry the stream; a text one must not end up among the client's
      // bytes.
      if (message->text) continue;
      if (!co_await send_all(client, message->data)) break;
    }
    error_code ignored;
    // Tells the client that no more data comes. An error here only means that the connection is
    // already gone.
    client.shutdown(tcp::socket::shutdown_send, ignored);
  };
  co_await (outgoing() || incoming());
}

Task<> serve_tunnel(tcp::socket& client, const ForwardProxyConnections& shared,
                    const std::string& host, std::uint16_t port) {
  // Fetched anew for each CONNECT. Having no configuration gives 503, while a configured tunnel
  // that cannot be opened gives 502.
  const auto config = shared.tunnel.get();
  if (!config) co_return static_cast<void>(co_await send_all(client, kUnavailable));
  auto tunnel = co_await open_tunnel(shared, *config, host, port);
  if (!tunnel) co_return static_cast<void>(co_await send_all(client, kBadGateway));
  if (!co_await send_all(client, kEstablished)) co_return;
  // A running total: it is raised once the client has its 200, and not lowered here when the
  // tunnel ends.
  ++shared.tunnel_count;
  co_await relay_tunnel_websocket(client, *tunnel);
}

/// The value of the first Host line, trimmed.
std::optional<std::string_view> host_line(std::string_view head) {
  // The result is a view into `head`, which must outlive it. A head that is not UTF-8 in any
  // place, not just in its Host line, gives none.
  if (!is_valid_utf8(head)) return std::nullopt;
  for (const std::string_view line : split(head, "\r\n")) {
    if (line.size() >= 5 && equals_ignoring_ascii_case(line.substr(0, 5), "host:")) {
      return trim(line.substr(5));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string forward_proxy_pac_script(std::string_view chatgpt_domain, std::uint16_t port) {
  const std::string domain(chatgpt_domain);
  // The dot before the domain keeps "notchatgpt.com" from matching "chatgpt.com". "; DIRECT" lets
  // the browser connect by itself when the proxy does not answer.
  return "function FindProxyForURL(url, host) {\n"
         "  if (host === \"" +
         domain + "\" || dnsDomainIs(host, \"." + domain +
         "\"))\n"
         "    return \"PROXY 127.0.0.1:" +
         std::to_string(port) +
         "; DIRECT\";\n"
         "  return \"DIRECT\";\n"
         "}\n";
}

std::pair<std::string, std::uint16_t> split_connect_authority(std::string_view target) {
  // The last colon is the one that counts, so a bracketed IPv6 address keeps its own: "[::1]:80"
  // gives "[::1]" and 80.
  const auto colon = target.rfind(':');
  if (colon == std::string_view::npos) return {std::string(target), 443};
  const auto port = parse_port(target.substr(colon + 1));
  return {std::string(target.substr(0, colon)), port.value_or(443)};
}

bool is_chatgpt_tunnel_host(std::string_view host, std::string_view chatgpt_domain) {
  std::string name = to_ascii_lower(trim(host));
  while (name.ends_with('.')) name.pop_back();
  const std::string domain = to_ascii_lower(chatgpt_domain);
  // Comparing with the dot included accepts "ab.chatgpt.com" but not "notchatgpt.com".
  return name == domain || name.ends_with("." + domain);
}

bool is_valid_connect_host(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) {
    error_code error;
    boost::asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), error);
    return !error;
  }
  std::string_view name = host;
  while (name.ends_with('.')) name.remove_suffix(1);
  // 253 for the name and 63 for a label are the limits of DNS; trailing dots are not counted.
  if (name.empty() || name.size() > 253) return false;
  for (const std::string_view label : split(name, ".")) {
    if (label.empty() || label.size() > 63) return false;
    // Leaves out '/', '&', '@', ':' and the like, which could change a URL that the host is put
    // into.
    if (!std::ranges::all_of(
            label, [](char c) { return is_ascii_alphanumeric(c) || c == '-' || c == '_'; })) {
      return false;
    }
  }
  return true;
}

std::optional<std::pair<std::string, std::uint16_t>> forward_proxy_host_from_head(
    std::string_view head) {
  const auto value = host_line(head);
  if (!value) return std::nullopt;
  const auto colon = value->rfind(':');
  if (colon == std::string_view::npos) return std::pair{std::string(*value), std::uint16_t{80}};
  return std::pair{std::string(value->substr(0, colon)),
                   parse_port(value->substr(colon + 1)).value_or(80)};
}

std::string forward_proxy_tunnel_url(std::string_view base, std::string_view device_id,
                                     std::string_view host, std::uint16_t port) {
  // `base` goes in as it is, so it must not have a query already. A device "device 1" becomes
  // "device=device%201".
  return std::string(base) + "?role=tunnel&device=" + net::percent_encode(device_id) +
         "&host=" + net::percent_encode(host) + "&port=" + std::to_string(port);
}

Task<> handle_forward_proxy_connection(net::TcpConnection& connection,
                                       const ForwardProxyConnections& shared) {
  tcp::socket& client = connection.socket();
  auto read = co_await (read_head(client) || net::sleep_for(kHeadTimeLimit));
  if (read.index() != 0 || !std::get<0>(read)) co_return;
  // Kept in this frame, because the plain path holds a reference to it for as long as it relays.
  const std::string head = std::move(*std::get<0>(read));
  auto [method, target] = method_and_target(head);

  if (target.starts_with('/')) {
    // A request for this server itself: a page whose name was made to point here learns nothing.
    if (net::names_another_host(head)) {
      co_return static_cast<void>(co_await send_all(client, kMisdirected));
    }
    // The query is cut off before comparing, since the address entered in the system settings ends
    // in "?lease=…". The path is compared with case, the method without.
    const std::string_view path = std::string_view(target).substr(0, target.find('?'));
    if (equals_ignoring_ascii_case(method, "GET") && path == kPacPath) {
      const std::string script =
          forward_proxy_pac_script(shared.context.chatgpt_domain, shared.port);
      co_await send_all(client,
                        "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                        "Content-Length: " +
                            std::to_string(script.size()) + "\r\nConnection: close\r\n\r\n" +
                            script);
    } else {
      co_await send_all(client, kNotFound);
    }
    co_return;
  }
  if (equals_ignoring_ascii_case(method, "CONNECT")) {
    const auto [host, port] = split_connect_authority(target);
    // A name that no resolver takes could also change the tunnel's URL: it is dialled nowhere.
    if (!is_valid_connect_host(host))
      co_return static_cast<void>(co_await send_all(client, kBadGateway));
    if (is_chatgpt_tunnel_host(host, shared.context.chatgpt_domain)) {
      co_return co_await serve_tunnel(client, shared, host, port);
    }
    co_return co_await serve_direct(client, host, port);
  }
  if (!method.empty()) co_await serve_plain(client, head);
}

}  // namespace pelmora::proxy
