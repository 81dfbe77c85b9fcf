/*
 * Turns Ed25519 keys into text and back, and signs and checks messages with libsodium. Text goes
 * through trim, a strict hex or base-32 decoder and a check for exactly 32 bytes before it becomes
 * a key, and each failure is returned as an error with a readable message. A NodeSecretKey keeps
 * the seed and the public key derived from it; the longer signing key is rebuilt inside each call
 * that needs it and wiped afterwards.
 */
#include "features/p2p/identity.h"

#include <fmt/format.h>
#include <sodium.h>

#include "core/base/text.h"
#include "core/crypto/random.h"
#include "core/store/files.h"

namespace pelmora::p2p {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// The static local runs sodium_init once, even when several threads arrive together. A result of 1
// means that libsodium was already initialised, so it counts as success too.
bool ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string hex(const KeyBytes& bytes) {
  std::string text;
  text.reserve(64);
  for (const std::uint8_t byte : bytes) {
    text.push_back(kHexDigits[byte >> 4]);
    text.push_back(kHexDigits[byte & 0x0f]);
  }
  return text;
}

/// Lower-case digits only, of even length.
Result<std::string, std::string> decode_lower_hex(std::string_view text) {
  // Checked first, because the loop reads text[i + 1] without a bounds check of its own. Empty
  // text passes and gives no bytes, which leaves the length check to the caller.
  if (text.size() % 2 != 0) return std::unexpected("odd number of digits");
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto high = kHexDigits.find(text[i]);
    const auto low = kHexDigits.find(text[i + 1]);
    if (high == std::string_view::npos || low == std::string_view::npos) {
      // Names the first bad digit of the pair: for "0g" the high digit is found and the low one is
      // not, so the position is 1.
      const std::size_t at = high == std::string_view::npos ? i : i + 1;
      return std::unexpected(fmt::format("invalid character {:?} at position {}", text[at], at));
    }
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return bytes;
}

// Gathers five bits per character and takes a byte out whenever eight are there. Bits already used
// stay in the buffer until the shifts push them out, which is why each byte is masked.
Result<std::string, std::string> decode_base32(std::string_view text) {
  std::string bytes;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto value = kBase32.find(text[i]);
    if (value == std::string_view::npos) {
      return std::unexpected(fmt::format("invalid base-32 character at position {}", i));
    }
    buffer = buffer << 5 | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>(buffer >> bits & 0xff));
    }
  }
  // Unpadded base 32 leaves fewer than five bits over, and they are zero.
  if (bits >= 5 || (buffer & ((1u << bits) - 1)) != 0) {
    // For 32 bytes, 52 characters carry 260 bits: 256 become bytes and the last 4 must be zero, so
    // that one key has one spelling apart from letter case. With 51 characters 7 bits are left
    // over and the text is refused here.
    return std::unexpected(std::string("invalid base-32 length or trailing bits"));
  }
  return bytes;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

CoreResult<EndpointId> EndpointId::from_bytes(const KeyBytes& bytes) {
  ensure_sodium();
  // Stricter than being on the curve: libsodium also refuses points of small order, points outside
  // the main subgroup and non-canonical encodings.
  if (crypto_core_ed25519_is_valid_point(bytes.data()) != 1) {
    return core_fail("不是合法的 Ed25519 公钥");
  }
  return EndpointId(bytes);
}

CoreResult<EndpointId> EndpointId::parse(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return core_fail("EndpointId 为空");
  const std::string message = "不是合法的 EndpointId：" + std::string(trimmed);
  // The length alone picks the form, so 64 characters are read as hex even if they are also
  // base-32 letters. Only the base-32 form is raised to upper case; upper-case hex is refused.
  auto decoded = trimmed.size() == 64 ? decode_lower_hex(trimmed) : decode_base32(upper(trimmed));
  if (!decoded) return core_fail(message, decoded.error());
  if (decoded->size() != 32) {
    return core_fail(message, fmt::format("expected 32 bytes, got {}", decoded->size()));
  }
  KeyBytes bytes;
  std::copy(decoded->begin(), decoded->end(), bytes.begin());
  auto id = from_bytes(bytes);
  if (!id) return std::unexpected(CoreError::caused(message, id.error()));
  return *id;
}

std::string EndpointId::text() const {
  return hex(bytes_);
}

NodeSecretKey::NodeSecretKey(const KeyBytes& seed) : seed_(seed) {
  ensure_sodium();
  // The 64-byte signing key contains the seed, so it is wiped before the constructor returns;
  // sodium_memzero is not optimised away as a plain memset could be.
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  crypto_sign_seed_keypair(public_.data(), secret.data(), seed_.data());
  sodium_memzero(secret.data(), secret.size());
}

NodeSecretKey NodeSecretKey::generate() {
  const std::string random = crypto::random_bytes(32);
  KeyBytes seed;
  std::copy(random.begin(), random.end(), seed.begin());
  return NodeSecretKey(seed);
}

CoreResult<NodeSecretKey> NodeSecretKey::from_hex(std::string_view text) {
  auto decoded = decode_lower_hex(trim(text));
  if (!decoded) return core_fail("不是合法的十六进制", decoded.error());
  if (decoded->size() != 32) {
    return core_fail(fmt::format("密钥长度应为 32 字节，实际 {}", decoded->size()));
  }
  KeyBytes seed;
  std::copy(decoded->begin(), decoded->end(), seed.begin());
  sodium_memzero(decoded->data(), decoded->size());
  return NodeSecretKey(seed);
}

EndpointId NodeSecretKey::public_id() const {
  // A public key derived from a seed passes the check in from_bytes, so value() has a result to
  // return.
  return EndpointId::from_bytes(public_).value();
}

std::string NodeSecretKey::sign(std::string_view message) const {
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> ignored{};
  crypto_sign_seed_keypair(ignored.data(), secret.data(), seed_.data());
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret.data());
  sodium_memzero(secret.data(), secret.size());
  return signature;
}

bool verify_signature(const EndpointId& id, std::string_view message, std::string_view signature) {
  // The verify call takes no signature length and reads 64 bytes, so a shorter string must be
  // turned away first.
  if (signature.size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), id.bytes().data()) == 0;
}

CoreResult<> save_identity_key(const Path& path, const NodeSecretKey& key) {
  const Path folder = path.parent_path();
  // A bare file name has no parent folder, and there is nothing to create.
  if (!folder.empty()) {
    if (auto made = create_folders(folder); !made) {
      return core_fail("创建身份目录失败：" + to_utf8(folder), made.error().message);
    }
  }
  std::string text = hex(key.seed());
  auto written = write_file_atomic(path, text, Access::OwnerOnly);
  // Wiped before the result is looked at, so the digits are cleared after a failed write as well.
  sodium_memzero(text.data(), text.size());
  if (!written) return core_fail("落盘身份文件失败：" + to_utf8(path), written.error().message);
  return {};
}

}  // namespace pelmora::p2p
