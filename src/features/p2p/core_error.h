#pragma once

#include <memory>
#include <string>

#include "core/base/result.h"

namespace pelmora::p2p {

/// The error of the peer-to-peer code: a message and the chain of its causes. The message is what
/// the application shows; the full form, with every cause, is for diagnostic lines.
struct CoreError {
  std::string message;
  std::shared_ptr<const CoreError> cause;

  static CoreError plain(std::string message) { return {std::move(message), nullptr}; }
  static CoreError caused(std::string message, std::string cause_text) {
    return {std::move(message), std::make_shared<const CoreError>(plain(std::move(cause_text)))};
  }
  static CoreError caused(std::string message, CoreError cause) {
    return {std::move(message), std::make_shared<const CoreError>(std::move(cause))};
  }

  /// The message, then ": " and each cause's text down the chain.
  std::string full_text() const;
};

template <class T = void>
using CoreResult = Result<T, CoreError>;

[[nodiscard]] inline std::unexpected<CoreError> core_fail(std::string message) {
  return std::unexpected(CoreError::plain(std::move(message)));
}
[[nodiscard]] inline std::unexpected<CoreError> core_fail(std::string message, std::string cause) {
  return std::unexpected(CoreError::caused(std::move(message), std::move(cause)));
}

}  // namespace pelmora::p2p
