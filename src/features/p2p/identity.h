#pragma once

// The node's identity: an Ed25519 key pair. The secret key lives in the identity key file; its
// public half is the endpoint id by which phones dial this machine and by which it recognises
// them. All functions are plain and thread-safe.

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/paths.h"
#include "features/p2p/core_error.h"

namespace pelmora::p2p {

using KeyBytes = std::array<std::uint8_t, 32>;

/// A 32-byte Ed25519 public key that decompresses to a point of the curve.
class EndpointId {
 public:
  /// Refuses bytes that are no public key.
  static CoreResult<EndpointId> from_bytes(const KeyBytes& bytes);
  /// 64 lower-case hexadecimal digits, or the 52-character unpadded base-32 form in either case.
  static CoreResult<EndpointId> parse(std::string_view text);

  const KeyBytes& bytes() const { return bytes_; }
  /// 64 lower-case hexadecimal digits: the only form that we write.
  std::string text() const;

  auto operator<=>(const EndpointId&) const = default;

 private:
  explicit EndpointId(const KeyBytes& bytes) : bytes_(bytes) {}
  KeyBytes bytes_{};
};

/// Every 32 bytes are a valid secret key (the seed of the key pair). Never shown or sent.
class NodeSecretKey {
 public:
  explicit NodeSecretKey(const KeyBytes& seed);
  static NodeSecretKey generate();
  /// The text of an identity key file: 64 lower-case hexadecimal digits, white space around them.
  static CoreResult<NodeSecretKey> from_hex(std::string_view text);

  const KeyBytes& seed() const { return seed_; }
  EndpointId public_id() const;
  /// Signs `message` with the key pair: 64 bytes.
  std::string sign(std::string_view message) const;

 private:
  KeyBytes seed_{};
  KeyBytes public_{};
};

/// Whether `signature` is `id`'s Ed25519 signature of `message`.
bool verify_signature(const EndpointId& id, std::string_view message, std::string_view signature);

/// Writes the key as 64 hexadecimal digits, owner-only, replacing the file whole.
CoreResult<> save_identity_key(const Path& path, const NodeSecretKey& key);

}  // namespace pelmora::p2p
