/*
 * Runs a gateway against scripted servers with a clock set by hand, and checks when an upstream is
 * asked for its capabilities and what turns then make of the answer. A probe shows as a request
 * for the capabilities path, its effect as the encoding header of a turn or the concurrency limit
 * in the status. Time moves through `pass`, which also waits for the periodic jobs.
 */
#include <fmt/core.h>

#include "features/gateway/testing/gateway_fixture.h"

namespace pelmora::gateway {
namespace {

constexpr char kZstd[] = R"({"encodings":["zstd"],"maxConcurrency":8})";
const std::string kCompressible(2000, 'x');

class CapabilitiesTest : public GatewayFixture {
 protected:
  static auto probes_of(const net::ScriptedServer& server) {
    return std::ranges::count(server.requests(), "/api/gateway-caps", &net::RecordedRequest::path);
  }

  /// Whether a turn reaches `server` compressed.
  bool compresses_for(const net::ScriptedServer& server) {
    // The turn must be routed to `server`, since the latest request there is taken for it.
    post("/v1/responses", kCompressible);
    return server.requests().back().headers.contains("x-pelmora-encoding");
  }

  void pass(Duration time) {
    clock.advance(time);
    await_periodic_jobs();
  }

  void use_owned_relay() {
    must(gateway->set_upstream_override(
        {{.base_url = fmt::format("http://localhost:{}/v1/", relay.port()), .api_key = "key"}}));
  }
};

// The start asks at 0 s, and at 600 s the answer still holds, so the second probe comes at 630 s.
// It fails, and at 690 s, exactly a minute later, there is no third yet. That one comes at 720 s.
TEST_F(CapabilitiesTest, TheServiceIsAskedAgainAfterTenMinutesOrOneAfterAFailure) {
  start(kZstd);
  EXPECT_FALSE(service.request().headers.contains("authorization"));
  pass(600s);
  EXPECT_EQ(probes_of(service), 1);
  EXPECT_TRUE(compresses_for(service));

  pass(30s);  // It answers 404.
  EXPECT_FALSE(compresses_for(service));
  // A failed probe stops compression but leaves the known limit alone. The fractional limit
  // further down clears it.
  EXPECT_EQ(gateway->status().max_concurrency, 8U);
  pass(60s);
  EXPECT_EQ(probes_of(service), 2);

  service.reply(Reply::json(R"({"maxConcurrency":2.5})"));
  pass(30s);
  EXPECT_EQ(gateway->status().max_concurrency, std::nullopt);
}

TEST_F(CapabilitiesTest, WhatOneAddressCanDoIsNotAssumedOfTheNext) {
  start(kZstd);
  must(gateway->update_upstream(relay_config()));
  EXPECT_FALSE(compresses_for(relay));
  relay.reply(Reply::json(kZstd));
  pass(30s);
  EXPECT_TRUE(compresses_for(relay));
}

TEST_F(CapabilitiesTest, OnlyARelayOnTheServicesDomainIsAskedAndOnlyOnce) {
  start(kZstd);
  must(gateway->set_upstream_override(relay_config()));
  EXPECT_FALSE(compresses_for(relay));
  EXPECT_EQ(probes_of(relay), 0);

  use_owned_relay();
  auto probe = relay.reply_live();
  const auto first = post_raw("/v1/responses", kCompressible);
  const auto second = post_raw("/v1/responses", kCompressible);
  // Both turns must be under way before the held probe is answered, or the second could simply
  // find the result of the first.
  ASSERT_TRUE(eventually([&] { return gateway->status().requests_active == 2; }));
  probe.send(kZstd).finish();
  EXPECT_EQ(end_event(1)["encoding"], "zstd");
  EXPECT_EQ(end_event(2)["encoding"], "zstd");
  EXPECT_EQ(probes_of(relay), 1);
}

TEST_F(CapabilitiesTest, ARelayThatFailedIsLeftAloneForAMinute) {
  start();
  use_owned_relay();
  EXPECT_FALSE(compresses_for(relay));
  pass(60s);
  EXPECT_FALSE(compresses_for(relay));
  EXPECT_EQ(probes_of(relay), 1);

  pass(1s);
  // Set once the clock stands at 61 s: the turn itself asks again, and a probe made by `pass`
  // would have failed and kept it from doing so.
  relay.reply(Reply::json(kZstd));
  EXPECT_TRUE(compresses_for(relay));
}

}  // namespace
}  // namespace pelmora::gateway
