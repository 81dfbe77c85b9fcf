#pragma once

#include "core/net/testing/raw_server.h"
#include "core/net/testing/test_ca.h"

namespace pelmora::net {

/// Makes any plain server on the loopback address a TLS server: it accepts TLS on a port of its
/// own and passes the bytes on.
///
///     TestCa ca;
///     TlsFront front(ca.issue(), server.port());
///     BlockingHttpClient client({.extra_ca_file = ca.file()});
class TlsFront {
 public:
  TlsFront(const ServerIdentity& identity, std::uint16_t plain_port);

  std::uint16_t port() const { return server_.port(); }
  Url url(std::string_view target = "/") const;
  int connections_closed() const { return server_.connections_closed(); }

 private:
  RawServer server_;
};

}  // namespace pelmora::net
