/*
 * Carries binary WebSocket messages over TLS, as a client or as a server. Both ways of making a
 * link set up the TLS context, make the stream from it, do the TLS handshake and then the upgrade,
 * and hand the link over only once it is ready. The TCP layer's deadline bounds the early steps
 * and must be off before the WebSocket layer's own timeouts take over.
 */
#include "core/net/secure_websocket.h"

#include <optional>
#include <stdexcept>
#include <string_view>

#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

namespace pelmora::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kStepTimeout = std::chrono::seconds(10);

struct WssUrl {
  std::string host;
  std::string port;
  std::string target;
};

std::optional<WssUrl> parse_wss_url(std::string_view url) {
  constexpr std::string_view kScheme = "wss://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const std::size_t slash = url.find('/');
  const std::string_view authority = url.substr(0, slash);
  WssUrl out{.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash))};
  std::size_t colon = authority.rfind(':');
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    // The last colon of a bare "[::1]" belongs to the address, so only one right after the bracket
    // starts a port.
    colon = authority.size() > close + 1 && authority[close + 1] == ':' ? close + 1
                                                                        : std::string_view::npos;
  } else {
    out.host = std::string(authority.substr(0, colon));
  }
  out.port = colon == std::string_view::npos ? "443" : std::string(authority.substr(colon + 1));
  if (out.host.empty() || out.port.empty()) return std::nullopt;
  return out;
}

}  // namespace

struct TlsServerIdentity::Context {
  asio::ssl::context tls{asio::ssl::context::tls_server};
};

Result<TlsServerIdentity> TlsServerIdentity::from_files(const std::string& certificate_chain,
                                                        const std::string& private_key) {
  auto context = std::make_shared<Context>();
  boost::system::error_code error;
  context->tls.use_certificate_chain_file(certificate_chain, error);
  if (error) return fail(fmt::format("cannot load {}: {}", certificate_chain, error.message()));
  // OpenSSL checks the key against the certificate loaded before it, so a key that does not match
  // fails here.
  context->tls.use_private_key_file(private_key, asio::ssl::context::pem, error);
  if (error) return fail(fmt::format("cannot load {}: {}", private_key, error.message()));
  return TlsServerIdentity(std::move(context));
}

struct SecureWebSocket::Impl {
  using Stream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  // A client's TLS context is its own; a server's is shared by its connections.
  std::shared_ptr<asio::ssl::context> tls;
  // Empty until the context is set up, since a TLS stream takes settings such as the verify mode
  // from the context as it is made. Declared after `tls`, so it is destroyed first.
  std::optional<Stream> stream;
  beast::flat_buffer buffer;

  void settle(const WebSocketLimits& limits, Duration handshake_timeout) {
    stream->set_option(websocket::stream_base::timeout{.handshake_timeout = handshake_timeout,
                                                       .idle_timeout = limits.idle_timeout,
                                                       .keep_alive_pings = true});
    stream->binary(true);
    stream->read_message_max(limits.max_message);
  }
};

SecureWebSocket::SecureWebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from object has no Impl, so it may only be assigned to or destroyed.
SecureWebSocket::SecureWebSocket(SecureWebSocket&&) noexcept = default;
SecureWebSocket& SecureWebSocket::operator=(SecureWebSocket&&) noexcept = default;
SecureWebSocket::~SecureWebSocket() = default;

Task<SecureWebSocket> SecureWebSocket::connect(ClientOptions options) {
  const auto url = parse_wss_url(options.url);
  if (!url) throw std::runtime_error("not a wss:// URL: " + options.url);
  auto executor = co_await asio::this_coro::executor;

  auto impl = std::make_unique<Impl>();
  impl->tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  impl->tls->set_default_verify_paths();
  if (!options.extra_ca_pem.empty()) {
    boost::system::error_code ignored;  // A bad extra certificate only trusts nothing more.
    impl->tls->add_certificate_authority(asio::buffer(options.extra_ca_pem), ignored);
  }
  impl->tls->set_verify_mode(asio::ssl::verify_peer);

  tcp::resolver resolver(executor);
  const auto addresses = co_await resolver.async_resolve(url->host, url->port, asio::use_awaitable);
  impl->stream.emplace(executor, *impl->tls);
  Impl::Stream& ws = *impl->stream;
  auto& tcp_layer = beast::get_lowest_layer(ws);
  // One deadline for trying the addresses and for the TLS handshake together; it is not renewed
  // between them.
  tcp_layer.expires_after(kStepTimeout);
  co_await tcp_layer.async_connect(addresses, asio::use_awaitable);
  tcp_layer.socket().set_option(tcp::no_delay(true));
  // The name goes out in the first handshake message, so it must be set before the handshake.
  if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), url->host.c_str())) {
    throw std::runtime_error("cannot name the server for TLS: " + url->host);
  }
  // Verifying the peer only checks the chain of trust; without this a valid certificate for
  // another host would pass.
  ws.next_layer().set_verify_callback(asio::ssl::host_name_verification(url->host));
  co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  tcp_layer.expires_never();
  // Set before the upgrade, so that the handshake timeout bounds it.
  impl->settle(options.limits, kStepTimeout);
  co_await ws.async_handshake(url->host, url->target, asio::use_awaitable);
  co_return SecureWebSocket(std::move(impl));
}

Task<SecureWebSocket> SecureWebSocket::accept(tcp::socket socket, const TlsServerIdentity& identity,
                                              WebSocketLimits limits) {
  auto impl = std::make_unique<Impl>();
  // Points at the `tls` member but shares ownership of the whole Context, so the connection may
  // outlive `identity`. That reference must itself be valid when the coroutine first runs.
  impl->tls = std::shared_ptr<asio::ssl::context>(identity.context(), &identity.context()->tls);
  socket.set_option(tcp::no_delay(true));
  impl->stream.emplace(beast::tcp_stream(std::move(socket)), *impl->tls);
  Impl::Stream& ws = *impl->stream;
  auto& tcp_layer = beast::get_lowest_layer(ws);
  // Runs through both handshakes, as the WebSocket layer has no timeouts of its own before
  // `settle`.
  tcp_layer.expires_after(kStepTimeout);
  co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
  co_await ws.async_accept(asio::use_awaitable);
  tcp_layer.expires_never();
  impl->settle(limits, kStepTimeout);
  co_return SecureWebSocket(std::move(impl));
}

Task<std::string> SecureWebSocket::read() {
  // The read appends to the buffer, so the last message is dropped first.
  impl_->buffer.consume(impl_->buffer.size());
  co_await impl_->stream->async_read(impl_->buffer, asio::use_awaitable);
  co_return beast::buffers_to_string(impl_->buffer.data());
}

// `message` lives in the coroutine's frame, so its bytes stay valid until the write has ended.
Task<> SecureWebSocket::write(std::string message) {
  co_await impl_->stream->async_write(asio::buffer(message), asio::use_awaitable);
}

Task<> SecureWebSocket::close_for_policy() {
  co_await impl_->stream->async_close(websocket::close_code::policy_error, asio::use_awaitable);
}

void SecureWebSocket::cut() {
  boost::system::error_code ignored;
  beast::get_lowest_layer(*impl_->stream).socket().close(ignored);
}

}  // namespace pelmora::net
