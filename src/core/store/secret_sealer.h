#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/platform/secret_protector.h"

namespace pelmora {

/// Turns a secret into text for a file of ours, and back. Only this user on this machine can
/// unseal it. Thread-safe.
class SecretSealer {
 public:
  explicit SecretSealer(platform::SecretProtector::Options options)
      : protector_(std::move(options)) {}

  /// "pelmora-sealed:v1:" and the protected bytes in Base64. The empty text stays empty.
  Result<std::string> seal(std::string_view secret) const;

  /// Text that is not in the sealed form is a secret that was stored plain, and comes back as it
  /// is. A sealed one that cannot be opened is a failure, and is never passed off as the secret.
  Result<std::string> unseal(std::string_view stored) const;

  static bool is_sealed(std::string_view stored);

 private:
  platform::SecretProtector protector_;
};

}  // namespace pelmora
