/*
 * Gives blocking calls over asynchronous socket operations by running a private io_context until
 * the pending one completes or a time limit passes. Bytes from the socket collect in one buffer,
 * and the reads cut their results off its front, so what one read leaves over is where the next
 * begins. The first read error is kept, and from then on reads are answered from the buffer alone.
 */
#include "core/net/testing/raw_client.h"

#include <array>
#include <chrono>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "core/platform/sockets.h"

namespace pelmora::net {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::chrono::seconds kLongestWait{60};
constexpr std::size_t kReadSize = 64 * 1024;

}  // namespace

struct RawClient::Impl {
  asio::io_context context;
  tcp::socket socket{context};
  std::string received;
  error_code end;

  void await_operation() {
    // A context that has run out of work stays stopped, and `run_for` would then return at once
    // without this.
    context.restart();
    context.run_for(kLongestWait);
    if (context.stopped()) return;
    // The pending handler refers to locals of the caller. Closing the socket cancels the
    // operation, and the second run lets its handler finish before the throw destroys those
    // locals.
    socket.close();
    context.run();
    throw std::runtime_error("the server kept a raw client waiting");
  }

  /// False once the connection has ended.
  bool receive() {
    if (end) return false;
    std::array<char, kReadSize> bytes;
    socket.async_read_some(asio::buffer(bytes), [&](error_code error, std::size_t size) {
      received.append(bytes.data(), size);
      end = error;
    });
    await_operation();
    return !end;
  }

  // `substr` clamps, so asking for more than is held empties the buffer. With "abcdef" held,
  // `take(4)` returns "abcd" and leaves "ef".
  std::string take(std::size_t size) {
    std::string taken = received.substr(0, size);
    received.erase(0, size);
    return taken;
  }
};

RawClient::RawClient(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->socket.connect({asio::ip::address_v4::loopback(), port});
  impl_->socket.set_option(tcp::no_delay(true));
  platform::keep_from_children(impl_->socket.native_handle());
}

RawClient::RawClient(RawClient&&) noexcept = default;
RawClient::~RawClient() = default;

bool RawClient::can_connect(std::uint16_t port) try {
  const RawClient client(port);
  return true;
} catch (const boost::system::system_error&) {
  return false;
}

bool RawClient::send(std::string_view bytes) {
  bool sent = false;
  asio::async_write(impl_->socket, asio::buffer(bytes),
                    [&](error_code error, std::size_t) { sent = !error; });
  impl_->await_operation();
  return sent;
}

std::string RawClient::read_until(std::string_view marker) {
  // Searches before receiving, because an earlier read may have left the marker behind. Each round
  // searches the whole buffer, so a marker split over two receives is still found.
  do {
    const auto found = impl_->received.find(marker);
    if (found != std::string::npos) return impl_->take(found + marker.size());
  } while (impl_->receive());
  return read_to_end();
}

std::string RawClient::read(std::size_t size) {
  // With `npos` as the size, only the end of the connection stops the loop.
  while (impl_->received.size() < size && impl_->receive()) {
  }
  return impl_->take(size);
}

std::string RawClient::read_to_end() {
  return read(std::string::npos);
}

bool RawClient::was_reset() const {
  // Only reads set `end`, so a reset that merely made a `send` fail does not show here.
  return impl_->end == asio::error::connection_reset;
}

void RawClient::finish_sending() {
  error_code ignored;  // The server may have closed first.
  impl_->socket.shutdown(tcp::socket::shutdown_send, ignored);
}

void RawClient::close() {
  impl_->socket.close();
}

}  // namespace pelmora::net
