/*
 * Ends TLS in front of a plain server. Each connection that `RawServer` accepts is run through
 * `relay`, which does the handshake, connects to the plain port and copies bytes both ways until
 * either side stops.
 */
#include "core/net/testing/tls_front.h"

#include <array>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <fmt/core.h>

namespace pelmora::net {
namespace {

namespace asio = boost::asio;
using asio::use_awaitable;
using asio::ip::tcp;

constexpr std::size_t kTlsRecordSize = 16 * 1024;

Task<> copy_until_closed(auto& from, auto& to) {
  std::array<char, kTlsRecordSize> buffer;
  boost::system::error_code closed;
  // The end of a stream lands in `closed` instead of being thrown, so it ends the loop quietly,
  // whether the read or the write met it.
  auto noting_close = asio::redirect_error(use_awaitable, closed);
  while (!closed) {
    const auto size = co_await from.async_read_some(asio::buffer(buffer), noting_close);
    if (!closed) co_await asio::async_write(to, asio::buffer(buffer, size), noting_close);
  }
}

Task<> relay(tcp::socket& client, asio::ssl::context& context, std::uint16_t plain_port) {
  using namespace asio::experimental::awaitable_operators;
  // Works on a reference: the socket still belongs to the `RawPeer`, and `RawServer` closes it
  // after the script.
  asio::ssl::stream<tcp::socket&> secure(client, context);
  co_await secure.async_handshake(asio::ssl::stream_base::server, use_awaitable);
  tcp::socket plain(client.get_executor());
  co_await plain.async_connect({asio::ip::address_v4::loopback(), plain_port}, use_awaitable);
  plain.set_option(tcp::no_delay(true));
  // The first copy to end cancels the other, and the wait lasts until both have stopped using the
  // streams.
  co_await (copy_until_closed(secure, plain) || copy_until_closed(plain, secure));
  plain.close();
  // As servers do: announce the end, but do not wait for the client to agree.
  client.shutdown(tcp::socket::shutdown_receive);
  // This would otherwise wait for the client's own close message. An error it throws is caught in
  // `RawServer::serve`.
  co_await secure.async_shutdown(use_awaitable);
}

RawServer::Script relay_script(const ServerIdentity& identity, std::uint16_t plain_port) {
  // Shared because a script must be copyable and an SSL context is not. `RawServer` keeps the
  // script, and with it the context that `relay` uses by reference.
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  context->use_certificate_chain(asio::buffer(identity.certificate));
  context->use_private_key(asio::buffer(identity.key), asio::ssl::context::pem);
  return [=](RawPeer& peer) { return relay(peer.socket(), *context, plain_port); };
}

}  // namespace

TlsFront::TlsFront(const ServerIdentity& identity, std::uint16_t plain_port)
    : server_(relay_script(identity, plain_port)) {}

Url TlsFront::url(std::string_view target) const {
  return Url::parse(fmt::format("https://127.0.0.1:{}{}", port(), target)).value();
}

}  // namespace pelmora::net
