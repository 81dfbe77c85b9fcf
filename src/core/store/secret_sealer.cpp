/*
 * Sealing protects the secret and stores it as prefixed Base64; the prefix alone tells `unseal`
 * whether there is anything to undo.
 */
#include "core/store/secret_sealer.h"

#include "core/base/encoding.h"

namespace pelmora {
namespace {

constexpr std::string_view kSealedPrefix = "pelmora-sealed:v1:";

}  // namespace

Result<std::string> SecretSealer::seal(std::string_view secret) const {
  // Nothing is protected here and no prefix is added, so `unseal` returns it through its plain
  // branch.
  if (secret.empty()) return "";
  const auto bytes = TRY(protector_.protect(secret));
  return std::string(kSealedPrefix) + encode_base64(bytes);
}

Result<std::string> SecretSealer::unseal(std::string_view stored) const {
  if (!is_sealed(stored)) return std::string(stored);
  const auto bytes = decode_base64(stored.substr(kSealedPrefix.size()));
  if (!bytes) return fail("受保护的数据已损坏");
  return protector_.unprotect(*bytes);
}

bool SecretSealer::is_sealed(std::string_view stored) {
  return stored.starts_with(kSealedPrefix);
}

}  // namespace pelmora
