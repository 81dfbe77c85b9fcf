/*
 * Checks a package against a minisign signature made with the configured key.
 * load_update_verifier() decodes and parses both texts into an UpdateVerifier;
 * SignatureCheck::start() then decides whether key and algorithm are acceptable, update() feeds
 * the package into a running digest, and finish() checks the two signatures. The calls must come
 * in that order, with finish() made once, after the last byte. verify_update_bytes() and
 * verify_update_file() wrap the sequence for a package in memory and on disk.
 */
#include "features/updates/update_signature.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sodium.h>

#include "core/base/encoding.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/platform/files.h"

namespace pelmora::updates {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The same text as the legacy signature's mark, but a separate field: a key says "Ed" whichever
// kind of signature it makes.
constexpr std::string_view kKeyAlgorithm = "Ed";
constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";
constexpr std::size_t kBlockSize = 64 * 1024;

/// Base64, then UTF-8 text: the two layers of the configured key and of a feed's signature.
Result<std::string> decode_text(std::string_view label, std::string_view base64) {
  auto bytes = decode_base64(trim(base64));
  if (!bytes) return fail(std::string(label) + " Base64 解码失败: not valid Base64");
  if (!is_valid_utf8(*bytes)) return fail(std::string(label) + " 不是有效文本: not valid UTF-8");
  return std::move(*bytes);
}

/// The lines of a minisign file, without their line ends. A line keeps its blanks: the trusted
/// comment is signed as written, and the Base64 lines are trimmed where they are decoded.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. Blank lines are dropped, so the parsers'
  // fixed indexes count lines with content, and a stray empty line does not shift them.
  std::vector<std::string_view> lines;
  for (const std::string_view line : split_lines(text)) {
    if (!trim(line).empty()) lines.push_back(line);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, std::string_view bytes) {
  // Copies exactly N bytes without a check, so the caller must have made sure that `bytes` holds
  // that many; the parsers do it by testing the decoded size first.
  std::memcpy(target.data(), bytes.data(), N);
}

Result<> parse_public_key(std::string_view text, UpdateVerifier& verifier) {
  const auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return fail("not a minisign public key file");
  }
  const auto key = decode_base64(trim(lines[1]));
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of Ed25519 public key, which is where the
  // offsets 0, 2 and 10 below come from.
  if (!key || key->size() != 42) return fail("the key line is not a minisign key");
  if (key->substr(0, 2) != kKeyAlgorithm) return fail("unsupported key algorithm");
  copy_into(verifier.key_id, std::string_view(*key).substr(2, 8));
  copy_into(verifier.public_key, std::string_view(*key).substr(10, 32));
  return {};
}

Result<> parse_signature(std::string_view text, UpdateVerifier& verifier) {
  const auto lines = lines_of(text);
  // Four lines in fixed order: untrusted comment, signature, trusted comment, global signature.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail("not a minisign signature file");
  }
  const auto signature = decode_base64(trim(lines[1]));
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  if (!signature || signature->size() != 74) return fail("the signature line is not a signature");
  const auto global = decode_base64(trim(lines[3]));
  if (!global || global->size() != 64) return fail("the global signature is not a signature");
  // Kept without judgement here; SignatureCheck::start() accepts or refuses it, with a message of
  // its own for legacy signatures.
  verifier.algorithm = signature->substr(0, 2);
  copy_into(verifier.signature_key_id, std::string_view(*signature).substr(2, 8));
  copy_into(verifier.signature, std::string_view(*signature).substr(10, 64));
  // Taken without trimming, since finish() must rebuild the signed bytes exactly; a lost trailing
  // blank would make the global signature fail.
  verifier.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  copy_into(verifier.global_signature, *global);
  return {};
}

}  // namespace

Result<UpdateVerifier> load_update_verifier(std::string_view pubkey_setting,
                                            std::string_view signature) {
  // Told apart from a key that does not decode, so that a missing setting gets its own message.
  if (trim(pubkey_setting).empty()) return fail("更新器缺少签名公钥");
  const std::string key_text = TRY(decode_text("更新公钥", pubkey_setting));
  const std::string signature_text = TRY(decode_text("更新签名", signature));
  // Filled in two steps, key first. If either parser fails, TRY returns and the half-filled object
  // is dropped.
  UpdateVerifier verifier;
  TRY(prefixed("无法解析更新公钥: ", parse_public_key(key_text, verifier)));
  TRY(prefixed("无法解析更新签名: ", parse_signature(signature_text, verifier)));
  return verifier;
}

