#pragma once

#include <memory>
#include <optional>

#include "features/p2p/identity.h"

typedef struct gnutls_certificate_credentials_st* gnutls_certificate_credentials_t;
typedef struct gnutls_session_int* gnutls_session_t;

namespace pelmora::p2p::quic {

/// The node's self-signed Ed25519 certificate, made from its key when the endpoint starts. Both
/// sides present one; the peer's id is taken from the key of the certificate that it proved it
/// holds in the handshake, never from anything that it says.
class TlsIdentity {
 public:
  /// Without `present`, no certificate is offered: only to show that such a peer is refused.
  static CoreResult<std::unique_ptr<TlsIdentity>> make(const NodeSecretKey& key,
                                                       bool present = true);
  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  gnutls_certificate_credentials_t credentials() const { return credentials_; }

 private:
  TlsIdentity() = default;
  gnutls_certificate_credentials_t credentials_ = nullptr;
};

/// The Ed25519 key of the peer's certificate, once the handshake has checked it.
std::optional<EndpointId> peer_key_of(gnutls_session_t session);

}  // namespace pelmora::p2p::quic
