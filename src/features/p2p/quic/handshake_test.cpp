#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/p2p/quic/endpoint.h"
#include "features/p2p/quic/traversal_packets.h"
#include "features/p2p/testing/forwarder.h"

namespace pelmora::p2p::quic {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kAlpn = "morapel/remote/1";

struct Node {
  std::unique_ptr<Endpoint> endpoint;
  std::vector<std::shared_ptr<Connection>> accepted;
};

using boost::asio::ip::udp;

class HandshakeTest : public testing::Test {
 protected:
  Node open(std::string alpn = std::string(kAlpn), bool certificate = true) {
    Node node;
    node.endpoint = Endpoint::open(context_, {.key = NodeSecretKey::generate(),
                                              .alpn = std::move(alpn),
                                              .present_certificate = certificate})
                        .value();
    return node;
  }

  void listen(Node& node) {
    node.endpoint->on_accepted(
        [&node](std::shared_ptr<Connection> connection) { node.accepted.push_back(connection); });
  }

  /// Every stream that the node accepts is gathered into `received` and answered at its end.
  static void answer_at_end(Node& node, std::string& received, std::string reply) {
    node.endpoint->on_accepted([&node, &received, reply](std::shared_ptr<Connection> connection) {
      node.accepted.push_back(connection);
      Connection* raw = connection.get();
      connection->set_handlers(
          {.stream_data = [&received, reply, raw](std::int64_t stream, std::string_view bytes,
                                                  bool fin) {
            received.append(bytes);
            if (fin) raw->write(stream, reply, true);
          }});
    });
  }

  /// Gathers what arrives on the connection's streams; `ended` once a stream's end came.
  static void gather(Connection& connection, std::string& received, bool& ended) {
    connection.set_handlers(
        {.stream_data = [&received, &ended](std::int64_t, std::string_view bytes, bool fin) {
          received.append(bytes);
          ended = ended || fin;
        }});
  }

  Result<std::shared_ptr<Connection>, CloseInfo> dial(Node& from, const EndpointId& peer,
                                                      Node& to) {
    std::optional<Result<std::shared_ptr<Connection>, CloseInfo>> outcome;
    from.endpoint->dial(
        peer, to.endpoint->local_endpoint(),
        [&](Result<std::shared_ptr<Connection>, CloseInfo> result) { outcome = result; });
    run_until([&] { return outcome.has_value(); });
    if (!outcome) return std::unexpected(CloseInfo{.reason = "timed out"});
    return *outcome;
  }

  /// The phone dials the desktop through `forwarder` and waits until the desktop has it too.
  Result<std::shared_ptr<Connection>, CloseInfo> dial_through(Node& phone, Node& desktop,
                                                              const Forwarder& forwarder) {
    std::optional<Result<std::shared_ptr<Connection>, CloseInfo>> outcome;
    phone.endpoint->dial(
        desktop.endpoint->id(), forwarder.address(),
        [&](Result<std::shared_ptr<Connection>, CloseInfo> result) { outcome = result; });
    run_until([&] { return outcome.has_value() && !desktop.accepted.empty(); });
    if (!outcome) return std::unexpected(CloseInfo{.reason = "timed out"});
    return *outcome;
  }

  void run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      context_.run_for(5ms);
      context_.restart();
    }
  }

  boost::asio::io_context context_;
};

TEST_F(HandshakeTest, BothSidesLearnTheKeyThatTheOtherProved) {
  Node desktop = open();
  Node phone = open();
  listen(desktop);
  auto connection = dial(phone, desktop.endpoint->id(), desktop);
  ASSERT_TRUE(connection) << connection.error().reason;
  EXPECT_EQ((*connection)->remote_id(), desktop.endpoint->id());
  run_until([&] { return !desktop.accepted.empty(); });
  ASSERT_EQ(desktop.accepted.size(), 1u);
  EXPECT_EQ(desktop.accepted[0]->remote_id(), phone.endpoint->id());
}

TEST_F(HandshakeTest, StreamsCarryBytesBothWays) {
  Node desktop = open();
  Node phone = open();
  listen(desktop);
  std::string at_desktop, at_phone;
  answer_at_end(desktop, at_desktop, "pong\n");
  auto connection = dial(phone, desktop.endpoint->id(), desktop).value();
  bool phone_fin = false;
  gather(*connection, at_phone, phone_fin);
  const std::int64_t stream = connection->open_bidi_stream().value();
  const std::string big(3 << 20, 'x');
  connection->write(stream, big);
  connection->write(stream, "ping\n", true);
  run_until([&] { return phone_fin; }, 10s);
  EXPECT_EQ(at_desktop.size(), big.size() + 5);
  EXPECT_TRUE(at_desktop.ends_with("xping\n"));
  EXPECT_EQ(at_phone, "pong\n");
  EXPECT_EQ(connection->path_stats().path, ConnectionPathKind::Direct);
  EXPECT_GE(connection->path_stats().tx_bytes, big.size());
}

