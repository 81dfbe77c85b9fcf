/*
 * Builds a certificate authority with OpenSSL: a self-signed root, written as PEM to a temporary
 * folder, whose key then signs a certificate for each issued identity. Root and server
 * certificates take the same path: the fields are filled in, an extension is added and the
 * signature comes last, because it covers all the rest.
 */
#include "core/net/testing/test_ca.h"

#include <random>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "core/base/text.h"
#include "support/temp_dir.h"

namespace pelmora::net {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

constexpr std::string_view kFileName = "ca.pem";
// Lies two days back so that an expired certificate still has a start before its end. A lifetime
// of -1h gives one that was valid for 47 hours and ended an hour ago.
constexpr std::chrono::seconds kValidSince = -48h;

Key new_key() {
  return Key(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

Certificate unsigned_certificate(const std::string& name, const Key& key,
                                 std::chrono::seconds lifetime) {
  Certificate certificate(X509_new(), X509_free);
  X509_set_version(certificate.get(), X509_VERSION_3);
  // The addition is done in 64 bits, so the serial is at least 1: a random 0 becomes 1, and
  // 4294967295 becomes 4294967296 instead of wrapping to 0.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate.get()), std::random_device()() + 1ULL);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), kValidSince.count());
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), lifetime.count());
  // The first -1 has OpenSSL measure the string itself; the second appends the entry at the end.
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_pubkey(certificate.get(), key.get());
  return certificate;
}

void add_extension(const Certificate& certificate, int id, const std::string& value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, nullptr, id, value.c_str());
  if (!extension) throw std::runtime_error("invalid certificate extension: " + value);
  // The certificate stores a copy, so the extension made here must still be freed.
  X509_add_ext(certificate.get(), extension, -1);
  X509_EXTENSION_free(extension);
}

// For the root, `certificate` and `issuer` are the same object, which makes it self-signed. The
// issuer's name goes in first because the signature covers it.
void sign(const Certificate& certificate, const Certificate& issuer, const Key& issuer_key) {
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer.get()));
  X509_sign(certificate.get(), issuer_key.get(), EVP_sha256());
}

template <class Write, class... Args>
std::string to_pem(Write write, Args... args) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> memory(BIO_new(BIO_s_mem()), BIO_free);
  write(memory.get(), args...);
  char* data = nullptr;
  // `data` points into the BIO's own memory and has no terminator, so it is copied by length
  // before the BIO is freed.
  const long size = BIO_get_mem_data(memory.get(), &data);
  return std::string(data, size);
}

std::string alternative_name(const std::string& host) {
  const bool is_address = host.contains(':') || is_ascii_digit(host.back());
  return (is_address ? "IP:" : "DNS:") + host;
}

}  // namespace

struct TestCa::State {
  // Must be declared before `certificate`, whose initializer uses it.
  Key key = new_key();
  Certificate certificate = unsigned_certificate("Pelmora test CA", key, 24h);
  TempDir folder;
};

TestCa::TestCa() : state_(std::make_unique<State>()) {
  add_extension(state_->certificate, NID_basic_constraints, "critical,CA:TRUE");
  sign(state_->certificate, state_->certificate, state_->key);
  state_->folder.write(kFileName, to_pem(PEM_write_bio_X509, state_->certificate.get()));
}

TestCa::~TestCa() = default;

Path TestCa::file() const {
  return state_->folder / kFileName;
}

ServerIdentity TestCa::issue(const std::vector<std::string>& hosts,
                             std::chrono::seconds lifetime) const {
  std::vector<std::string> names;
  for (const auto& host : hosts) names.push_back(alternative_name(host));
  const Key key = new_key();
  const auto certificate = unsigned_certificate("Pelmora test server", key, lifetime);
  add_extension(certificate, NID_subject_alt_name, join(names, ","));
  sign(certificate, state_->certificate, state_->key);
  // The null cipher and password leave the private key unencrypted in its PEM.
  return {to_pem(PEM_write_bio_X509, certificate.get()),
          to_pem(PEM_write_bio_PrivateKey, key.get(), nullptr, nullptr, 0, nullptr, nullptr)};
}

}  // namespace pelmora::net
