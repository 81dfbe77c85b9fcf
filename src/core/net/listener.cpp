#include "core/net/listener.h"

#include <boost/asio/io_context.hpp>

#include "core/platform/sockets.h"

namespace pelmora::net {

namespace asio = boost::asio;
using asio::ip::tcp;

/// Asio has no socket without a context; this one is never run.
struct Listener::Socket {
  asio::io_context context;
  tcp::acceptor acceptor{context};
};

Result<Listener> Listener::bind(std::string_view address, std::uint16_t port) try {
  const tcp::endpoint wanted(asio::ip::make_address(address), port);
  auto socket = std::make_unique<Socket>();
  tcp::acceptor& acceptor = socket->acceptor;
  acceptor.open(wanted.protocol());
  platform::keep_from_children(acceptor.native_handle());
  platform::allow_prompt_rebind(acceptor.native_handle());
  acceptor.bind(wanted);
  acceptor.listen();
  return Listener(std::move(socket), acceptor.local_endpoint());
} catch (const boost::system::system_error& error) {
  // Windows has a number of its own for this, which callers should not need to know.
  if (error.code() == asio::error::address_in_use) {
    return fail(std::make_error_code(std::errc::address_in_use));
  }
  return fail(error.code());
}

Listener::Listener(std::unique_ptr<Socket> socket, tcp::endpoint endpoint)
    : socket_(std::move(socket)), endpoint_(std::move(endpoint)) {}

Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

tcp::acceptor Listener::into_acceptor(const asio::any_io_executor& executor) && {
  return {executor, endpoint_.protocol(), socket_->acceptor.release()};
}

}  // namespace pelmora::net
