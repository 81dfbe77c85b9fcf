#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/net/event_loop.h"
#include "core/net/listener.h"
#include "core/net/task.h"

namespace pelmora::net {

/// An accepted connection, as its handler sees it. Use it only on its worker's thread.
class TcpConnection {
 public:
  TcpConnection(boost::asio::ip::tcp::socket socket, std::size_t worker);

  /// Sends small writes at once (TCP_NODELAY). Closed when the handler ends.
  boost::asio::ip::tcp::socket& socket() { return socket_; }
  /// The index of the event loop that serves this connection.
  std::size_t worker() const { return worker_; }

  /// Whether the server has been asked to stop: finish what has begun, and begin nothing new.
  bool draining() const { return draining_; }
  /// A drain does not wait for an idle connection, but cancels it. Connections start out busy.
  void set_idle(bool idle) { idle_ = idle; }

  /// Closes the socket and cancels the handler. Not for the handler's own coroutine, which can
  /// simply return.
  void cancel();

 private:
  friend class TcpServer;
  void drain();
  void close();

  boost::asio::ip::tcp::socket socket_;
  std::size_t worker_;
  boost::asio::cancellation_signal cancellation_;
  bool draining_ = false;
  bool idle_ = false;
};

struct ServerOptions {
  /// Names the threads, and tags the server's log lines.
  std::string name;
  /// How many single-threaded event loops share the connections.
  std::size_t workers = 1;
  /// A connection beyond this many is closed at once, unread.
  std::optional<std::size_t> max_connections;
};

/// Accepts connections and runs a coroutine for each, on event loops of its own. A connection
/// stays on one loop. Thread-safe.
class TcpServer {
 public:
  /// Called on every worker's thread. An exception is logged and ends that connection only.
  using Handler = std::function<Task<>(TcpConnection&)>;

  /// Starts the loops. The owner may keep more on them, such as an HTTP client for each: declare
  /// that after the server, and call `stop` before it is destroyed.
  explicit TcpServer(ServerOptions options);
  /// Stops without a drain.
  ~TcpServer();

  std::size_t workers() const;
  EventLoop& loop(std::size_t worker);

  /// Begins to accept. Call it once.
  void start(Listener listener, Handler handler);

  /// Frees the port, gives busy connections `drain` to end by themselves, cancels the rest, and
  /// ends the loops once every handler has unwound. False if the deadline cut any off. It may be
  /// called again, also meanwhile with a shorter deadline, but never on a worker's thread.
  bool stop(Duration drain = {});

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelmora::net
