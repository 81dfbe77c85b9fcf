#pragma once

// The packets that share the QUIC socket without being QUIC: STUN binding requests and answers,
// our own path probes, and the signed candidate lists that travel over the relay. Ours begin
// with the four bytes 00 'P' 'M' 'R'. QUIC greases its fixed bit, so a QUIC packet may begin so
// too, once in four billion; it then fails to decode and is lost, and QUIC sends it again.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "features/p2p/identity.h"

namespace pelmora::p2p::quic {

using Nonce = std::array<std::uint8_t, 16>;

/// Asks the peer at the packet's destination to answer with the same nonce.
struct Probe {
  Nonce nonce{};
  EndpointId sender;
};
struct ProbeAnswer {
  Nonce nonce{};
  EndpointId sender;
};
/// Where the sender may be reached directly, signed by its node key.
struct Candidates {
  EndpointId sender;
  std::uint64_t sent_at_ms = 0;
  std::vector<boost::asio::ip::udp::endpoint> addresses;
};

using SidePacket = std::variant<Probe, ProbeAnswer, Candidates>;

/// Whether the datagram begins as ours do.
bool is_side_packet(std::string_view datagram);

std::string encode_probe(const Probe& probe);
std::string encode_probe_answer(const ProbeAnswer& answer);
/// At most 16 addresses are kept.
std::string encode_candidates(const Candidates& candidates, const NodeSecretKey& key);
/// None when malformed, or when a candidate list's signature does not match its sender.
std::optional<SidePacket> decode_side_packet(std::string_view datagram);

struct StunRequest {
  std::array<std::uint8_t, 12> transaction{};
  std::string bytes;
};
StunRequest make_stun_request();
bool is_stun(std::string_view datagram);
/// The XOR-MAPPED-ADDRESS (or MAPPED-ADDRESS) of a success answer to `transaction`.
std::optional<boost::asio::ip::udp::endpoint> read_stun_answer(
    std::string_view datagram, const std::array<std::uint8_t, 12>& transaction);

}  // namespace pelmora::p2p::quic
