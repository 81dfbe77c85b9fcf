#pragma once

#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/platform/socket_failure.h"

namespace pelmora::net {

/// Why an outgoing request got no complete answer. An answer with any status is not an error.
/// The texts name at most the origin, never a path, a query or a header's value.
struct ClientError {
  enum class Kind {
    // Nothing was tried.
    InvalidRequest,  ///< Not an HTTP URL, or a method or header that cannot be sent.
    ProxySettings,   ///< The `ProxyRule` failed, or chose a proxy that cannot be used.

    // No connection was made, so the server has seen nothing of the request.
    Dns,    ///< The server's name, or the proxy's, did not resolve.
    Tcp,    ///< The server, or the proxy, refused or could not be reached.
    Tls,    ///< The handshake failed or the certificate is not trusted.
    Proxy,  ///< The proxy answered but did not open the way.
    ConnectTimeout,

    // The server may have acted on the request.
    Timeout,
    NoResponse,  ///< Closed, reset or not HTTP before the response head.
    Redirect,    ///< The `RedirectRule` refused.
    Body,        ///< The response body broke off, or the request body's source failed.
    TooLarge,    ///< The response body passed the caller's limit.
    Cancelled,
  };

  Kind kind;
  std::string message;
  /// Outermost first.
  std::vector<std::string> causes = {};
  /// The system's error beneath, where the failing operation reported one.
  platform::SocketFailure socket_failure = platform::SocketFailure::None;

  bool is_timeout() const { return kind == Kind::ConnectTimeout || kind == Kind::Timeout; }
  /// A failure to connect, running out of time on the way included.
  bool is_connect() const { return kind >= Kind::Dns && kind <= Kind::ConnectTimeout; }
  /// The message and its causes, as `format_error_chain` joins them.
  std::string chain() const;
};

template <class T = void>
using ClientResult = Result<T, ClientError>;

[[nodiscard]] std::unexpected<ClientError> fail_request(ClientError::Kind kind, std::string message,
                                                        std::vector<std::string> causes = {});

}  // namespace pelmora::net