// A node bound to every IPv6 address speaks IPv4 too: it learns its mappings from STUN servers of
// both families, and a phone that has only IPv4 reaches it and hears back.
TEST_F(HandshakeTest, ANodeOnBothFamiliesProbesEachAndTalksToAnIpv4Phone) {
  const auto at = [](const char* ip, unsigned short port) {
    return udp::endpoint(boost::asio::ip::make_address(ip), port);
  };
  StunStandIn v4(context_, at("127.0.0.1", 0), at("198.18.0.7", 4000));
  StunStandIn first_v6(context_, at("::1", 0), at("2a01:4f8::7", 4001));
  StunStandIn second_v6(context_, at("::1", 0), at("2a01:4f8::8", 4001));
  Node desktop;
  desktop.endpoint =
      Endpoint::open(context_, {.key = NodeSecretKey::generate(),
                                .alpn = std::string(kAlpn),
                                .bind = at("::", 0),
                                .stun = {v4.address(), first_v6.address(), second_v6.address()}})
          .value();
  run_until([&] {
    const auto report = desktop.endpoint->net_report();
    return report && report->udp_v4 && report->mapping_varies_v6;
  });
  const auto report = desktop.endpoint->net_report();
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->udp_v4);
  EXPECT_TRUE(report->udp_v6);
  EXPECT_EQ(report->mapping_varies_v4, std::nullopt);
  EXPECT_EQ(report->mapping_varies_v6, true);
  EXPECT_EQ(report->global_v6, "2a01:4f8::7");
  std::vector<std::string> direct;
  for (const auto& address : desktop.endpoint->current_addresses()) direct.push_back(address.text);
  const auto port = desktop.endpoint->local_endpoint().port();
  const std::vector<std::string> wanted{"198.18.0.7:4000", "[2a01:4f8::7]:4001",
                                        fmt::format("127.0.0.1:{}", port)};
  EXPECT_THAT(direct, testing::IsSupersetOf(wanted));

  listen(desktop);
  std::string at_desktop, at_phone;
  answer_at_end(desktop, at_desktop, "pong\n");
  Node phone = open();
  std::optional<Result<std::shared_ptr<Connection>, CloseInfo>> outcome;
  phone.endpoint->dial(
      desktop.endpoint->id(), at("127.0.0.1", port),
      [&](Result<std::shared_ptr<Connection>, CloseInfo> result) { outcome = result; });
  run_until([&] { return outcome.has_value(); });
  ASSERT_TRUE(outcome && *outcome);
  auto connection = **outcome;
  bool ended = false;
  gather(*connection, at_phone, ended);
  const std::int64_t stream = connection->open_bidi_stream().value();
  connection->write(stream, "ping\n", true);
  run_until([&] { return ended; });
  EXPECT_EQ(at_desktop, "ping\n");
  EXPECT_EQ(at_phone, "pong\n");
}

// Phones are promised datagrams of at most 1,200 bytes, whatever a path could carry. A forwarder
// between the two ends notes the size of every datagram that passes.
TEST_F(HandshakeTest, NoDatagramIsLargerThan1200BytesInEitherDirection) {
  Node desktop = open();
  Node phone = open();
  std::string at_desktop, at_phone;
  answer_at_end(desktop, at_desktop, std::string(1 << 20, 'r'));
  std::size_t largest_up = 0, largest_down = 0;
  Forwarder forwarder(context_, desktop.endpoint->local_endpoint(),
                      [&](bool down, std::string_view datagram) {
                        std::size_t& largest = down ? largest_down : largest_up;
                        largest = std::max(largest, datagram.size());
                        return true;
                      });
  auto dialled = dial_through(phone, desktop, forwarder);
  ASSERT_TRUE(dialled) << dialled.error().reason;
  auto connection = *dialled;
  bool phone_fin = false;
  gather(*connection, at_phone, phone_fin);
  const std::int64_t stream = connection->open_bidi_stream().value();
  connection->write(stream, std::string(1 << 20, 'u'), true);
  run_until([&] { return phone_fin; }, 10s);
  // A path-MTU probe would come after the transfer, on a quiet connection.
  run_until([] { return false; }, 500ms);
  ASSERT_EQ(at_desktop.size(), 1u << 20);
  ASSERT_EQ(at_phone.size(), 1u << 20);
  // Full packets both ways, and none beyond the limit.
  EXPECT_EQ(largest_up, 1200u);
  EXPECT_EQ(largest_down, 1200u);
}

