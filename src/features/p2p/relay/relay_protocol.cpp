/*
 * Turns relay frames into bytes and back, and makes and checks the signature that registers a
 * node. The first byte gives the kind, and the fields follow at fixed offsets without length
 * prefixes, so encode() and decode() must agree on each layout. Lengths are checked in decode()
 * alone; encode() writes what it is given.
 */
#include "features/p2p/relay/relay_protocol.h"

namespace pelmora::p2p::relay {
namespace {

constexpr std::size_t kNonceSize = 32;
constexpr std::size_t kSignatureSize = 64;

std::string id_bytes(const EndpointId& id) {
  return std::string(reinterpret_cast<const char*>(id.bytes().data()), id.bytes().size());
}

// Reads the first 32 bytes and ignores the rest. None also when those bytes are not an id that
// from_bytes accepts.
std::optional<EndpointId> read_id(std::string_view bytes) {
  if (bytes.size() < 32) return std::nullopt;
  KeyBytes key;
  std::copy(bytes.begin(), bytes.begin() + 32, key.begin());
  return to_optional(EndpointId::from_bytes(key));
}

}  // namespace

// The one-byte literals work as C strings because no kind is zero; a zero kind would vanish from
// the frame.
std::string encode(const Frame& frame) {
  return std::visit(
      [](const auto& chosen) -> std::string {
        using T = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<T, Challenge>) {
          return "\x01" + chosen.nonce;
        } else if constexpr (std::is_same_v<T, Register>) {
          return "\x02" + id_bytes(chosen.key) + chosen.signature;
        } else if constexpr (std::is_same_v<T, Registered>) {
          return "\x03";
        } else if constexpr (std::is_same_v<T, Refused>) {
          return "\x04" + chosen.reason;
        } else if constexpr (std::is_same_v<T, Outbound>) {
          return "\x10" + id_bytes(chosen.peer) + chosen.datagram;
        } else {
          return "\x11" + id_bytes(chosen.peer) + chosen.datagram;
        }
      },
      frame);
}

std::optional<Frame> decode(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const char kind = bytes[0];
  const std::string_view rest = bytes.substr(1);
  switch (kind) {
    case 0x01:
      if (rest.size() != kNonceSize) return std::nullopt;
      return Challenge{std::string(rest)};
    case 0x02: {
      if (rest.size() != 32 + kSignatureSize) return std::nullopt;
      auto key = read_id(rest);
      if (!key) return std::nullopt;
      return Register{*key, std::string(rest.substr(32))};
    }
    case 0x03:
      if (!rest.empty()) return std::nullopt;
      return Registered{};
    // An overlong reason is cut to 512 bytes, not refused.
    case 0x04: return Refused{std::string(rest.substr(0, 512))};
    case 0x10:
    case 0x11: {
      // An empty datagram is refused as well: after the kind byte, 33 to 1532 bytes pass.
      if (rest.size() <= 32 || rest.size() > 32 + kMaxDatagram) return std::nullopt;
      auto peer = read_id(rest);
      if (!peer) return std::nullopt;
      std::string datagram(rest.substr(32));
      if (kind == 0x10) return Outbound{*peer, std::move(datagram)};
      return Inbound{*peer, std::move(datagram)};
    }
    default: return std::nullopt;
  }
}

// Signer and checker both build the text here, so changing it makes old and new programs refuse
// each other. The fixed prefix keeps the signature from serving for another purpose.
std::string registration_message(std::string_view nonce) {
  return "pelmora relay registration v1\n" + std::string(nonce);
}

Register answer_challenge(const NodeSecretKey& key, std::string_view nonce) {
  return {key.public_id(), key.sign(registration_message(nonce))};
}

// `nonce` must be the one the checker itself issued, as the answer does not carry it.
bool check_registration(const Register& answer, std::string_view nonce) {
  return nonce.size() == kNonceSize &&
         verify_signature(answer.key, registration_message(nonce), answer.signature);
}

}  // namespace pelmora::p2p::relay
