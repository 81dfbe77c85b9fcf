/*
 * Pins down the values and the exact JSON text of the reachability records, so a renamed key, a
 * changed order or a null that turns into a missing field fails here. The path tests go through
 * quic::PathSet, whose summary supplies the path kind and statistics, and quic::address_text must
 * give the same text form as socket_address_text.
 */
#include "features/p2p/reachability.h"

#include <gtest/gtest.h>

#include "core/json/json.h"
#include "features/p2p/quic/paths.h"

namespace pelmora::p2p {
namespace {

using namespace std::chrono_literals;

TEST(EndpointAddress, KeepsTheFirstEntriesOfEachKindThenSorts) {
  const EndpointId id = NodeSecretKey::generate().public_id();
  // With nothing to list, the relays and direct keys are left out altogether instead of written as
  // empty arrays.
  EXPECT_EQ(json::to_text(peer_endpoint_addr(id, {})), "{\"id\":\"" + id.text() + "\"}");

  std::vector<TransportAddress> set;
  // Added in falling order so that the limit and the sort pull apart: r5 to r2 are the first four,
  // and r1 is dropped although it would sort first.
  for (int i = 5; i >= 1; --i) {
    set.push_back({TransportAddress::Kind::Relay, "https://r" + std::to_string(i) + ".example/"});
  }
  for (int i = 0; i < 40; ++i) {
    set.push_back(
        {TransportAddress::Kind::Ip, socket_address_text(i % 2 ? "9.0.0.1" : "10.0.0.1",
                                                         static_cast<std::uint16_t>(1000 + i))});
  }
  set.push_back({TransportAddress::Kind::Other, "x"});
  const PeerEndpointAddr addr = peer_endpoint_addr(id, set);
  EXPECT_EQ(addr.relays, (std::vector<std::string>{"https://r2.example/", "https://r3.example/",
                                                   "https://r4.example/", "https://r5.example/"}));
  ASSERT_EQ(addr.direct.size(), 32u);
  EXPECT_EQ(addr.direct.front(), "10.0.0.1:1000");
  EXPECT_EQ(addr.direct.back(), "9.0.0.1:1031");
  EXPECT_EQ(socket_address_text("fe80::1", 5, 2), "[fe80::1%2]:5");
  EXPECT_EQ(socket_address_text("::1", 5), "[::1]:5");

  using boost::asio::ip::make_address_v6, boost::asio::ip::udp;
  auto scoped = make_address_v6("fe80::1");
  scoped.scope_id(1);
  EXPECT_EQ(quic::address_text(udp::endpoint(scoped, 5)), "[fe80::1%1]:5");
  EXPECT_EQ(quic::address_text(udp::endpoint(make_address_v6("2001:db8::7"), 6)),
            "[2001:db8::7]:6");
  EXPECT_EQ(quic::address_text(udp::endpoint(boost::asio::ip::make_address_v4("1.2.3.4"), 7)),
            "1.2.3.4:7");
}

TEST(NetworkProfiles, FollowTheLatestReport) {
  EXPECT_EQ(json::to_text(network_profile(std::nullopt)),
            R"({"udp_v4":false,"udp_v6":false,"mapping_varies":null,"has_global_v6":false,)"
            R"("preferred_relay":null,"relay_latency_ms":null})");
  // Each row holds the IPv4 result, the IPv6 result and the expected merge.
  const std::tuple<std::optional<bool>, std::optional<bool>, std::optional<bool>> mappings[] = {
      {std::nullopt, false, false},
      {true, false, true},
      {std::nullopt, std::nullopt, std::nullopt},
      {false, true, true}};
  for (const auto& [v4, v6, expected] : mappings) {
    NetReport report{.mapping_varies_v4 = v4, .mapping_varies_v6 = v6};
    EXPECT_EQ(network_profile(report).mapping_varies, expected);
  }
  NetReport report{.udp_v4 = true, .preferred_relay = "https://relay.example/"};
  // The other relay's 1 ms must not count; the answer is the lower of 35 and 20 for the preferred
  // one.
  report.latency_v4 = {{"https://relay.example/", 35ms}, {"https://other.example/", 1ms}};
  report.latency_https = {{"https://relay.example/", 20ms}};
  EXPECT_EQ(network_profile(report).relay_latency_ms, 20u);
  // This is 999.999 ms, which rounding would turn into 1000.
  report.latency_v4 = {{"https://relay.example/", 999'999us}};
  report.latency_https.clear();
  EXPECT_EQ(network_profile(report).relay_latency_ms, 999u);
  // A preferred relay without a measurement gives null, not another relay's figure.
  report.latency_v4 = {{"https://other.example/", 1ms}};
  EXPECT_EQ(network_profile(report).relay_latency_ms, std::nullopt);
}

TEST(PathSummary, NamesDirectWheneverADirectPathIsListed) {
  quic::PathSet paths;
  EXPECT_EQ(
      json::to_text(paths.summary(std::nullopt)),
      R"({"path":"unknown","rttMs":null,"txBytes":0,"rxBytes":0,"lostPackets":0,"pathsOpen":0})");
  const quic::PathId relay = paths.add(quic::PathKind::Relay, {}, true);
  EXPECT_EQ(paths.summary(40ms).path, ConnectionPathKind::Relay);
  const quic::PathId direct =
      paths.add(quic::PathKind::Direct, {boost::asio::ip::address_v4::loopback(), 9}, false);
  paths.find(relay)->rtt = 55ms;
  // A candidate that no probe answered is not counted.
  EXPECT_EQ(paths.summary(3ms).path, ConnectionPathKind::Relay);
  EXPECT_EQ(paths.summary(3ms).paths_open, 1u);
  // The direct path is selected once it is confirmed and has been heard from just now, although
  // the relay path was added first.
  paths.find(direct)->confirmed = true;
  paths.find(direct)->last_heard = quic::PathClock::now();
  EXPECT_EQ(paths.selected(), direct);
  paths.find(direct)->rtt = 2ms;
  // The 2 is the direct path's own rtt, neither the 3 ms passed in nor the relay's 55 ms.
  EXPECT_EQ(paths.summary(3ms).rtt_ms, 2u);
  EXPECT_EQ(paths.summary(3ms).path, ConnectionPathKind::Direct);
  EXPECT_EQ(paths.summary(3ms).paths_open, 2u);

  // Here unset optionals are written as null, unlike the empty lists of PeerEndpointAddr, and the
  // nested profile appears in full even when nothing was probed.
  ConnectReport report{.ok = true, .path = ConnectionPathKind::Direct, .connect_ms = 12};
  EXPECT_EQ(json::to_text(report),
            R"({"ok":true,"path":"direct","connect_ms":12,"upgraded_to_direct_ms":null,)"
            R"("failure":null,"profile":{"udp_v4":false,"udp_v6":false,"mapping_varies":null,)"
            R"("has_global_v6":false,"preferred_relay":null,"relay_latency_ms":null}})");
}

}  // namespace
}  // namespace pelmora::p2p