// Anyone who saw one of the phone's datagrams knows the desktop's connection id. A datagram that
// carries it from another address, not sealed by the phone, must not draw the desktop's packets
// there: a new address counts once a probe across it is answered, and nobody answers here.
TEST_F(HandshakeTest, ADatagramFromANewAddressTakesNoPacketsBeforeAProbeIsAnswered) {
  Node desktop = open();
  Node phone = open();
  listen(desktop);
  std::string seen;
  Forwarder forwarder(context_, desktop.endpoint->local_endpoint(),
                      [&](bool down, std::string_view datagram) {
                        if (!down) seen = datagram;
                        return true;
                      });
  auto dialled = dial_through(phone, desktop, forwarder);
  ASSERT_TRUE(dialled) << dialled.error().reason;
  std::string at_phone;
  bool phone_fin = false;
  gather(**dialled, at_phone, phone_fin);
  run_until([&] { return !seen.empty() && (seen[0] & 0x80) == 0; });
  ASSERT_FALSE(seen.empty());

  // The phone's last short-header datagram, its connection id kept and the rest spoilt, sent
  // again and again from a socket that never answers.
  std::string forged = seen;
  for (std::size_t i = 1 + 16; i < forged.size(); ++i) forged[i] = static_cast<char>(~forged[i]);
  Stranger stranger(context_);
  boost::asio::steady_timer again(context_);
  std::function<void()> forge = [&] {
    stranger.send(forged, desktop.endpoint->local_endpoint());
    again.expires_after(2ms);
    again.async_wait([&](boost::system::error_code error) {
      if (!error) forge();
    });
  };
  forge();
  run_until([] { return false; }, 100ms);

  Connection& at_desktop = *desktop.accepted[0];
  const std::int64_t stream = at_desktop.open_uni_stream().value();
  at_desktop.write(stream, std::string(256 << 10, 'd'), true);
  run_until([&] { return phone_fin; }, 5s);
  again.cancel();
  EXPECT_EQ(at_phone.size(), 256u << 10);
  EXPECT_EQ(stranger.quic_received(), 0u);
  EXPECT_EQ(at_desktop.path_stats().paths_open, 1u);
}

// A probe names its sender without proving it, and each new address that one comes from is
// probed in turn. Forged probes from many addresses must not grow the desktop's paths without
// end, nor take its packets once the phone's own path has gone quiet: here a forwarder keeps the
// desktop's probes from the phone, so the phone never answers one.
TEST_F(HandshakeTest, ProbesFromManyStrangersAddFewPathsAndTakeNoPackets) {
  Node desktop = open();
  Node phone = open();
  listen(desktop);
  Forwarder forwarder(
      context_, desktop.endpoint->local_endpoint(),
      [](bool down, std::string_view datagram) { return !down || !is_side_packet(datagram); });
  auto dialled = dial_through(phone, desktop, forwarder);
  ASSERT_TRUE(dialled) << dialled.error().reason;
  std::string at_phone;
  bool phone_fin = false;
  gather(**dialled, at_phone, phone_fin);

  const std::string forged = encode_probe({.nonce = {7}, .sender = phone.endpoint->id()});
  std::vector<std::unique_ptr<Stranger>> strangers;
  for (int i = 0; i < 100; ++i) {
    strangers.push_back(std::make_unique<Stranger>(context_));
    strangers.back()->send(forged, desktop.endpoint->local_endpoint());
  }
  Connection& at_desktop = *desktop.accepted[0];
  run_until([] { return false; }, 200ms);
  EXPECT_LE(at_desktop.paths().list().size(), 1u + PathSet::kUnvouchedLimit);

  // Quiet for longer than a path may be, then a file from the desktop.
  run_until([] { return false; }, 3500ms);
  const std::int64_t stream = at_desktop.open_uni_stream().value();
  at_desktop.write(stream, std::string(64 << 10, 'd'), true);
  run_until([&] { return phone_fin; }, 5s);
  EXPECT_EQ(at_phone.size(), 64u << 10);
  std::size_t quic_at_strangers = 0;
  for (const auto& stranger : strangers) quic_at_strangers += stranger->quic_received();
  EXPECT_EQ(quic_at_strangers, 0u);
}

