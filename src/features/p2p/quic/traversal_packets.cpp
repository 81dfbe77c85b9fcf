/*
 * Builds and parses the non-QUIC datagrams byte by byte, with multi-byte numbers in big-endian
 * order. Side packets start with the magic and a kind byte, and decode_side_packet chooses the
 * layout by that kind: probes and their answers have a fixed size and no signature, while
 * candidate lists vary in length and end in a 64-byte signature. The STUN half is separate: the
 * caller keeps the transaction from make_stun_request and hands it to read_stun_answer, which
 * accepts only an answer that carries it.
 */
#include "features/p2p/quic/traversal_packets.h"

#include <algorithm>
#include <array>

#include "core/crypto/random.h"

namespace pelmora::p2p::quic {
namespace {

// The explicit length is needed because the first byte is zero: measured as a C string, the view
// would be empty and every datagram would match it.
constexpr std::string_view kMagic{"\0PMR", 4};
constexpr char kProbe = 0x01;
constexpr char kProbeAnswer = 0x02;
constexpr char kCandidates = 0x03;
constexpr std::size_t kMaxCandidates = 16;
constexpr std::uint32_t kStunCookie = 0x2112A442;

void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xff));
}

// Does no bounds check; callers make sure that at + 1 is inside. The casts stop a byte of 0x80 or
// more from being sign-extended over the other one: 01 BB must give 443.
std::uint16_t get_u16(std::string_view in, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(in[at]) << 8 |
                                    static_cast<std::uint8_t>(in[at + 1]));
}

std::string id_bytes(const EndpointId& id) {
  return std::string(reinterpret_cast<const char*>(id.bytes().data()), 32);
}

// Takes the first 32 bytes and ignores the rest, so callers can pass the whole remainder of a
// packet.
std::optional<EndpointId> read_id(std::string_view in) {
  if (in.size() < 32) return std::nullopt;
  KeyBytes key;
  std::copy(in.begin(), in.begin() + 32, key.begin());
  return to_optional(EndpointId::from_bytes(key));
}

std::string encode_nonce_packet(char kind, const Nonce& nonce, const EndpointId& sender) {
  std::string out(kMagic);
  out.push_back(kind);
  out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  out += id_bytes(sender);
  return out;
}

}  // namespace

bool is_side_packet(std::string_view datagram) {
  return datagram.starts_with(kMagic);
}

std::string encode_probe(const Probe& probe) {
  return encode_nonce_packet(kProbe, probe.nonce, probe.sender);
}

std::string encode_probe_answer(const ProbeAnswer& answer) {
  return encode_nonce_packet(kProbeAnswer, answer.nonce, answer.sender);
}

