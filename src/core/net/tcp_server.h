#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/base/time.h"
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
  /// A connection beyond this many is closed at once, unread. The default is four times what a
  /// thousand tools at once take, and keeps a client that opens connections without end from
  /// taking all that the process may have.
  std::optional<std::size_t> max_connections = 4096;

  // For HTTP only. A client that overruns a limit is cut off without an answer.
  /// From a connection's start, or from the first byte of a later request, to the end of the head.
  Duration head_time_limit = 30s;
  /// How long a connection may wait for its next request: longer than clients keep theirs, so
  /// that they always close first.
  Duration idle_time_limit = 5min;
  /// The longest that a client may pause in the middle of a body.
  Duration body_pause_limit = 60s;
  /// Whether requests that name another host than this machine are answered, as by a stand-in for
  /// a remote server. Otherwise they get 421, so that a page whose name was made to point here
  /// learns nothing.
  bool any_host = false;
  /// Header fields whose values requests keep as they came, with the white space after them, for
  /// a check that must see them so. Every other value comes without, as HTTP reads it.
  std::vector<std::string> untrimmed_fields;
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