TEST_F(HandshakeTest, FilesOneAfterAnotherLeaveNoStreamOpenOnEitherSide) {
  Node desktop = open();
  Node phone = open();
  listen(desktop);
  int ended = 0;
  desktop.endpoint->on_accepted([&](std::shared_ptr<Connection> connection) {
    desktop.accepted.push_back(connection);
    connection->set_handlers(
        {.stream_data = [&](std::int64_t, std::string_view, bool fin) { ended += fin ? 1 : 0; }});
  });
  auto connection = dial(phone, desktop.endpoint->id(), desktop).value();
  // Each file is opened once the one before it is acknowledged whole: many more than the 64
  // streams that the desktop allows at first.
  constexpr int kFiles = 300;
  int sent = 0;
  std::function<void()> next = [&] {
    if (sent == kFiles) return;
    auto stream = connection->open_uni_stream();
    if (!stream) return;
    ++sent;
    connection->write(*stream, std::string(64, 'f'), true);
  };
  connection->set_handlers({.stream_acked = [&](std::int64_t, std::uint64_t pending) {
    if (pending == 0) next();
  }});
  next();
  run_until([&] { return ended == kFiles && connection->open_streams() == 0; }, 20s);
  EXPECT_EQ(ended, kFiles);
  ASSERT_EQ(desktop.accepted.size(), 1u);
  EXPECT_EQ(desktop.accepted[0]->open_streams(), 0u);
  EXPECT_EQ(connection->open_streams(), 0u);
  EXPECT_TRUE(connection->rtt().has_value());
}

TEST_F(HandshakeTest, ARefusalAfterTheHandshakeArrivesAsAnApplicationClose) {
  Node desktop = open();
  Node phone = open();
  desktop.endpoint->on_accepted(
      [](std::shared_ptr<Connection> connection) { connection->close(4403, "not granted"); });
  // The close can overtake the confirmation of the handshake; either way the dialler sees it.
  std::optional<CloseInfo> closed;
  auto connection = dial(phone, desktop.endpoint->id(), desktop);
  if (connection) {
    (*connection)->set_handlers({.closed = [&](const CloseInfo& info) { closed = info; }});
    run_until([&] { return closed.has_value(); });
  } else {
    closed = connection.error();
  }
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->application);
  EXPECT_EQ(closed->code, 4403u);
  EXPECT_EQ(closed->reason, "not granted");
}

TEST_F(HandshakeTest, RefusedHandshakesLeaveOtherConnectionsRunning) {
  Node desktop = open();
  listen(desktop);
  std::vector<std::string> failed;
  desktop.endpoint->on_failed([&](const CloseInfo& info) { failed.push_back(info.reason); });
  Node good = open();
  auto kept = dial(good, desktop.endpoint->id(), desktop);
  ASSERT_TRUE(kept);

  Node wrong_alpn = open("other/1");
  auto refused = dial(wrong_alpn, desktop.endpoint->id(), desktop);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().reason.find("application protocol"), std::string::npos)
      << refused.error().reason;

  Node no_certificate = open(std::string(kAlpn), false);
  auto anonymous = dial(no_certificate, desktop.endpoint->id(), desktop);
  ASSERT_FALSE(anonymous);
  EXPECT_NE(anonymous.error().reason.find("Certificate is required"), std::string::npos)
      << anonymous.error().reason;

  Node pinned = open();
  const EndpointId someone_else = NodeSecretKey::generate().public_id();
  auto mismatch = dial(pinned, someone_else, desktop);
  ASSERT_FALSE(mismatch);
  EXPECT_NE(mismatch.error().reason.find("不符"), std::string::npos) << mismatch.error().reason;
  // The desktop learns of each incomplete handshake, with what ended it.
  run_until([&] { return failed.size() == 3; });
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_NE(failed[0].find("application protocol"), std::string::npos) << failed[0];
  EXPECT_NE(failed[1].find("Certificate is required"), std::string::npos) << failed[1];
  EXPECT_NE(failed[2].find("对端拒绝握手"), std::string::npos) << failed[2];

  // Garbage on the desktop's socket is dropped without an answer, down to an empty datagram and
  // the side packets' mark with nothing after it.
  boost::asio::ip::udp::socket noise(
      context_, boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  std::vector<std::string> junk{std::string(), std::string(1, '\xc0'), std::string("\0PMR", 4)};
  for (int i = 0; i < 50; ++i) junk.emplace_back(1200, static_cast<char>(0xc0 + i % 16));
  for (const std::string& datagram : junk) {
    noise.send_to(boost::asio::buffer(datagram), desktop.endpoint->local_endpoint());
  }

  std::string echoed;
  (*kept)->set_handlers(
      {.stream_data = [&](std::int64_t, std::string_view bytes, bool) { echoed.append(bytes); }});
  ASSERT_EQ(desktop.accepted.size(), 1u);
  desktop.accepted[0]->set_handlers(
      {.stream_data = [&](std::int64_t stream, std::string_view bytes, bool) {
        desktop.accepted[0]->write(stream, std::string(bytes));
      }});
  const std::int64_t stream = (*kept)->open_bidi_stream().value();
  (*kept)->write(stream, "still here");
  run_until([&] { return echoed == "still here"; });
  EXPECT_EQ(echoed, "still here");
  EXPECT_EQ(desktop.accepted.size(), 1u);
  EXPECT_EQ(failed.size(), 3u);
}

}  // namespace
}  // namespace pelmora::p2p::quic
