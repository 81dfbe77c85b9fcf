#pragma once

#include <string>
#include <system_error>

#include "core/base/result.h"
#include "core/json/error.h"

namespace pelmora::chatpack {

/// A failure of the package library. `message` is what it shows, in the log lines of its callers
/// too; `cause`, when there is one, is the lower-level failure behind a context such as
/// "invalid encrypted chat transfer".
struct PackageError {
  std::string message;
  std::string cause;
  std::error_code code;

  PackageError(std::string message, std::string cause = {}, std::error_code code = {})
      : message(std::move(message)), cause(std::move(cause)), code(code) {}
  /// A lower-level failure passed on as it comes.
  PackageError(const Error& error) : PackageError(error.message, {}, error.code) {}
  PackageError(const json::ReadError& error) : PackageError(error.message) {}

  /// The whole story, for tools: the message, then ": " and the cause.
  std::string full_text() const { return cause.empty() ? message : message + ": " + cause; }
  bool is_not_found() const { return code == std::errc::no_such_file_or_directory; }

  /// A fixed message in front of a lower-level failure.
  static PackageError context(std::string message, const Error& cause) {
    return {std::move(message), cause.message, cause.code};
  }

  operator Error() const { return {message, code}; }
};

template <class T = void>
using PackageResult = Result<T, PackageError>;

[[nodiscard]] inline std::unexpected<PackageError> refuse(std::string message) {
  return std::unexpected(PackageError{std::move(message)});
}

}  // namespace pelmora::chatpack
