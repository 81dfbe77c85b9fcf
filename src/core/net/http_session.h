#pragma once

#include "core/net/http_server.h"

namespace pelmora::net {

/// Serves the requests of one connection, one after another, until either side ends it. This is
/// the inside of `HttpServer`.
/// `options` must outlive it.
Task<> serve_http(TcpConnection& connection, const HttpServer::Handler& handler,
                  const ServerOptions& options);

}  // namespace pelmora::net
