#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/paths.h"
#include "core/base/result.h"

namespace pelmora::updates {

/// A release's minisign public key and signature, decoded and parsed.
struct UpdateVerifier {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};

  /// "Ed" for a legacy signature over the file itself, "ED" for one over its BLAKE2b-512 digest.
  std::string algorithm;
  std::array<std::uint8_t, 8> signature_key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

/// Decodes the configured public key (`pubkey_setting`, Base64 of a minisign public-key file) and a
/// release's signature (Base64 of a minisign signature file), with the messages the UI shows.
Result<UpdateVerifier> load_update_verifier(std::string_view pubkey_setting,
                                            std::string_view signature);

/// Checks a package against its signature while its bytes go by, so that nothing of a package is
/// held beyond the chunk at hand. Only prehashed signatures made with the configured key are taken.
class SignatureCheck {
 public:
  /// Fails with "无法创建更新验签器: " and the cause when the key or the algorithm is not ours.
  static Result<SignatureCheck> start(const UpdateVerifier& verifier);

  SignatureCheck(SignatureCheck&&) noexcept;
  SignatureCheck& operator=(SignatureCheck&&) noexcept;
  ~SignatureCheck();

  void update(std::string_view bytes);
  /// Checks the signature over the digest, then the global signature over the trusted comment.
  /// The failure's text is the cause alone.
  Result<> finish();

 private:
  struct State;
  explicit SignatureCheck(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// Checks `bytes` whole: the same rules as `SignatureCheck`, with its messages.
Result<> verify_update_bytes(const UpdateVerifier& verifier, std::string_view bytes);

/// Streams the file at `path` through the check in blocks of 64 KiB.
Result<> verify_update_file(const UpdateVerifier& verifier, const Path& path);

}  // namespace pelmora::updates
