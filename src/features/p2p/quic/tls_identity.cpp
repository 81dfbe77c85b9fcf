/*
 * Wraps a node's Ed25519 key in a self-signed certificate held by GnuTLS credentials, and reads a
 * peer's id back out of the certificate it presented. On the way out, make goes from key to
 * certificate to signature to credentials, and a failed import or certificate step ends it with an
 * error. On the way in, peer_key_of looks at the public key alone; name, serial and dates play no
 * part. It checks no signature itself, so it must follow a completed handshake.
 */
#include "features/p2p/quic/tls_identity.h"

#include <ctime>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include "core/base/scope_exit.h"
#include "core/crypto/random.h"

namespace pelmora::p2p::quic {
namespace {

// Borrows the array without copying, so the bytes must outlive the datum. The cast is there
// because the GnuTLS struct has no const pointer.
gnutls_datum_t datum(const KeyBytes& bytes) {
  return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size())};
}

CoreError tls_error(std::string step, int code) {
  return CoreError::caused(std::move(step), gnutls_strerror(code));
}

}  // namespace

CoreResult<std::unique_ptr<TlsIdentity>> TlsIdentity::make(const NodeSecretKey& key, bool present) {
  std::unique_ptr<TlsIdentity> identity(new TlsIdentity);
  const KeyBytes public_key = key.public_id().bytes();

  gnutls_x509_privkey_t private_key = nullptr;
  gnutls_x509_privkey_init(&private_key);
  ScopeExit free_key([&] { gnutls_x509_privkey_deinit(private_key); });
  const gnutls_datum_t x = datum(public_key);
  const gnutls_datum_t k = datum(key.seed());
  // An Ed25519 public key is a single 32-byte value, so there is no y coordinate to pass; k is the
  // private seed.
  if (int rc = gnutls_x509_privkey_import_ecc_raw(private_key, GNUTLS_ECC_CURVE_ED25519, &x,
                                                  nullptr, &k);
      rc < 0) {
    return std::unexpected(tls_error("导入节点密钥失败", rc));
  }

  gnutls_x509_crt_t certificate = nullptr;
  gnutls_x509_crt_init(&certificate);
  ScopeExit free_certificate([&] { gnutls_x509_crt_deinit(certificate); });
  const std::string serial = crypto::random_bytes(16);
  const std::time_t now = std::time(nullptr);
  static constexpr std::string_view kName = "pelmora node";
  int rc = gnutls_x509_crt_set_version(certificate, 3);
  // Each step runs only if those before it succeeded, so rc still holds the first failure when it
  // is reported below.
  if (rc >= 0) rc = gnutls_x509_crt_set_serial(certificate, serial.data(), serial.size());
  // Starting a day back keeps the certificate valid for a checker whose clock runs up to 24 hours
  // behind.
  if (rc >= 0) rc = gnutls_x509_crt_set_activation_time(certificate, now - 24 * 3600);
  if (rc >= 0) rc = gnutls_x509_crt_set_expiration_time(certificate, now + 3650LL * 24 * 3600);
  if (rc >= 0) {
    rc = gnutls_x509_crt_set_dn_by_oid(certificate, GNUTLS_OID_X520_COMMON_NAME, 0, kName.data(),
                                       kName.size());
  }
  if (rc >= 0) rc = gnutls_x509_crt_set_key(certificate, private_key);
  // Signing comes last because the signature covers every field set above. Passing the certificate
  // as its own issuer makes it self-signed.
  if (rc >= 0)
    rc = gnutls_x509_crt_sign2(certificate, certificate, private_key, GNUTLS_DIG_SHA512, 0);
  if (rc < 0) return std::unexpected(tls_error("生成节点证书失败", rc));

  gnutls_certificate_allocate_credentials(&identity->credentials_);
  if (!present) return identity;
  // The credentials keep what they need, so the local key and certificate may be freed on return.
  rc = gnutls_certificate_set_x509_key(identity->credentials_, &certificate, 1, private_key);
  if (rc < 0) {
    return std::unexpected(tls_error("载入节点证书失败", rc));
  }
  return identity;
}

TlsIdentity::~TlsIdentity() {
  if (credentials_ != nullptr) gnutls_certificate_free_credentials(credentials_);
}

std::optional<EndpointId> peer_key_of(gnutls_session_t session) {
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
  // A node presents its own certificate and nothing else.
  if (chain == nullptr || count != 1) return std::nullopt;
  gnutls_x509_crt_t certificate = nullptr;
  gnutls_x509_crt_init(&certificate);
  ScopeExit free_certificate([&] { gnutls_x509_crt_deinit(certificate); });
  if (gnutls_x509_crt_import(certificate, &chain[0], GNUTLS_X509_FMT_DER) < 0) return std::nullopt;
  if (gnutls_x509_crt_get_pk_algorithm(certificate, nullptr) != GNUTLS_PK_EDDSA_ED25519) {
    return std::nullopt;
  }
  gnutls_ecc_curve_t curve{};
  gnutls_datum_t x{}, y{};
  if (gnutls_x509_crt_get_pk_ecc_raw(certificate, &curve, &x, &y) < 0) return std::nullopt;
  // GnuTLS allocates both points for the caller, hence the release on every path from here on.
  ScopeExit free_points([&] {
    gnutls_free(x.data);
    gnutls_free(y.data);
  });
  // The size check also guards the fixed 32-byte copy below.
  if (curve != GNUTLS_ECC_CURVE_ED25519 || x.size != 32) return std::nullopt;
  KeyBytes bytes;
  std::copy(x.data, x.data + 32, bytes.begin());
  return to_optional(EndpointId::from_bytes(bytes));
}

}  // namespace pelmora::p2p::quic
