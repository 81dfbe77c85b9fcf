/*
 * Accepts loopback connections on an event loop and gives each a coroutine that runs the script
 * and then closes the socket, also when the script ends because the client has gone. A peer's
 * reads share one buffer, which keeps bytes that arrived beyond what was asked for.
 */
#include "core/net/testing/raw_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/core.h>

#include "core/net/listener.h"

namespace pelmora::net {

namespace asio = boost::asio;
using asio::use_awaitable;
using asio::ip::tcp;

Task<std::string> RawPeer::read_until(std::string end) {
  // `async_read_until` yields the length through the delimiter, though the buffer may already hold
  // more. The outer `read` therefore finds enough bytes and only cuts them off.
  co_return co_await read(
      co_await asio::async_read_until(socket_, asio::dynamic_buffer(unread_), end, use_awaitable));
}

Task<std::string> RawPeer::read(std::size_t size) {
  if (unread_.size() < size) {
    // With 3 bytes held and 10 wanted, this waits for at least 7 more; any surplus stays for the
    // next read.
    co_await asio::async_read(socket_, asio::dynamic_buffer(unread_),
                              asio::transfer_at_least(size - unread_.size()), use_awaitable);
  }
  auto bytes = unread_.substr(0, size);
  unread_.erase(0, size);
  co_return bytes;
}

Task<> RawPeer::write(std::string bytes) {
  co_await asio::async_write(socket_, asio::buffer(bytes), use_awaitable);
}

// Asking for one byte more than is held forces a socket read each time. The loop has no exit of
// its own: the exception from a failed read ends it.
Task<> RawPeer::await_close() {
  while (true) co_await read(unread_.size() + 1);
}

void RawPeer::reset() {
  boost::system::error_code ignored;
  // Lingering for zero seconds makes the close send a reset, so it must be set first.
  socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  socket_.close(ignored);
}

RawServer::RawServer(Script script) : script_(std::move(script)) {
  auto listener = Listener::bind(kLoopback, kAnyPort).value();
  port_ = listener.port();
  // Spawned last, once `port_` is known. `loop_` is also the last member, so it is destroyed
  // before the script and counters that its coroutines use.
  loop_.spawn(accept_all(std::move(listener).into_acceptor(loop_.context().get_executor())));
}

Url RawServer::url(std::string_view target) const {
  return Url::parse(fmt::format("http://127.0.0.1:{}{}", port_, target)).value();
}

Task<> RawServer::accept_all(tcp::acceptor acceptor) {
  while (true) loop_.spawn(serve(RawPeer(co_await acceptor.async_accept(use_awaitable))));
}

Task<> RawServer::serve(RawPeer peer) {
  ++opened_;
  try {
    peer.socket().set_option(tcp::no_delay(true));
    co_await script_(peer);
  } catch (const boost::system::system_error&) {
    // The client has gone.
  }
  // The script may have closed the socket already, as `reset` does, so an error here means
  // nothing.
  boost::system::error_code ignored;
  peer.socket().close(ignored);
  ++closed_;
}

}  // namespace pelmora::net
