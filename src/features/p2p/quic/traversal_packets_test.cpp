/*
 * Runs the encoders against the decoder, and the STUN reader against answers built by the
 * stun_answer test helper. Each valid packet must come back unchanged, and then a small change to
 * it must be refused: another signer, a flipped bit, a missing or extra byte, a foreign
 * transaction.
 */
#include "features/p2p/quic/traversal_packets.h"

#include <gtest/gtest.h>

#include "features/p2p/testing/forwarder.h"

namespace pelmora::p2p::quic {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;

TEST(Candidates, CrossSignedAndAreRefusedWhenForgedOrCut) {
  const NodeSecretKey phone = NodeSecretKey::generate();
  const NodeSecretKey intruder = NodeSecretKey::generate();
  const Candidates offer{
      .sender = phone.public_id(),
      .sent_at_ms = 1'766'000'000'123,
      .addresses = {{make_address("198.18.0.3"), 40000}, {make_address("fe80::1"), 5}}};
  // One address of each family exercises both entry sizes, 7 and 19 bytes; the packet is 136 bytes
  // long.
  const std::string packet = encode_candidates(offer, phone);
  ASSERT_TRUE(is_side_packet(packet));
  auto decoded = decode_side_packet(packet);
  ASSERT_TRUE(decoded);
  const auto& read = std::get<Candidates>(*decoded);
  EXPECT_EQ(read.sender, offer.sender);
  EXPECT_EQ(read.sent_at_ms, offer.sent_at_ms);
  EXPECT_EQ(read.addresses, offer.addresses);

  // Signed by another key than the sender's, changed on the way, or cut short.
  EXPECT_FALSE(decode_side_packet(encode_candidates(offer, intruder)));
  std::string changed = packet;
  changed[50] ^= 1;
  EXPECT_FALSE(decode_side_packet(changed));
  EXPECT_FALSE(decode_side_packet(packet.substr(0, packet.size() - 1)));
}

TEST(Probes, RoundTripAndStayApartFromQuicAndStun) {
  const EndpointId sender = NodeSecretKey::generate().public_id();
  const Probe probe{.nonce = {1, 2, 3}, .sender = sender};
  auto decoded = decode_side_packet(encode_probe(probe));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::get<Probe>(*decoded).nonce, probe.nonce);
  auto answer = decode_side_packet(encode_probe_answer({probe.nonce, sender}));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(std::holds_alternative<ProbeAnswer>(*answer));

  const StunRequest request = make_stun_request();
  EXPECT_TRUE(is_stun(request.bytes));
  // Both start with a zero byte; the second is 0x01 in the request and 'P' in the magic.
  EXPECT_FALSE(is_side_packet(request.bytes));
  EXPECT_FALSE(is_stun(encode_probe(probe)));
  // A QUIC long header.
  EXPECT_FALSE(is_side_packet(std::string("\xc3\x00\x00\x00\x01", 5)));
  // An unknown kind, the magic alone, and a probe one byte short or long.
  EXPECT_FALSE(decode_side_packet(std::string("\0PMR\x09", 5)));
  EXPECT_FALSE(decode_side_packet(std::string("\0PMR", 4)));
  const std::string whole = encode_probe(probe);
  EXPECT_FALSE(decode_side_packet(whole.substr(0, whole.size() - 1)));
  EXPECT_FALSE(decode_side_packet(whole + "x"));
}

TEST(Stun, ReadsTheMappedAddressOfItsOwnTransactionInEitherFamily) {
  // The last address is IPv4 mapped into IPv6 and must come back as IPv6, not shortened to its
  // IPv4 form.
  for (const auto* text : {"198.18.0.2", "2a01:4f8::3:1", "::ffff:198.18.0.2"}) {
    for (const bool masked : {true, false}) {
      SCOPED_TRACE(testing::Message() << text << (masked ? " masked" : " plain"));
      const StunRequest request = make_stun_request();
      const udp::endpoint mapped(make_address(text), 40001);
      const std::string answer = stun_answer(request.transaction, mapped, masked);
      EXPECT_EQ(read_stun_answer(answer, request.transaction), mapped);
      // A new request draws a new random transaction, so this stands for an answer to someone
      // else's request.
      EXPECT_FALSE(read_stun_answer(answer, make_stun_request().transaction));
      EXPECT_FALSE(read_stun_answer(answer.substr(0, answer.size() - 2), request.transaction));
    }
  }
}

}  // namespace
}  // namespace pelmora::p2p::quic
