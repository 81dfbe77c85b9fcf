#include "features/proxy/byte_relay.h"

#include <array>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace pelmora::proxy {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kRelayBufferSize = 8192;

void close_both(tcp::socket& a, tcp::socket& b) {
  error_code ignored;
  a.close(ignored);
  b.close(ignored);
}

/// Copies one direction until its end, which it passes on as a half-close.
Task<> pump(tcp::socket& from, tcp::socket& to) {
  std::array<char, kRelayBufferSize> buffer;
  for (;;) {
    error_code error;
    const std::size_t got = co_await from.async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::eof) {
      to.shutdown(tcp::socket::shutdown_send, error);
      co_return;
    }
    if (error) co_return close_both(from, to);
    co_await asio::async_write(to, asio::buffer(buffer.data(), got),
                               asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return close_both(from, to);
  }
}

}  // namespace

Task<bool> send_all(tcp::socket& socket, std::string_view bytes) {
  error_code error;
  co_await asio::async_write(socket, asio::buffer(bytes),
                             asio::redirect_error(asio::use_awaitable, error));
  co_return !error;
}

Task<> relay_both_ways(tcp::socket& a, tcp::socket& b) {
  co_await (pump(a, b) && pump(b, a));
}

}  // namespace pelmora::proxy
