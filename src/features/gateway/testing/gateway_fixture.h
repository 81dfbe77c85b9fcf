#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/testing/manual_clock.h"
#include "core/ipc/testing/recorded_events.h"
#include "core/net/blocking_http_client.h"
#include "core/net/testing/raw_client.h"
#include "core/net/testing/scripted_server.h"
#include "features/gateway/gateway.h"
#include "features/gateway/request/refusal.h"
#include "features/notifications/testing/recorded_notifications.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::gateway {

/// A gateway between the test, which plays the tool, and two scripted upstreams.
///
///     start();
///     service.reply(Reply::json("{}"));
///     EXPECT_EQ(post("/v1/responses", R"({"model":"m"})").status, 200);
///     EXPECT_EQ(service_request().path, "/v1/responses");
///     EXPECT_EQ(end_event()["model"], "m");
class GatewayFixture : public testing::Test {
 protected:
  using Reply = net::Reply;

  GatewayFixture();

  /// Starts `gateway` with `settings` and with the service as its default upstream, and waits
  /// until it has fetched these capabilities.
  void start(std::string capabilities = "{}");
  /// Waits until the gateway's periodic jobs have done what was due.
  void await_periodic_jobs() const;

  ProxyUpstreamConfig service_config() const;
  /// With the id "relay-id" and the label "Relay".
  ProxyUpstreamConfig relay_config() const;

  /// A request to the gateway with the local token, unless `headers` has an "authorization".
  net::ClientRequest request(std::string method, std::string_view target, std::string body = "",
                             net::Headers headers = {}) const;
  net::FetchedResponse fetch(net::ClientRequest request);
  net::FetchedResponse post(std::string_view target, std::string body = "{}",
                            net::Headers headers = {});
  /// Sends a POST's head and `body` as they are, and leaves the connection to the test.
  net::RawClient post_raw(std::string_view target, std::string_view body = "{}",
                          std::optional<std::size_t> declared_size = {}) const;

  /// Waits for a request to the service, not counting the one for its capabilities at the start.
  net::RecordedRequest service_request(std::size_t index = 0) const;
  /// The gateway's events of one kind so far.
  std::vector<json::Value> events_of_kind(std::string_view kind) const;
  /// Waits for the end event with this index.
  json::Value end_event(std::size_t index = 0) const;

  TempDir folder;
  ManualClock clock;
  ipc::RecordedEvents events;
  notifications::RecordedNotifications desktop;
  notifications::NotificationLog notification_log{folder / "logs", clock};
  notifications::Notifier notifier{desktop, notification_log, events, clock};
  net::ScriptedServer service;
  net::ScriptedServer relay;
  Product product;
  routes::Routes routes{product, folder.path(), {}, clock, events};
  /// The service's domain is "localhost", so a relay at 127.0.0.1 is a stranger's.
  GatewaySettings settings;
  std::optional<Gateway> gateway;
  net::BlockingHttpClient tool;
};

}  // namespace pelmora::gateway
