#pragma once

// The relay's frames, one per binary WebSocket message. The relay sees who talks to whom and
// how much, never what: every datagram it carries is already QUIC ciphertext or a signed
// candidate list.
//
//   relay → node   0x01 challenge(32)            on connecting
//   node → relay   0x02 key(32) signature(64)    the challenge signed, to register `key`
//   relay → node   0x03                          registered
//   relay → node   0x04 reason(text)             refused; the relay then closes
//   node → relay   0x10 peer(32) datagram        for `peer`
//   relay → node   0x11 peer(32) datagram        from `peer`

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "features/p2p/identity.h"

namespace pelmora::p2p::relay {

/// A datagram is at most this long; larger frames are refused.
inline constexpr std::size_t kMaxDatagram = 1500;

struct Challenge {
  std::string nonce;
};
struct Register {
  EndpointId key;
  std::string signature;
};
struct Registered {};
struct Refused {
  std::string reason;
};
struct Outbound {
  EndpointId peer;
  std::string datagram;
};
struct Inbound {
  EndpointId peer;
  std::string datagram;
};

using Frame = std::variant<Challenge, Register, Registered, Refused, Outbound, Inbound>;

std::string encode(const Frame& frame);
/// None for a frame that is malformed, too long or of an unknown kind.
std::optional<Frame> decode(std::string_view bytes);

/// What a node signs to register: the domain, then the relay's nonce.
std::string registration_message(std::string_view nonce);

/// The node's answer to a challenge.
Register answer_challenge(const NodeSecretKey& key, std::string_view nonce);
/// Whether the answer proves the key that it names.
bool check_registration(const Register& answer, std::string_view nonce);

}  // namespace pelmora::p2p::relay
