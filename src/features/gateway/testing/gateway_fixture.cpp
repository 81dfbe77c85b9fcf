#include "features/gateway/testing/gateway_fixture.h"

#include <fmt/core.h>

#include "core/net/listener.h"

namespace pelmora::gateway {
namespace {

constexpr std::size_t kPeriodicJobs = 2;
constexpr std::size_t kMaxAnswerSize = 64 * 1024 * 1024;

}  // namespace

GatewayFixture::GatewayFixture()
    : product{.version = "1.2.3", .development = true},
      settings{.client_identity = client_identity_headers(product),
               .service_domain = "localhost",
               .codex_home = folder / "codex"} {}

void GatewayFixture::start(std::string capabilities) {
  service.reply(Reply::json(std::move(capabilities)));
  gateway.emplace(settings, Neighbours{routes, notifier, events, clock});
  must(gateway->start({{.preferred_port = net::kAnyPort, .upstream = service_config()}}));
  await_periodic_jobs();
}

void GatewayFixture::await_periodic_jobs() const {
  clock.wait_for_sleepers(kPeriodicJobs);
}

ProxyUpstreamConfig GatewayFixture::service_config() const {
  return {.base_url = service.url("/v1"), .api_key = "service-key"};
}

ProxyUpstreamConfig GatewayFixture::relay_config() const {
  return {.base_url = relay.url("/v1"),
          .api_key = "relay-key",
          .relay_id = "relay-id",
          .label = "Relay"};
}

net::ClientRequest GatewayFixture::request(std::string method, std::string_view target,
                                           std::string body, net::Headers headers) const {
  const CodexProxyStatus status = gateway->status();
  if (!headers.contains("authorization")) {
    headers.add("authorization", "Bearer " + status.local_token.value());
  }
  return {.method = std::move(method),
          .url = must(net::Url::parse(fmt::format("http://127.0.0.1:{}{}", *status.port, target))),
          .headers = std::move(headers),
          .body = std::move(body),
          .limits = {.total = 120s}};
}

net::FetchedResponse GatewayFixture::fetch(net::ClientRequest request) {
  return must(tool.fetch(std::move(request), kMaxAnswerSize));
}

net::FetchedResponse GatewayFixture::post(std::string_view target, std::string body,
                                          net::Headers headers) {
  return fetch(request("POST", target, std::move(body), std::move(headers)));
}

net::RawClient GatewayFixture::post_raw(std::string_view target, std::string_view body,
                                        std::optional<std::size_t> declared_size) const {
  const CodexProxyStatus status = gateway->status();
  net::RawClient client(status.port.value());
  client.send(
      fmt::format("POST {} HTTP/1.1\r\nhost: 127.0.0.1\r\nauthorization: Bearer "
                  "{}\r\ncontent-length: {}\r\n\r\n{}",
                  target, *status.local_token, declared_size.value_or(body.size()), body));
  return client;
}

net::RecordedRequest GatewayFixture::service_request(std::size_t index) const {
  return service.request(index + 1);
}

std::vector<json::Value> GatewayFixture::events_of_kind(std::string_view kind) const {
  auto found = events.payloads("codex-proxy-event");
  std::erase_if(found, [&](const json::Value& event) { return event["kind"] != kind; });
  return found;
}

json::Value GatewayFixture::end_event(std::size_t index) const {
  EXPECT_TRUE(eventually([&] { return events_of_kind("end").size() > index; }));
  return events_of_kind("end").at(index);
}

}  // namespace pelmora::gateway