// Defined here so that the header needs no libsodium. It holds its own copy of the verifier, so
// the caller's may go away while the check runs.
struct SignatureCheck::State {
  UpdateVerifier verifier;
  crypto_generichash_state digest;
};

// The move operations and the destructor are defaulted here, where State is complete, as
// unique_ptr needs in order to delete it. A moved-from check holds no state, so update() and
// finish() must not be called on it.
SignatureCheck::SignatureCheck(std::unique_ptr<State> state) : state_(std::move(state)) {}
SignatureCheck::SignatureCheck(SignatureCheck&&) noexcept = default;
SignatureCheck& SignatureCheck::operator=(SignatureCheck&&) noexcept = default;
SignatureCheck::~SignatureCheck() = default;

Result<SignatureCheck> SignatureCheck::start(const UpdateVerifier& verifier) {
  // libsodium returns 1 when it is already initialised, so only a negative result is a failure and
  // repeated starts are fine.
  if (sodium_init() < 0) return fail("无法创建更新验签器: libsodium did not start");
  // Comparing the ids first names the real cause; otherwise another key's signature would only
  // show up in finish() as a mismatch.
  if (verifier.signature_key_id != verifier.key_id) {
    return fail("无法创建更新验签器: the signature was made with another key");
  }
  if (verifier.algorithm == kLegacyAlgorithm) {
    return fail("无法创建更新验签器: legacy signatures are not accepted");
  }
  if (verifier.algorithm != kPrehashedAlgorithm) {
    return fail("无法创建更新验签器: unsupported signature algorithm");
  }
  auto state = std::make_unique<State>(State{verifier, {}});
  // No key and the full 64-byte length give plain BLAKE2b-512, the digest that a prehashed
  // signature covers. finish() must ask for the same length.
  crypto_generichash_init(&state->digest, nullptr, 0, crypto_generichash_BYTES_MAX);
  return SignatureCheck(std::move(state));
}

void SignatureCheck::update(std::string_view bytes) {
  crypto_generichash_update(&state_->digest, reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size());
}

Result<> SignatureCheck::finish() {
  const UpdateVerifier& verifier = state_->verifier;
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  // Ends the digest, so no update() or second finish() may follow.
  crypto_generichash_final(&state_->digest, digest.data(), digest.size());
  if (crypto_sign_verify_detached(verifier.signature.data(), digest.data(), digest.size(),
                                  verifier.public_key.data()) != 0) {
    return fail("the signature does not match the package");
  }
  // The trusted comment is signed together with the signature, so that neither can be swapped.
  std::string global(verifier.signature.begin(), verifier.signature.end());
  // The signed message is the 64 raw signature bytes followed directly by the comment: a comment
  // of 20 bytes makes 84.
  global += verifier.trusted_comment;
  if (crypto_sign_verify_detached(verifier.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), verifier.public_key.data()) != 0) {
    return fail("the global signature does not match the trusted comment");
  }
  return {};
}

Result<> verify_update_bytes(const UpdateVerifier& verifier, std::string_view bytes) {
  SignatureCheck check = TRY(SignatureCheck::start(verifier));
  check.update(bytes);
  // The prefix covers a mismatch only; failures of start() already carry their own.
  return prefixed("更新缓存签名校验失败: ", check.finish());
}

Result<> verify_update_file(const UpdateVerifier& verifier, const Path& path) {
  // Started before the file is opened, so a wrong key or algorithm fails without any reading.
  SignatureCheck check = TRY(SignatureCheck::start(verifier));
  platform::File file = TRY(prefixed("无法打开更新缓存: ", platform::File::open(path)));
  std::vector<char> block(kBlockSize);
  for (;;) {
    // A read may fill less than the block, so `read` bytes are hashed, not the block's size. A
    // file of 100 KiB takes at least two reads with data, then one of 0 that ends the loop.
    const std::size_t read = TRY(prefixed("无法读取更新缓存: ", file.read(block)));
    if (read == 0) break;
    check.update({block.data(), read});
  }
  return prefixed("更新缓存签名校验失败: ", check.finish());
}

}  // namespace pelmora::updates
