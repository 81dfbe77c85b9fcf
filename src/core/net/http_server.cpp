/*
 * Builds responses with a string body, and gives the TCP server a callback that owns the handler,
 * reaches the options through `this`, and runs an HTTP session per connection.
 */
#include "core/net/http_server.h"

#include "core/net/http_session.h"

namespace pelmora::net {

ServerResponse ServerResponse::whole(int status, std::string_view content_type, std::string body) {
  ServerResponse response{.status = status, .body = std::move(body)};
  response.headers.add("content-type", content_type);
  return response;
}

void HttpServer::start(Listener listener, Handler handler) {
  tcp_.start(std::move(listener), [this, handler = std::move(handler)](TcpConnection& connection) {
    return serve_http(connection, handler, options_);
  });
}

}  // namespace pelmora::net
