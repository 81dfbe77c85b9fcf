/*
 * Tests the relay's frames by themselves, then whole nodes against the real relay program on
 * loopback. The fixture makes a certificate, starts the relay and learns its URL from the first
 * line it prints. Nodes, links and forwarders all run on the fixture's one context, which advances
 * only inside run_until(), so callbacks and assertions never overlap. Each test therefore starts
 * something, runs the context until a condition holds, and then looks at the state.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/net/secure_websocket.h"
#include "core/platform/process.h"
#include "features/p2p/quic/endpoint.h"
#include "features/p2p/relay/relay_link.h"
#include "features/p2p/relay/relay_protocol.h"
#include "features/p2p/testing/forwarder.h"
#include "support/temp_dir.h"

namespace pelmora::p2p {
namespace {

using namespace std::chrono_literals;
using quic::Connection;
using quic::Endpoint;

TEST(RelayProtocol, ARegistrationProvesTheKeyThatItNames) {
  const NodeSecretKey node = NodeSecretKey::generate();
  const NodeSecretKey other = NodeSecretKey::generate();
  // 32 bytes long, because check_registration() refuses a nonce of any other size before it looks
  // at the signature.
  const std::string nonce(32, 'n');
  const relay::Register honest = relay::answer_challenge(node, nonce);
  EXPECT_TRUE(relay::check_registration(honest, nonce));
  EXPECT_FALSE(relay::check_registration(honest, std::string(32, 'm')));
  // Claiming another node's id with one's own signature.
  const relay::Register forged{other.public_id(), honest.signature};
  // The signature is checked against the key named in the answer, so a genuine signature under
  // another name fails.
  EXPECT_FALSE(relay::check_registration(forged, nonce));

  auto decoded = relay::decode(relay::encode(honest));
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(relay::check_registration(std::get<relay::Register>(*decoded), nonce));
  // The length is in order, 32 bytes and then 4 of datagram; it is the id that fails, since 32
  // times 'x' is no valid key.
  EXPECT_FALSE(relay::decode(std::string("\x10") + std::string(32, 'x') + "data"));
  const EndpointId node_id = node.public_id();
  const std::string id_bytes(node_id.bytes().begin(), node_id.bytes().end());
  // The limit applies to the datagram alone: 1500 bytes pass after the kind and the id, and 1501
  // do not.
  EXPECT_TRUE(relay::decode("\x11" + id_bytes + std::string(relay::kMaxDatagram, 'x')));
  EXPECT_FALSE(relay::decode("\x11" + id_bytes + std::string(relay::kMaxDatagram + 1, 'x')));
  EXPECT_FALSE(relay::decode("\x7f"));
}

/// The relay program on loopback, with a certificate made for the test.
class RelayTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string cert = to_utf8(home_ / "relay.pem");
    const std::string key = to_utf8(home_ / "relay.key");
    auto made = platform::run(
        {.program = "openssl",
         .arguments = {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "1", "-subj", "/CN=relay", "-addext",
                       "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert},
         .environment = platform::Environment::current()});
    ASSERT_TRUE(made && made->succeeded()) << (made ? made->errors : made.error().message);
    ca_ = home_.read("relay.pem");
    start_relay();
  }

  void start_relay(std::string listen = "127.0.0.1:0") {
    auto child = platform::Child::start(
        {.program = PELMORA_RELAY,
         .arguments = {"--listen", listen, "--cert", to_utf8(home_ / "relay.pem"), "--key",
                       to_utf8(home_ / "relay.key")},
         .environment = platform::Environment::current()},
        {.output = true});
    ASSERT_TRUE(child);
    relay_.emplace(std::move(*child));
    auto line = relay_->read_line(platform::Deadline::after(10s));
    ASSERT_TRUE(line && *line);
    ASSERT_TRUE((*line)->starts_with("listening ")) << **line;
    url_ = "wss://" + (*line)->substr(10) + "/relay";
  }

  // Every node gets a key of its own, and the relay URL as it stands at the time of the call.
  std::unique_ptr<Endpoint> open() {
    return Endpoint::open(context_, {.key = NodeSecretKey::generate(),
                                     .alpn = "morapel/remote/1",
                                     .relays = {{.url = url_, .extra_ca_pem = ca_}}})
        .value();
  }

  // Runs the context in slices of 5 ms and asks `done` between them, so `done` may read state that
  // the handlers write. False means that the limit passed first. restart() is needed because a
  // context that ran out of work stays stopped, and later slices would then do nothing.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      context_.run_for(5ms);
      context_.restart();
    }
    return true;
  }

  // Members are destroyed in reverse order: first the context with whatever still waits on it,
  // then the relay, and last the directory that holds its key and certificate.
  TempDir home_;
  std::string ca_;
  std::string url_;
  std::optional<platform::Child> relay_;
  boost::asio::io_context context_;
};

TEST_F(RelayTest, ADialByIdGoesByRelayThenDirectAndOutlivesTheRelay) {
  auto desktop = open();
  auto phone = open();
  ASSERT_TRUE(run_until([&] { return desktop->relay_registered() && phone->relay_registered(); }));

  // Holds the accepted connection for the length of the test. The echo handler below takes a raw
  // pointer, because a shared one stored inside the connection itself would keep it alive for
  // ever.
  std::shared_ptr<Connection> accepted;
  std::string echoed;
  desktop->on_accepted([&](std::shared_ptr<Connection> connection) {
    accepted = connection;
    connection->set_handlers(
        {.stream_data = [raw = connection.get()](std::int64_t stream, std::string_view bytes,
                                                 bool) {
          raw->write(stream, std::string(bytes));
        }});
  });
  // Two layers: an empty optional means that the dial has not ended, and the Result inside tells
  // whether it succeeded.
  std::optional<Result<std::shared_ptr<Connection>, quic::CloseInfo>> dialled;
  // Without an address to dial, the phone knows only the desktop's id, which leaves the relay as
  // the way to begin.
  phone->dial(desktop->id(), std::nullopt, [&](auto result) { dialled = std::move(result); });
  ASSERT_TRUE(run_until([&] { return dialled.has_value(); }));
  ASSERT_TRUE(*dialled) << (*dialled).error().reason;
  std::shared_ptr<Connection> connection = **dialled;
  // The handshake went both ways over the relay, though a direct path that the candidates found
  // meanwhile may already have taken over.
  const quic::NetworkPath* relayed = connection->paths().find_relay();
  ASSERT_NE(relayed, nullptr);
  EXPECT_GT(relayed->tx_bytes, 0u);
  EXPECT_GT(relayed->rx_bytes, 0u);
  // Appends, since a stream may deliver the text in several pieces; the waits below compare the
  // whole text so far.
  connection->set_handlers(
      {.stream_data = [&](std::int64_t, std::string_view bytes, bool) { echoed.append(bytes); }});
  const std::int64_t stream = connection->open_bidi_stream().value();
  connection->write(stream, "over the relay;");
  ASSERT_TRUE(run_until([&] { return echoed == "over the relay;"; }));

  // Both sides are on loopback, so the candidates that crossed the relay answer probes.
  ASSERT_TRUE(run_until([&] {
    const auto selected = connection->paths().selected();
    return selected && connection->paths().find(*selected)->kind == quic::PathKind::Direct;
  }));
  EXPECT_EQ(connection->path_stats().path, ConnectionPathKind::Direct);
  EXPECT_TRUE(connection->path_stats().rtt_ms.has_value());

  // Killed only after a direct path has been selected, so the echo that follows cannot have used
  // the relay.
  relay_->kill_tree();
  connection->write(stream, " and without it.");
  ASSERT_TRUE(run_until([&] { return echoed == "over the relay; and without it."; }));
  EXPECT_FALSE(connection->is_closed());
  // The phone notices the loss in its own time. With its only relay gone, the profile has none
  // left to prefer.
  ASSERT_TRUE(run_until([&] { return !phone->relay_registered(); }));
  const auto profile = network_profile(phone->net_report());
  EXPECT_EQ(profile.preferred_relay, std::nullopt);
}

// The node's address and its network profile name each relay in the URL's one spelling, whatever
// the settings wrote; the link connects to that spelling.
TEST_F(RelayTest, TheNodeNamesEachRelayInTheUrlsSerialisedForm) {
  const std::string authority = url_.substr(6, url_.size() - 6 - 6);
  // In turn: a scheme in capitals with a path that has dot segments, a URL without a path, which
  // gains "/", and one that is already in its final form and must not change.
  const std::vector<std::pair<std::string, std::string>> spellings = {
      {"WSS://" + authority + "/a/../relay", "wss://" + authority + "/relay"},
      {"wss://" + authority, "wss://" + authority + "/"},
      {"wss://" + authority + "/relay", "wss://" + authority + "/relay"},
  };
  for (const auto& [configured, serialised] : spellings) {
    SCOPED_TRACE(configured);
    auto node = Endpoint::open(context_, {.key = NodeSecretKey::generate(),
                                          .alpn = "morapel/remote/1",
                                          .relays = {{.url = configured, .extra_ca_pem = ca_}}})
                    .value();
    ASSERT_TRUE(run_until([&] { return node->relay_registered(); }));
    EXPECT_EQ(peer_endpoint_addr(node->id(), node->current_addresses()).relays,
              std::vector<std::string>{serialised});
    EXPECT_EQ(network_profile(node->net_report()).preferred_relay, serialised);
  }
}

// A relay that restarts now and then over the weeks that the desktop runs: each time the node is
// back at it within moments, not after a pause that grew with every earlier restart.
TEST_F(RelayTest, TheNodeRegistersAgainPromptlyAfterEachRestartOfItsRelay) {
  auto node = open();
  ASSERT_TRUE(run_until([&] { return node->relay_registered(); }));
  // The restarted relay must listen on the same port, because the node keeps the URL it was opened
  // with.
  const std::string listen = url_.substr(6, url_.size() - 6 - 6);
  // Pauses that kept doubling from one restart to the next would reach 3.2 s at the fifth and 5 s
  // at the sixth, beyond the 2.5 s allowed below. Six rounds are thus enough to show that the
  // pause starts afresh.
  for (int restart = 1; restart <= 6; ++restart) {
    SCOPED_TRACE(restart);
    relay_->kill_tree();
    // The loss has to be seen first; otherwise the check after the restart could pass on the old
    // registration.
    ASSERT_TRUE(run_until([&] { return !node->relay_registered(); }));
    start_relay(listen);
    EXPECT_TRUE(run_until([&] { return node->relay_registered(); }, 2500ms));
  }
}

// A phone on the LAN, without a relay, dials the desktop straight. Another node at the desktop's
// relay that learnt the connection's id sends one of the phone's datagrams on: the relay names
// that node as its sender, not the phone whose key the handshake proved, so it makes no path.
TEST_F(RelayTest, ARelayedDatagramFromAnotherNodeMakesNoPathOfAConnection) {
  auto desktop = open();
  ASSERT_TRUE(run_until([&] { return desktop->relay_registered(); }));
  std::shared_ptr<Connection> accepted;
  desktop->on_accepted([&](std::shared_ptr<Connection> connection) { accepted = connection; });
  // Opened without relays, so the connection under test has no relay path of its own, and one
  // found later could come only from the stranger's datagrams.
  auto phone =
      Endpoint::open(context_, {.key = NodeSecretKey::generate(), .alpn = "morapel/remote/1"})
          .value();
  std::string seen;
  // Passes everything on and keeps the latest datagram that went from the phone to the desktop.
  quic::Forwarder forwarder(context_, desktop->local_endpoint(),
                            [&](bool down, std::string_view datagram) {
                              if (!down) seen = datagram;
                              return true;
                            });
  std::optional<Result<std::shared_ptr<Connection>, quic::CloseInfo>> dialled;
  phone->dial(desktop->id(), forwarder.address(),
              [&](auto result) { dialled = std::move(result); });
  ASSERT_TRUE(run_until([&] {
    // In QUIC a set top bit in the first byte marks a long header, as the handshake uses. Waiting
    // for a clear one gives a datagram from after the handshake.
    return dialled.has_value() && accepted != nullptr && !seen.empty() && (seen[0] & 0x80) == 0;
  }));
  ASSERT_TRUE(*dialled) << (*dialled).error().reason;

  // A bare link without a receiver: it registers under its own key, and whatever the relay sends
  // it is dropped.
  relay::RelayLink stranger(context_, NodeSecretKey::generate(), {.url = url_, .extra_ca_pem = ca_},
                            nullptr);
  stranger.start();
  ASSERT_TRUE(run_until([&] { return stranger.registered(); }));
  for (int i = 0; i < 5; ++i) stranger.send(desktop->id(), seen);
  // The condition never holds, so this simply runs the context for 300 ms. That a path does not
  // appear gives no event to wait for, and the result is ignored on purpose.
  run_until([] { return false; }, 300ms);
  // The desktop itself is registered at the relay, so the datagrams had a way to reach it; still
  // the connection has gained no relay path and has not been closed.
  EXPECT_EQ(accepted->paths().find_relay(), nullptr);
  EXPECT_FALSE(accepted->is_closed());
}

// What a node that claims another's id meets at the relay: the answer is signed by the wrong key,
// or is no registration at all.
TEST_F(RelayTest, AForgedRegistrationIsRefusedAndLeavesTheRegisteredNodeInPlace) {
  auto desktop = open();
  ASSERT_TRUE(run_until([&] { return desktop->relay_registered(); }));
  // Counts the polls that find the desktop unregistered, not separate losses; the test asks only
  // that it stays zero.
  int losses = 0;
  const NodeSecretKey forger = NodeSecretKey::generate();

  // `answer` gets the nonce that the relay sent and returns the encoded frame to send in reply.
  struct Attempt {
    std::string name;
    std::function<std::string(const std::string& nonce)> answer;
  };
  const std::vector<Attempt> attempts = {
      {"the desktop's id with the forger's signature",
       [&](const std::string& nonce) {
         return relay::encode(
             relay::Register{desktop->id(), relay::answer_challenge(forger, nonce).signature});
       }},
      {"the desktop's id with a signature of another nonce",
       [&](const std::string&) {
         return relay::encode(relay::Register{
             desktop->id(), relay::answer_challenge(forger, std::string(32, 'x')).signature});
       }},
      {"a datagram in place of the answer",
       [&](const std::string&) { return relay::encode(relay::Outbound{desktop->id(), "hello"}); }},
  };
  for (const Attempt& attempt : attempts) {
    SCOPED_TRACE(attempt.name);
    std::optional<std::string> outcome;
    // Speaks the protocol by hand, since a RelayLink would answer with its own id and a proper
    // signature. The coroutine refers to locals of this round, so the round must wait for
    // `outcome` before it ends.
    boost::asio::co_spawn(
        context_,
        [&]() -> Task<> {
          auto ws = co_await net::SecureWebSocket::connect({.url = url_, .extra_ca_pem = ca_});
          auto challenge = relay::decode(co_await ws.read());
          if (!challenge || !std::holds_alternative<relay::Challenge>(*challenge)) {
            outcome = "no challenge";
            co_return;
          }
          co_await ws.write(attempt.answer(std::get<relay::Challenge>(*challenge).nonce));
          auto reply = relay::decode(co_await ws.read());
          // Anything but a Refused frame counts as accepted, including one that does not decode.
          std::string seen = reply && std::holds_alternative<relay::Refused>(*reply)
                                 ? "refused: " + std::get<relay::Refused>(*reply).reason
                                 : "accepted";
          try {
            // A read that throws shows that the link has closed; one that returns a message shows
            // it still open. The inner try keeps that expected failure from reaching the
            // completion handler, which would report "failed".
            co_await ws.read();
            seen += ", and the link stayed open";
          } catch (const std::exception&) {
            seen += ", then closed";
          }
          outcome = std::move(seen);
        },
        [&](const std::exception_ptr& failure) {
          if (failure) outcome = "failed";
        });
    ASSERT_TRUE(run_until([&] {
      // Asked about every 5 ms. A link that is lost pauses at least 200 ms before it tries again,
      // so a desktop pushed out by a forger would be caught here.
      if (!desktop->relay_registered()) ++losses;
      return outcome.has_value();
    }));
    // All attempts get the same words, so the reply does not tell which part of the answer was
    // wrong.
    EXPECT_EQ(*outcome, "refused: registration refused, then closed");
  }
  EXPECT_EQ(losses, 0);

  // The desktop's registration still carries a dial by its id.
  auto phone = open();
  ASSERT_TRUE(run_until([&] { return phone->relay_registered(); }));
  std::shared_ptr<Connection> accepted;
  desktop->on_accepted([&](std::shared_ptr<Connection> connection) { accepted = connection; });
  std::optional<Result<std::shared_ptr<Connection>, quic::CloseInfo>> dialled;
  // Taken as the dial ends: both sides are on loopback, so a direct path may follow soon after.
  std::optional<ConnectionPathKind> dialled_over;
  // The path is read before the result is moved away, and within the callback, before a direct
  // path can take over.
  phone->dial(desktop->id(), std::nullopt, [&](auto result) {
    if (result) dialled_over = (*result)->path_stats().path;
    dialled = std::move(result);
  });
  // The two ends finish separately, so the wait covers the desktop's acceptance as well as the
  // phone's dial.
  ASSERT_TRUE(run_until([&] { return dialled.has_value() && accepted != nullptr; }));
  ASSERT_TRUE(*dialled) << (*dialled).error().reason;
  EXPECT_EQ(dialled_over, ConnectionPathKind::Relay);
}

}  // namespace
}  // namespace pelmora::p2p
