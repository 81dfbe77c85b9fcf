#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/platform/environment.h"

namespace pelmora::platform {

/// Encrypts small secrets so that only this user on this machine can read them back. Thread-safe.
///
/// Windows uses DPAPI. Linux uses a random key, made at first need and kept in the Secret Service
/// where there is one, else in an owner-only file.
class SecretProtector {
 public:
  struct Options {
    /// The application's identifier.
    std::string identifier;
    /// Holds the key file, or the note of where in the keyring the key lies.
    Path key_folder;
    /// The desktop session whose keyring may be used; see `keyring_session`.
    std::optional<Environment> session = std::nullopt;
  };

  /// Touches neither disk nor keyring before the first secret.
  explicit SecretProtector(Options options);
  ~SecretProtector();

  /// Returns opaque bytes that differ from call to call.
  Result<std::string> protect(std::string_view secret) const;
  /// Fails when `bytes` were changed, or were protected for someone else.
  Result<std::string> unprotect(std::string_view bytes) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// `environment`, if it is the user's real desktop session. One with a redirected home is not,
/// which keeps tests and throw-away profiles out of the user's keyring.
std::optional<Environment> keyring_session(const Environment& environment);

}  // namespace pelmora::platform