// The sender is written as given, not derived from the key. If the two do not belong together, the
// packet is still built but decode_side_packet refuses it.
std::string encode_candidates(const Candidates& candidates, const NodeSecretKey& key) {
  std::string out(kMagic);
  out.push_back(kCandidates);
  out += id_bytes(candidates.sender);
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>(candidates.sent_at_ms >> shift & 0xff));
  }
  const std::size_t count = std::min(candidates.addresses.size(), kMaxCandidates);
  out.push_back(static_cast<char>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const auto& address = candidates.addresses[i];
    if (address.address().is_v4()) {
      out.push_back(4);
      const auto bytes = address.address().to_v4().to_bytes();
      out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else {
      out.push_back(6);
      const auto bytes = address.address().to_v6().to_bytes();
      out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    put_u16(out, address.port());
  }
  // The signature is computed over all that is in the buffer so far, magic included, so nothing
  // may be added between this line and the return.
  out += key.sign(out);
  return out;
}

std::optional<SidePacket> decode_side_packet(std::string_view signed_datagram) {
  if (!is_side_packet(signed_datagram)) return std::nullopt;
  // Offsets below count from the kind byte; the signature covers the magic as well.
  const std::string_view datagram = signed_datagram.substr(kMagic.size());
  // Anyone can send the magic alone; there is no kind to read then.
  if (datagram.empty()) return std::nullopt;
  const char kind = datagram[0];
  if (kind == kProbe || kind == kProbeAnswer) {
    // An exact match, so trailing bytes are refused too: 49 bytes here, 53 with the magic.
    if (datagram.size() != 1 + 16 + 32) return std::nullopt;
    Nonce nonce;
    std::copy(datagram.begin() + 1, datagram.begin() + 17, nonce.begin());
    auto sender = read_id(datagram.substr(17));
    if (!sender) return std::nullopt;
    if (kind == kProbe) return Probe{nonce, *sender};
    return ProbeAnswer{nonce, *sender};
  }
  // The smallest list has no addresses: kind, id, time, count and signature make 106 bytes. This
  // leaves at least 42 bytes of body, so the fixed offsets up to 41 below are in range.
  if (kind != kCandidates || datagram.size() < 1 + 32 + 8 + 1 + 64) return std::nullopt;
  const std::string_view body = datagram.substr(0, datagram.size() - 64);
  auto sender = read_id(body.substr(1));
  const std::string_view covered = signed_datagram.substr(0, kMagic.size() + body.size());
  // The key comes from the packet itself, so this proves who signed the list, not that it is the
  // peer the caller expects.
  if (!sender || !verify_signature(*sender, covered, datagram.substr(body.size()))) {
    return std::nullopt;
  }
  Candidates out{.sender = *sender};
  // In the body, the kind is at 0, the id at 1 to 32, the time at 33 to 40, the count at 41 and
  // the first address at 42.
  for (std::size_t i = 0; i < 8; ++i) {
    out.sent_at_ms = out.sent_at_ms << 8 | static_cast<std::uint8_t>(body[33 + i]);
  }
  const std::size_t count = static_cast<std::uint8_t>(body[41]);
  std::size_t at = 42;
  for (std::size_t i = 0; i < count; ++i) {
    if (at >= body.size()) return std::nullopt;
    const char family = body[at++];
    const std::size_t size = family == 4 ? 4 : family == 6 ? 16 : 0;
    // At this point the index is past the family byte. A single IPv4 entry moves it from 42 to 43
    // and needs 43 + 4 + 2 = 49 bytes of body.
    if (size == 0 || at + size + 2 > body.size()) return std::nullopt;
    boost::asio::ip::address address;
    if (size == 4) {
      boost::asio::ip::address_v4::bytes_type bytes;
      std::copy(body.begin() + at, body.begin() + at + 4, bytes.begin());
      address = boost::asio::ip::address_v4(bytes);
    } else {
      boost::asio::ip::address_v6::bytes_type bytes;
      std::copy(body.begin() + at, body.begin() + at + 16, bytes.begin());
      address = boost::asio::ip::address_v6(bytes);
    }
    at += size;
    out.addresses.emplace_back(address, get_u16(body, at));
    at += 2;
  }
  // The count must use up the body exactly; leftover bytes make the whole list invalid.
  if (at != body.size()) return std::nullopt;
  return out;
}

StunRequest make_stun_request() {
  StunRequest request;
  const std::string random = crypto::random_bytes(12);
  std::copy(random.begin(), random.end(), request.transaction.begin());
  // A binding request without attributes is just the 20-byte header: type, a length of zero,
  // cookie and transaction id.
  put_u16(request.bytes, 0x0001);
  put_u16(request.bytes, 0);
  for (int shift = 24; shift >= 0; shift -= 8) {
    request.bytes.push_back(static_cast<char>(kStunCookie >> shift & 0xff));
  }
  request.bytes += random;
  return request;
}

// The top two bits rule out QUIC long headers. Side packets pass that test, but their fifth byte
// is a kind from 1 to 3 where the cookie has 0x21.
bool is_stun(std::string_view datagram) {
  if (datagram.size() < 20 || (static_cast<std::uint8_t>(datagram[0]) & 0xc0) != 0) return false;
  const std::uint32_t cookie =
      static_cast<std::uint32_t>(get_u16(datagram, 4)) << 16 | get_u16(datagram, 6);
  return cookie == kStunCookie;
}

std::optional<boost::asio::ip::udp::endpoint> read_stun_answer(
    std::string_view datagram, const std::array<std::uint8_t, 12>& transaction) {
  if (!is_stun(datagram) || get_u16(datagram, 0) != 0x0101) return std::nullopt;
  if (!std::equal(transaction.begin(), transaction.end(),
                  reinterpret_cast<const std::uint8_t*>(datagram.data()) + 8)) {
    return std::nullopt;
  }
  const std::size_t length = get_u16(datagram, 2);
  if (datagram.size() < 20 + length) return std::nullopt;
  // XOR-MAPPED-ADDRESS is taken over a plain MAPPED-ADDRESS; an IPv6 one is masked with the
  // cookie and then the transaction id.
  std::array<std::uint8_t, 16> mask{};
  // The first four mask bytes are the cookie, 21 12 A4 42, which is all that an IPv4 address uses.
  for (std::size_t i = 0; i < 4; ++i) {
    mask[i] = static_cast<std::uint8_t>(kStunCookie >> (24 - 8 * i));
  }
  std::copy(transaction.begin(), transaction.end(), mask.begin() + 4);
  std::optional<boost::asio::ip::udp::endpoint> plain;
  for (std::size_t at = 20; at + 4 <= 20 + length;) {
    const std::uint16_t type = get_u16(datagram, at);
    const std::uint16_t size = get_u16(datagram, at + 2);
    const std::size_t value = at + 4;
    if (value + size > 20 + length) return std::nullopt;
    // The value holds a reserved byte, the family, the port and then the address. A value under 4
    // bytes gets family 0 and is skipped, as are unknown families.
    const char family = size >= 4 ? datagram[value + 1] : 0;
    const std::size_t bytes = family == 0x01 ? 4 : family == 0x02 ? 16 : 0;
    if ((type == 0x0020 || type == 0x0001) && bytes > 0 && size >= 4 + bytes) {
      const bool masked = type == 0x0020;
      std::uint16_t port = get_u16(datagram, value + 2);
      // The port is masked with the cookie's upper half, 0x2112: port 40001 (0x9C41) travels as
      // 0xBD53.
      if (masked) port ^= static_cast<std::uint16_t>(kStunCookie >> 16);
      std::array<std::uint8_t, 16> raw{};
      for (std::size_t i = 0; i < bytes; ++i) {
        raw[i] = static_cast<std::uint8_t>(datagram[value + 4 + i]) ^ (masked ? mask[i] : 0);
      }
      boost::asio::ip::address address;
      if (bytes == 4) {
        address = boost::asio::ip::address_v4({raw[0], raw[1], raw[2], raw[3]});
      } else {
        address = boost::asio::ip::address_v6(raw);
      }
      if (masked) return boost::asio::ip::udp::endpoint(address, port);
      // Kept only as a fallback while the search for a masked address goes on. A later attribute
      // that overruns the message still discards it.
      plain.emplace(address, port);
    }
    // Values are padded to four bytes, so one of size 5 takes up 8.
    at = value + (size + 3) / 4 * 4;
  }
  return plain;
}

}  // namespace pelmora::p2p::quic
