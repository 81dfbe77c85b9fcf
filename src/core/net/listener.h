#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "core/base/result.h"

namespace pelmora::net {

inline constexpr std::string_view kLoopback = "127.0.0.1";
inline constexpr std::string_view kAllInterfaces = "0.0.0.0";
/// Lets the system choose a free port.
inline constexpr std::uint16_t kAnyPort = 0;

/// A bound, listening TCP socket that no server has taken yet. Clients that connect meanwhile
/// wait in its queue. Child processes do not inherit it.
class Listener {
 public:
  /// `address` is an IP address, not a name. A failure has the system's text, and a taken port
  /// has the code `std::errc::address_in_use`.
  static Result<Listener> bind(std::string_view address, std::uint16_t port);

  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

  /// The port that was really bound.
  std::uint16_t port() const { return endpoint_.port(); }

  /// Moves the socket to the loop that will accept on it.
  boost::asio::ip::tcp::acceptor into_acceptor(const boost::asio::any_io_executor& executor) &&;

 private:
  struct Socket;
  Listener(std::unique_ptr<Socket> socket, boost::asio::ip::tcp::endpoint endpoint);

  std::unique_ptr<Socket> socket_;
  boost::asio::ip::tcp::endpoint endpoint_;
};

}  // namespace pelmora::net
