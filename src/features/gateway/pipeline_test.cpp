// Requests through the whole gateway, on the way out and back.

#include <algorithm>

#include <fmt/core.h>
#include <zstd.h>

#include "core/crypto/random.h"
#include "features/gateway/testing/gateway_fixture.h"
#include "features/routes/testing/route_setup.h"

namespace pelmora::gateway {
namespace {

using net::Headers;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

using PipelineTest = GatewayFixture;

const Headers kEventStream{{"content-type", "text/event-stream"}};

json::Value error_of(const net::FetchedResponse& answer) {
  return must(json::parse(answer.body))["error"];
}

/// The members that are neither null nor empty.
json::Value filled(json::Value event) {
  std::erase_if(*event.as_object(), [](const auto& member) {
    return member.second.is_null() || member.second == "" || member.first == "atMs";
  });
  return event;
}

TEST_F(PipelineTest, PassesATurnOnByteForByteWithTheServicesKey) {
  start();
  service.reply({.status = 201,
                 .headers = {{"set-cookie", "a"}, {"keep-alive", "x"}, {"set-cookie", "b"}},
                 .body = "answer"});
  const std::string body = "{ \"z\": 1.50, \"model\": \"m\" }\n";
  const auto answer = post("/v1/responses?a=1&b=%2f", body,
                           {{"X-Twice", "1"},
                            {"X-Api-Key", "token"},
                            {"Accept-Encoding", "gzip"},
                            {"X-Pelmora-Client", "forged"},
                            {"x-pelmora-other", "kept"},
                            {"X-Twice", "2"}});

  const auto sent = service_request();
  EXPECT_EQ(sent.path, "/v1/responses");
  EXPECT_EQ(sent.query, "a=1&b=%2f");
  EXPECT_EQ(sent.body, body);
  EXPECT_THAT(sent.headers.get_all("authorization"), ElementsAre("Bearer service-key"));
  EXPECT_THAT(sent.headers.get_all("x-twice"), ElementsAre("1", "2"));
  EXPECT_THAT(sent.headers.get_all("x-pelmora-client"), ElementsAre("desktop"));
  EXPECT_EQ(sent.headers.get("x-pelmora-client-version"), "1.2.3");
  EXPECT_EQ(sent.headers.get("x-pelmora-other"), "kept");
  EXPECT_FALSE(sent.headers.contains("x-api-key") || sent.headers.contains("accept-encoding"));

  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.body, "answer");
  EXPECT_EQ(answer.headers,
            (Headers{{"set-cookie", "a"}, {"set-cookie", "b"}, {"transfer-encoding", "chunked"}}));
}

TEST_F(PipelineTest, KeepsARelayApartFromWhatIsMeantForTheService) {
  start();
  must(gateway->set_upstream_override(relay_config()));
  relay.reply({.status = 307,
               .headers = {{"location", service.url("/elsewhere")},
                           {"x-pelmora-gate", "account_disabled"},
                           {"x-pelmora-timing", "gw=1;up=2"}}});
  const auto answer = post("/v1/responses", "{}",
                           {{"X-Pelmora-Other", "1"}, {"x-openai-actor-authorization", "actor"}});

  for (const auto& [name, value] : relay.request().headers) {
    EXPECT_THAT(name, testing::AnyOf("Host", "Content-Length", "authorization"));
  }
  EXPECT_EQ(relay.request().headers.get("authorization"), "Bearer relay-key");
  EXPECT_EQ(answer.status, 307);
  EXPECT_EQ(answer.headers.get("x-pelmora-gate"), "account_disabled");
  EXPECT_TRUE(events.payloads("codex-proxy-gate").empty());
  EXPECT_EQ(end_event()["gwMs"], nullptr);
  EXPECT_EQ(end_event()["upstreamId"], "relay-id");
  EXPECT_EQ(end_event()["upstreamLabel"], "Relay");
}

TEST_F(PipelineTest, ReportsEachStepOfARequest) {
  start();
  auto reply = service.reply_live();
  auto client = std::jthread([&] {
    post("/v1/responses", R"({"model":" m ","reasoning":{"effort":"high"}})",
         {{"x-codex-turn-metadata", R"({"thread_id":"abc","request_kind":"turn"})"}});
  });
  service_request();
  EXPECT_EQ(gateway->status().requests_active, 1U);
  clock.advance(70ms);
  reply
      .head(200, {{"x-request-id", "r1"},
                  {"x-upstream-request-id", "u1"},
                  {"x-pelmora-timing", "gw=12;up=34"}})
      .send("hello")
      .finish();
  client.join();

  json::Array seen;
  for (const auto& event : events.payloads("codex-proxy-event")) seen.push_back(filled(event));
  EXPECT_EQ(json::Value(seen), must(json::parse(R"([
    {"id":1,"kind":"start","phase":"preparing","method":"POST","path":"/v1/responses","bytesIn":45,
     "threadHash":"ba7816bf","requestKind":"turn","model":"m","reasoningEffort":"high"},
    {"id":1,"kind":"phase","phase":"waiting_response","bytesIn":45,"bytesSent":45,"readyMs":0,
     "durMs":0},
    {"id":1,"kind":"phase","phase":"receiving","bytesIn":45,"bytesSent":45,"readyMs":0,"durMs":70},
    {"id":1,"kind":"end","phase":"receiving","method":"POST","path":"/v1/responses","bytesIn":45,
     "threadHash":"ba7816bf","requestKind":"turn","model":"m","reasoningEffort":"high",
     "bytesSent":45,"status":200,"gwMs":12,"upMs":34,"readyMs":0,"ttfbMs":70,"durMs":70,
     "bytesOut":5,"tokensOut":0,"requestId":"r1","upstreamRequestId":"u1"}])")));
  EXPECT_EQ(end_event().as_object()->size(), 36U);
  EXPECT_EQ(gateway->status().requests_total, 1U);
  EXPECT_EQ(gateway->status().requests_active, 0U);
}

TEST_F(PipelineTest, AdmitsOnlyTheLocalToken) {
  start();
  const std::string token = *gateway->status().local_token;
  for (const std::string& wrong : {"bearer " + token, "Bearer" + token, "Bearer " + token + "0",
                                   "Bearer " + token + "\u00a0", std::string("Bearer"), token}) {
    const auto answer = fetch(request("GET", "/v1/responses", "", {{"authorization", wrong}}));
    EXPECT_EQ(answer.status, 401) << wrong;
    EXPECT_EQ(answer.body,
              R"({"error":{"message":"本地代理令牌校验失败，请在桌面端重新启用代理模式",)"
              R"("type":"invalid_local_token"}})");
  }
  EXPECT_EQ(error_of(post("/v1/chat/completions/"))["type"], "unsupported_client");
  EXPECT_TRUE(events.payloads("codex-proxy-event").empty());

  service.reply({});
  EXPECT_EQ(fetch(request("GET", "/v1/models", "", {{"authorization", "Bearer  " + token}})).status,
            200);
  EXPECT_EQ(service_request().method, "GET");
}

TEST_F(PipelineTest, NeverLetsAPathLeaveTheUpstreamsBase) {
  start();
  for (const auto* target :
       {"/v1/../api/x", "/v1/%2e%2E/api/x", "/v1/.%2e/api", "/v1/a/..", "/v1/..\\api",
        "/v1/..%2fapi", "/v1/./x", "/v1/", "/v2/x", "/v1beta/x"}) {
    EXPECT_THAT(post_raw(target).read_head(), StartsWith("HTTP/1.1 404")) << target;
  }
  EXPECT_EQ(service.requests().size(), 1U);

  service.reply({});
  EXPECT_EQ(post("/v1/models/gpt-5..6").status, 200);
}

TEST_F(PipelineTest, RefusesWebSocketAndSaysSoOnce) {
  start();
  const auto attempt = [&](Headers headers) {
    EXPECT_EQ(fetch(request("GET", "/v1/responses/", "", std::move(headers))).status, 426);
    return events.payloads("codex-proxy-gate").size();
  };
  EXPECT_EQ(attempt({}), 0U);
  EXPECT_FALSE(gateway->has_refused_websocket());
  EXPECT_EQ(attempt({{"upgrade", "WebSocket"}}), 1U);
  EXPECT_THAT(events.names(),
              ElementsAre("codex-proxy-event", "codex-proxy-event", "codex-proxy-gate"));
  EXPECT_EQ(attempt({{"upgrade", "websocket"}}), 1U);
  EXPECT_TRUE(gateway->has_refused_websocket());
  gateway->forget_refused_websocket();
  EXPECT_EQ(attempt({{"sec-websocket-key", "x"}}), 2U);

  EXPECT_EQ(json::to_text(events.payloads("codex-proxy-gate")[0]),
            R"({"code":"http_transport_required"})");
  EXPECT_TRUE(eventually([&] { return desktop.shown().size() == 2; }));
  EXPECT_EQ(filled(end_event()), must(json::parse(R"({"id":1,"kind":"end","method":"GET",
    "path":"/v1/responses/","bytesIn":0,"bytesOut":0,"status":426,"durMs":0,
    "error":"http_transport_required"})")));
  EXPECT_EQ(gateway->status().requests_total, 0U);
}

TEST_F(PipelineTest, TellsOfADowngradeEveryHalfHour) {
  start();
  service.reply_by([](const auto&) {
    return Reply{.headers = {{"x-pelmora-gate", "model_entitlement_downgraded"}}};
  });
  const auto notices_after = [&](Duration time) {
    clock.advance(time);
    post("/v1/responses");
    return events.payloads("codex-proxy-gate").size();
  };
  EXPECT_EQ(notices_after(0min), 1U);
  EXPECT_EQ(notices_after(29min), 1U);
  EXPECT_EQ(notices_after(1min), 2U);
}

TEST_F(PipelineTest, LimitsBodiesAndThoseForTheServiceMoreTightly) {
  settings.max_body_size = 20;
  settings.max_service_body_size = 10;
  start();
  const auto failure_of_size = [&](std::size_t size) {
    const auto answer = post("/v1/responses", std::string(size, 'x'));
    return fmt::format("{} {}", answer.status, answer.headers.get(kFailureHeader).value_or("-"));
  };
  service.reply({});
  relay.reply({});
  EXPECT_EQ(failure_of_size(10), "200 -");
  EXPECT_EQ(failure_of_size(11), "413 too_large");
  EXPECT_EQ(end_event(1)["error"], "payload_too_large: 11 bytes after asset rewrite (raw 11)");
  must(gateway->set_upstream_override(relay_config()));
  EXPECT_EQ(failure_of_size(20), "200 -");
  EXPECT_EQ(failure_of_size(21), "413 read_limit");
  EXPECT_EQ(gateway->status().requests_active, 0U);
}

TEST_F(PipelineTest, RewritesTheModelOfACatalogRouteEvenInALargeBody) {
  start();
  must(gateway->set_catalog_routes({{"team", relay_config()}}));
  relay.reply({});
  const std::string input(3'000'000, 'x');
  post("/v1/responses", R"({"stream": true, "input": ")" + input + R"(", "model": "team--a--b"})");

  EXPECT_TRUE(relay.request().body ==
              R"({"input":")" + input + R"(","model":"a--b","stream":true})");
  EXPECT_EQ(end_event()["model"], "a--b");
  EXPECT_EQ(end_event()["uploadMs"], 0);

  const auto refused = post("/v1/responses", R"({"model":"gone--a"})");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(error_of(refused)["type"], "tool_route_unavailable");
  EXPECT_EQ(end_event(1)["durMs"], nullptr);
}

TEST_F(PipelineTest, CompressesWhatIsWorthItForAServiceThatTakesZstd) {
  start(R"({"encodings":["gzip","zstd"]})");
  service.reply_by([](const auto&) { return Reply{}; });
  // Random bytes do not shrink. Without a backslash they cannot look like an escaped JSON text,
  // which the gateway would look through for compaction items, and refuse as no JSON.
  std::string incompressible = crypto::random_bytes(2000);
  std::ranges::replace(incompressible, '\\', '/');
  const std::string bodies[] = {std::string(1024, 'x'), std::string(1023, 'x'), incompressible};
  for (const auto& body : bodies) post("/v1/responses", body);

  const auto packed = service_request(0);
  std::string unpacked(1024, '\0');
  ZSTD_decompress(unpacked.data(), unpacked.size(), packed.body.data(), packed.body.size());
  EXPECT_EQ(unpacked, bodies[0]);
  EXPECT_EQ(packed.headers.get("x-pelmora-encoding"), "zstd");
  EXPECT_EQ(end_event()["encoding"], "zstd");
  EXPECT_EQ(end_event()["bytesSent"], packed.body.size());
  for (const std::size_t plain : {1, 2}) {
    EXPECT_EQ(service_request(plain).body, bodies[plain]);
    EXPECT_FALSE(service_request(plain).headers.contains("x-pelmora-encoding"));
  }
}

TEST_F(PipelineTest, NamesTheClassOfANetworkFailure) {
  start();
  const std::string not_tls = fmt::format("https://127.0.0.1:{}/v1", service.port());
  service.reply_live().cut();
  relay.stop();
  std::size_t index = 0;
  for (const auto& [base_url, failure] : {std::pair{service.url("/v1"), "net_unreachable"},
                                          {relay.url("/v1"), "net_refused"},
                                          {not_tls, "net_tls"},
                                          {"https://not a host/v1", "net_unreachable"}}) {
    must(gateway->set_upstream_override({{.base_url = base_url, .api_key = "key"}}));
    const auto answer = post("/v1/responses");
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.headers.get(kFailureHeader), failure) << base_url;
    EXPECT_EQ(error_of(answer)["type"], "upstream_unreachable");
    const json::Value end = end_event(index++);
    EXPECT_EQ(end["failure"], failure);
    EXPECT_THAT(*end["error"].as_string(), StartsWith("upstream_unreachable: "));
  }
}

TEST_F(PipelineTest, FollowsTheActiveRouteAndMovesOnWhenItKeepsFailing) {
  start();
  routes::install_routes(routes.store, {relay.url(), service.url()});
  relay.reply({});
  service.reply_by([](const auto&) { return Reply::json(R"({"ok":true})"); });
  post("/v1/responses");
  EXPECT_EQ(relay.request().headers.get("authorization"), "Bearer service-key");

  relay.stop();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(post("/v1/responses").status, 502);
  EXPECT_TRUE(
      eventually([&] { return routes.store.current_route_token()->origin == service.url(); }));
  EXPECT_EQ(post("/v1/responses").status, 200);
}

TEST_F(PipelineTest, HandsOnEachChunkAtOnceAndBreaksWhenTheUpstreamDoes) {
  start();
  auto reply = service.reply_live();
  auto client = post_raw("/v1/responses");
  reply.head(200, kEventStream).send("data: 1\n\n");
  client.read_head();
  EXPECT_EQ(client.read_until("\n\n\r\n"), "9\r\ndata: 1\n\n\r\n");

  reply.cut();
  EXPECT_EQ(client.read_to_end(), "");  // No last chunk, which would mean "complete".
  EXPECT_EQ(end_event()["failure"], "stream_interrupted");
  EXPECT_THAT(*end_event()["error"].as_string(), StartsWith("upstream_stream_interrupted: "));
  EXPECT_EQ(end_event()["bytesOut"], 9);
}

TEST_F(PipelineTest, RelaysAnAnswerAlikeWhetherItsEndComesWithItsLastBytesOrAlone) {
  start();
  const std::string answer =
      "data: {\"type\":\"response.completed\",\"response\":{\"usage\":{\"input_tokens\":3,"
      "\"output_tokens\":2}}}\n\n";
  const std::string chunks = fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", answer.size(), answer);
  for (const bool end_alone : {false, true}) {
    SCOPED_TRACE(end_alone);
    std::optional<net::LiveReply> live;
    if (end_alone) {
      live = service.reply_live();
    } else {
      service.reply({.headers = kEventStream, .body = answer});
    }
    auto client = post_raw("/v1/responses");
    if (live) live->head(200, kEventStream).send(answer);
    EXPECT_THAT(client.read_head(), StartsWith("HTTP/1.1 200 OK\r\n"));
    const std::size_t end_index = end_alone ? 1 : 0;
    if (live) {
      EXPECT_EQ(client.read(chunks.size() - 5), chunks.substr(0, chunks.size() - 5));
      live->finish();
    }
    EXPECT_EQ(client.read_until("0\r\n\r\n"), live ? "0\r\n\r\n" : chunks);
    EXPECT_EQ(end_event(end_index)["bytesOut"], answer.size());
    EXPECT_EQ(end_event(end_index)["inputTokens"], 3);
    EXPECT_EQ(end_event(end_index)["tokensOut"], 2);
  }
}

TEST_F(PipelineTest, EndsARequestOnceAtWhateverStageItsToolLeaves) {
  start();
  post_raw("/v1/responses", "{", 100).close();
  EXPECT_EQ(end_event(0)["status"], 400);
  EXPECT_EQ(end_event(0)["failure"], "client_aborted");

  auto unanswered = service.reply_live();
  auto waiting = post_raw("/v1/responses");
  service_request(0);
  waiting.close();
  EXPECT_TRUE(unanswered.wait_until_abandoned());
  EXPECT_EQ(end_event(1)["status"], 499);
  EXPECT_EQ(end_event(1)["failure"], "client_aborted");

  auto endless = service.reply_live();
  auto reading = post_raw("/v1/responses");
  endless.head(200, kEventStream).send("data: 1\n\n");
  reading.read_until("data: 1");
  reading.close();
  EXPECT_TRUE(endless.wait_until_abandoned());
  EXPECT_EQ(end_event(2)["status"], 200);
  EXPECT_EQ(end_event(2)["error"], nullptr);

  // Here the gateway is still asking a relay on the service's domain what it can do.
  auto unprobed = relay.reply_live();
  must(gateway->set_upstream_override(
      {{.base_url = fmt::format("http://localhost:{}/v1", relay.port()), .api_key = "key"}}));
  auto early = post_raw("/v1/responses");
  EXPECT_THAT(relay.request().path, HasSubstr("gateway-caps"));
  early.close();
  EXPECT_TRUE(unprobed.wait_until_abandoned());
  EXPECT_EQ(end_event(3)["status"], 499);

  EXPECT_EQ(gateway->status().requests_active, 0U);
  gateway->stop();
  EXPECT_EQ(events_of_kind("end").size(), 4U);
}

}  // namespace
}  // namespace pelmora::gateway
