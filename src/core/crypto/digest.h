#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace pelmora::crypto {

/// The 32 bytes of the digest.
std::string sha256(std::string_view bytes);
/// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

/// MD5, for formats that call for it. It protects nothing.
std::string md5(std::string_view bytes);
std::string md5_hex(std::string_view bytes);

/// SHA-256 of data that comes in pieces.
class Sha256 {
 public:
  Sha256();

  Sha256& update(std::string_view bytes);
  /// The digest of all pieces so far. More may follow.
  std::string digest() const;
  std::string hex() const;

 private:
  using Context = std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)>;
  Context context_;
};

/// Compares secrets in a time that depends on their lengths alone.
bool constant_time_equal(std::string_view left, std::string_view right);

}  // namespace pelmora::crypto
