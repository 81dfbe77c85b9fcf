#include "core/platform/secret_protector.h"

#include <winsock2.h>

#include <windows.h>

#include <wincrypt.h>

#include "core/platform/windows/win32.h"

namespace pelmora::platform {
namespace {

DATA_BLOB blob_of(std::string_view bytes) {
  return {static_cast<DWORD>(bytes.size()),
          reinterpret_cast<BYTE*>(const_cast<char*>(bytes.empty() ? "" : bytes.data()))};
}

/// Copies, wipes and frees a blob that the system allocated.
std::string take(const DATA_BLOB& blob) {
  const native::LocalMemory<BYTE> owner(blob.pbData);
  std::string bytes(blob.pbData, blob.pbData + blob.cbData);
  ::SecureZeroMemory(blob.pbData, blob.cbData);
  return bytes;
}

}  // namespace

/// The identifier is DPAPI's additional entropy, so each identity reads only its own secrets.
struct SecretProtector::State {
  std::string identifier;
};

SecretProtector::SecretProtector(Options options)
    : state_(std::make_unique<State>(std::move(options.identifier))) {}
SecretProtector::~SecretProtector() = default;

Result<std::string> SecretProtector::protect(std::string_view secret) const {
  DATA_BLOB plain = blob_of(secret), entropy = blob_of(state_->identifier), sealed{};
  TRY(native::checked(::CryptProtectData(&plain, nullptr, &entropy, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &sealed)));
  return take(sealed);
}

Result<std::string> SecretProtector::unprotect(std::string_view bytes) const {
  DATA_BLOB sealed = blob_of(bytes), entropy = blob_of(state_->identifier), plain{};
  if (!::CryptUnprotectData(&sealed, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &plain)) {
    return fail("无法解密受保护的数据");
  }
  return take(plain);
}

std::optional<Environment> keyring_session(const Environment&) {
  return std::nullopt;
}

}  // namespace pelmora::platform
