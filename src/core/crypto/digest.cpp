/*
 * Computes SHA-256 and MD5 with OpenSSL, in one call or, through Sha256, piece by piece. Digests
 * are raw bytes held in strings, which the hex variants encode. The outcome of the hashing calls
 * goes through require, so a failure throws instead of letting a buffer of zeros pass for a
 * digest.
 */
#include "core/crypto/digest.h"

#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/base/encoding.h"

namespace pelmora::crypto {
namespace {

/// Digests fail only without memory or with a broken library, and no made-up value may stand in.
void require(bool succeeded) {
  if (!succeeded) throw std::runtime_error("OpenSSL could not compute a digest");
}

unsigned char* writable(std::string& bytes) {
  return reinterpret_cast<unsigned char*>(bytes.data());
}

std::string digest_of(const EVP_MD* algorithm, std::string_view bytes) {
  std::string digest(EVP_MD_get_size(algorithm), '\0');
  require(EVP_Digest(bytes.data(), bytes.size(), writable(digest), nullptr, algorithm, nullptr));
  return digest;
}

}  // namespace

std::string sha256(std::string_view bytes) {
  return digest_of(EVP_sha256(), bytes);
}

std::string sha256_hex(std::string_view bytes) {
  return encode_hex(sha256(bytes));
}

std::string md5(std::string_view bytes) {
  return digest_of(EVP_md5(), bytes);
}

std::string md5_hex(std::string_view bytes) {
  return encode_hex(md5(bytes));
}

Sha256::Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  // The pointer is tested first, so a failed allocation throws before OpenSSL is given a null
  // context.
  require(context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr));
}

Sha256& Sha256::update(std::string_view bytes) {
  require(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()));
  return *this;
}

std::string Sha256::digest() const {
  // Finishing a context ends it, so a copy is finished and context_ can take further pieces.
  const Context copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string digest(EVP_MD_CTX_get_size(context_.get()), '\0');
  require(copy && EVP_MD_CTX_copy_ex(copy.get(), context_.get()) &&
          EVP_DigestFinal_ex(copy.get(), writable(digest), nullptr));
  return digest;
}

std::string Sha256::hex() const {
  return encode_hex(digest());
}

bool constant_time_equal(std::string_view left, std::string_view right) {
  // CRYPTO_memcmp reads both texts to the end wherever they differ. It takes a single length,
  // hence the size test first.
  return left.size() == right.size() && CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

}  // namespace pelmora::crypto
