#pragma once

#include <string_view>

#include "core/net/http_server.h"

namespace pelmora::net {

/// Serves the requests of one connection, one after another, until either side ends it. This is
/// the inside of `HttpServer`.
Task<> serve_http(TcpConnection& connection, const HttpServer::Handler& handler,
                  std::string_view log_tag);

}  // namespace pelmora::net
