/*
 * Acts as the far end of a WebSocket tunnel. It records the target of each upgrade request,
 * accepts those with the expected subprotocol, sends "ready" as a text message and then passes
 * data between the WebSocket and a TCP connection to a loopback port. The options can change the
 * handshake or hold the tunnel before it is ready.
 */
#include "core/net/testing/tunnel_server.h"

#include <array>

#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace pelmora::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace asio::experimental::awaitable_operators;
using tcp = asio::ip::tcp;

// The script captures `this`, so the object must stay where it was constructed.
TunnelServer::TunnelServer(Options options)
    : options_(std::move(options)), server_([this](RawPeer& peer) { return serve(peer); }) {}

std::string TunnelServer::url() const {
  return "ws://127.0.0.1:" + std::to_string(server_.port()) + "/remote-ws";
}

std::vector<std::string> TunnelServer::targets() const {
  const std::lock_guard lock(mutex_);
  return targets_;
}

Task<> TunnelServer::serve(RawPeer& peer) {
  websocket::stream<tcp::socket&> ws(peer.socket());
  beast::flat_buffer buffer;
  beast::http::request<beast::http::empty_body> request;
  // Read here and not by the WebSocket stream, so that target and subprotocol can be examined
  // before the answer; `async_accept` then gets the parsed request.
  co_await beast::http::async_read(peer.socket(), buffer, request, asio::use_awaitable);
  {
    // The block ends the lock before the coroutine can suspend again.
    const std::lock_guard lock(mutex_);
    targets_.emplace_back(request.target());
  }
  // Returning here sends no HTTP answer: the client just sees `RawServer` close the connection.
  if (request[beast::http::field::sec_websocket_protocol] != options_.protocol) co_return;
  // Runs while `async_accept` builds its answer, so it must be set before that call. `set`
  // replaces a field of the same name, which lets `upgrade` override the usual value.
  ws.set_option(websocket::stream_base::decorator([this](websocket::response_type& answer) {
    answer.set(beast::http::field::sec_websocket_protocol, options_.protocol);
    if (options_.upgrade) answer.set(beast::http::field::upgrade, *options_.upgrade);
  }));
  co_await ws.async_accept(request, asio::use_awaitable);
  if (!options_.ready) {
    co_await ws.async_read(buffer, asio::use_awaitable);  // Until the client gives up.
    co_return;
  }
  ws.text(true);
  co_await ws.async_write(asio::buffer(std::string_view("ready")), asio::use_awaitable);
  ws.binary(true);

  tcp::socket target(co_await asio::this_coro::executor);
  co_await target.async_connect({asio::ip::make_address_v4("127.0.0.1"), options_.forward_to},
                                asio::use_awaitable);
  // Each direction's end closes both sides, which ends the other direction too.
  const auto close_both = [&] {
    // Both directions call this, so the second call finds the sockets closed already.
    boost::system::error_code ignored;
    target.close(ignored);
    peer.socket().close(ignored);
  };
  // The coroutine reaches its captures through this lambda object, which therefore needs a name
  // and must live until the wait below ends.
  auto inward = [&]() -> Task<> {
    try {
      for (;;) {
        // A fresh buffer for each message, so that bytes already forwarded are not sent again.
        beast::flat_buffer message;
        co_await ws.async_read(message, asio::use_awaitable);
        co_await asio::async_write(target, message.data(), asio::use_awaitable);
      }
    } catch (const std::exception&) {
    }
    close_both();
  };
  auto outward = [&]() -> Task<> {
    std::array<char, 16384> bytes;
    try {
      for (;;) {
        const std::size_t got =
            co_await target.async_read_some(asio::buffer(bytes), asio::use_awaitable);
        // Each chunk, of at most 16384 bytes, becomes one binary message, so message boundaries
        // say nothing about the target's writes.
        co_await ws.async_write(asio::buffer(bytes.data(), got), asio::use_awaitable);
      }
    } catch (const std::exception&) {
    }
    close_both();
  };
  // Waits for both directions, since both use the locals above. Neither lets a standard exception
  // out, so one ending stops the other through `close_both`.
  co_await (inward() && outward());
}

}  // namespace pelmora::net
