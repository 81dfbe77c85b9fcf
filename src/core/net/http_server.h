#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/net/body_stream.h"
#include "core/net/headers.h"
#include "core/net/listener.h"
#include "core/net/task.h"
#include "core/net/tcp_server.h"

namespace pelmora::net {

struct ServerRequest {
  std::string method;
  /// As it was sent: escapes and dot segments are still there.
  std::string path;
  /// As it was sent, without the "?". An empty query differs from none.
  std::optional<std::string> query;
  Headers headers;
  /// Never null, and usable until the response has ended. A client that waits for
  /// "100 Continue" is sent it when the body is first read.
  std::unique_ptr<BodyStream> body = stream_of({});
  boost::asio::ip::tcp::endpoint peer;
  /// The index of the event loop that this request runs on.
  std::size_t worker = 0;
};

struct ServerResponse {
  int status = 200;
  /// Sent in order, and nothing is added but the framing. That is the server's own: it ignores
  /// any "content-length", "transfer-encoding", "keep-alive" and "connection" here, except that
  /// "connection: close" closes. An invalid header turns the response into an empty 500.
  Headers headers;
  /// A stream's pieces go out as they come, each once the client has room for the one before.
  /// If it fails, or does not have its stated length, the connection is cut, so that the client
  /// cannot take what it got for the whole. HEAD, 204 and 304 drop the body unread.
  std::variant<std::string, std::unique_ptr<BodyStream>> body;

  static ServerResponse whole(int status, std::string_view content_type, std::string body);
};

/// An HTTP/1.1 server. Thread-safe; see `TcpServer` for the loops and for stopping.
///
/// When a client leaves, or only closes its sending side, a read of its body fails. If the handler
/// or the response's stream is waiting for anything else, it is cancelled: that wait ends early,
/// the next `co_await` throws, and the coroutines unwind. So what must always happen belongs in a
/// destructor.
class HttpServer {
 public:
  /// Called on every worker's thread. An exception is logged and ends that connection only.
  using Handler = std::function<Task<ServerResponse>(ServerRequest)>;

  explicit HttpServer(ServerOptions options) : options_(options), tcp_(std::move(options)) {}

  std::size_t workers() const { return tcp_.workers(); }
  EventLoop& loop(std::size_t worker) { return tcp_.loop(worker); }

  /// Begins to serve. Call it once.
  void start(Listener listener, Handler handler);

  /// Closes idle connections at once and gives requests under way `drain` to finish. False if
  /// the deadline cut any off.
  bool stop(Duration drain = {}) { return tcp_.stop(drain); }

 private:
  const ServerOptions options_;
  TcpServer tcp_;
};

}  // namespace pelmora::net
