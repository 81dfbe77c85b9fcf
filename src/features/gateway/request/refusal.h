#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/client_error.h"
#include "core/net/http_server.h"

namespace pelmora::gateway {

inline constexpr std::string_view kFailureHeader = "x-pelmora-proxy-failure";

/// A request that the gateway answers itself, with an error.
struct Refusal {
  int status;
  std::string type;
  /// The tool shows it to the user.
  std::string message;
  /// The diagnostic text of the end event. A refusal without one leaves no event.
  std::optional<std::string> error = {};
  /// A short code for the cause, for `kFailureHeader` and the end event.
  std::optional<std::string> failure = {};
};

template <class T = void>
using OrRefusal = Result<T, Refusal>;

/// The reply, in the error format that OpenAI's clients understand.
net::ServerResponse failure_response(const Refusal& refusal);

/// "net_timeout", "net_dns", "net_tls", "net_refused" or "net_unreachable".
std::string_view classify_network_error(const net::ClientError& error);

/// The catalogue: `return refusals::proxy_not_ready();`.
namespace refusals {

using Refused = std::unexpected<Refusal>;

Refused invalid_local_token();
Refused http_transport_required();
Refused unsupported_client();
Refused unreadable_body(const net::BodyError& error);
/// An image request whose form cannot be read. `message` is the reader's own.
Refused invalid_multipart(std::string message);
Refused tool_route_unavailable(std::string_view message);
Refused proxy_not_ready();
Refused too_large_for_service(std::size_t size, std::size_t size_received);
/// For a request that got no response head, whether the network failed or the tool left.
Refused send_failed(const net::ClientError& error);
/// The end of a tool call that its relay could not be connected to, and that the service is to
/// answer instead.
Refused fallback_connect(const net::ClientError& error);
/// Only the end event tells of this one, since nobody is left to read a reply.
Refused client_left();
Refused proxy_internal();

}  // namespace refusals
}  // namespace pelmora::gateway
