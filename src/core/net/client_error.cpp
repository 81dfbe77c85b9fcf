/*
 * Builds the error value of a failed request, with its socket failure left at None, and joins its
 * texts into one.
 */
#include "core/net/client_error.h"

#include "core/base/log.h"

namespace pelmora::net {

std::string ClientError::chain() const {
  return format_error_chain(message, causes);
}

std::unexpected<ClientError> fail_request(ClientError::Kind kind, std::string message,
                                          std::vector<std::string> causes) {
  return std::unexpected(ClientError{kind, std::move(message), std::move(causes)});
}

}  // namespace pelmora::net
