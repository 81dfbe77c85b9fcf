#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "core/net/event_loop.h"
#include "core/net/url.h"

namespace pelmora::net {

/// The server's end of one connection. When the client has gone, reads and writes throw, which
/// ends the script.
class RawPeer {
 public:
  explicit RawPeer(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  /// Up to and including `end`; by default, a request's head.
  Task<std::string> read_until(std::string end = "\r\n\r\n");
  Task<std::string> read(std::size_t size);
  Task<> write(std::string bytes);
  /// Discards what comes until the client closes.
  Task<> await_close();
  /// Ends the connection with a reset rather than an orderly close.
  void reset();

  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  boost::asio::ip::tcp::socket socket_;
  std::string unread_;
};

/// A loopback server that runs a script on each connection and then closes it. For tests that
/// need the exact bytes on the wire, or another protocol; `ScriptedServer` speaks HTTP for you.
class RawServer {
 public:
  using Script = std::function<Task<>(RawPeer&)>;

  explicit RawServer(Script script);

  std::uint16_t port() const { return port_; }
  Url url(std::string_view target = "/") const;
  int connections_opened() const { return opened_; }
  int connections_closed() const { return closed_; }

 private:
  Task<> accept_all(boost::asio::ip::tcp::acceptor acceptor);
  Task<> serve(RawPeer peer);

  const Script script_;
  std::uint16_t port_ = 0;
  std::atomic<int> opened_ = 0;
  std::atomic<int> closed_ = 0;
  EventLoop loop_{"raw-server"};
};

}  // namespace pelmora::net
