#include "features/remote/presence.h"

#include "core/json/json.h"

namespace pelmora::remote {
namespace {

constexpr std::string_view kPresencePath = "/api/account/devices/presence";

std::string cause_of(const net::ClientError& error) {
  if (error.is_timeout()) return "timeout";
  if (error.is_connect()) return "connect";
  if (error.kind == net::ClientError::Kind::NoResponse ||
      error.kind == net::ClientError::Kind::Body) {
    return "request";
  }
  return "other";
}

}  // namespace

Presence::Presence(PresenceOptions options)
    : options_(std::move(options)), client_(options_.network) {}

Presence::~Presence() {
  shutdown();
}

Result<> Presence::start(std::string token, PresencePayload payload) {
  if (!options_.store.current_route_token()) return fail("线路尚未初始化");
  {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
    payload_ = std::move(payload);
    permit_ = true;
  }
  woken_.notify_all();
  return {};
}

Result<> Presence::update(PresencePayload payload, bool immediate) {
  {
    std::lock_guard lock(mutex_);
    payload_ = std::move(payload);
    permit_ = permit_ || immediate;
  }
  if (immediate) woken_.notify_all();
  return {};
}

void Presence::stop() {
  std::lock_guard lock(mutex_);
  token_.reset();
}

void Presence::start_task() {
  std::lock_guard lock(mutex_);
  if (task_.joinable()) return;
  task_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

std::optional<std::pair<std::string, std::string>> Presence::snapshot() const {
  std::lock_guard lock(mutex_);
  if (!token_) return std::nullopt;
  const auto route = options_.store.current_route_token();
  if (!route) return std::nullopt;
  return std::pair{*token_, route->origin};
}

void Presence::shutdown() {
  task_.request_stop();
  woken_.notify_all();
  if (task_.joinable()) task_.join();
}

std::uint64_t Presence::now_ms() const {
  const std::int64_t now = unix_millis(options_.clock.now());
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

void Presence::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mutex_);
      woken_.wait_for(lock, stop, options_.interval, [&] { return permit_; });
      permit_ = false;
    }
    if (!stop.stop_requested()) beat(stop);
  }
}

void Presence::beat(std::stop_token stop) {
  std::string token;
  PresencePayload payload;
  {
    std::lock_guard lock(mutex_);
    if (!token_) return;
    token = *token_;
    payload = payload_;
  }
  const std::string body = body_of(payload);
  std::uint64_t started_ms = now_ms();
  const auto route = options_.store.current_route_token();
  if (!route) return;

  auto answer = send(route->origin, token, body, stop);
  if (answer) return report(*answer, route->origin, false, started_ms);
  const std::string first_cause = answer.error();
  auto recovered = options_.selector.recover_network_route(*route, stop);
  if (!recovered || !*recovered) {
    options_.events.emit(kPresenceEvent, PresenceHeartbeatEvent{.kind = "failure",
                                                                .at_ms = now_ms(),
                                                                .sample_started_ms = started_ms,
                                                                .origin = route->origin,
                                                                .cause = first_cause});
    return;
  }
  // One retry on the origin that recovery found; there is no third attempt.
  const std::string backup = **recovered;
  started_ms = now_ms();
  answer = send(backup, token, body, stop);
  if (answer) return report(*answer, backup, true, started_ms);
  options_.events.emit(kPresenceEvent, PresenceHeartbeatEvent{.kind = "failure",
                                                              .at_ms = now_ms(),
                                                              .sample_started_ms = started_ms,
                                                              .origin = backup,
                                                              .used_backup = true,
                                                              .cause = answer.error()});
}

std::string Presence::body_of(const PresencePayload& payload) const {
  json::Object body{{"remoteControlEnabled", payload.remote_control_enabled}};
  if (payload.tessary_running) {
    if (auto addr = options_.node_address()) {
      body["p2p"] = json::Object{{"addr", json::to_value(*addr)},
                                 {"capabilities", payload.capabilities.value_or(json::Value())}};
    }
  }
  return json::to_text(json::Value(std::move(body)));
}

Result<Presence::Answer, std::string> Presence::send(const std::string& origin,
                                                     const std::string& token,
                                                     const std::string& body,
                                                     std::stop_token stop) {
  auto url = net::Url::parse(origin + std::string(kPresencePath));
  if (!url) return std::unexpected("other");
  net::ClientRequest request{.method = "POST", .url = std::move(*url), .body = body};
  request.headers.add("authorization", "Bearer " + token);
  request.headers.add(options_.client_identity);
  request.headers.add("content-type", "application/json");
  request.headers.add("user-agent", options_.user_agent);
  request.limits.total = std::chrono::seconds(10);
  auto response = client_.send(std::move(request), stop);
  if (!response) return std::unexpected(cause_of(response.error()));
  // The head is the answer. Only a refusal's body is read, for its code; one that cannot be read
  // has none.
  Answer answer{response->status, {}, p2p::whole_ms(response->latency)};
  if (answer.status == 401 || answer.status == 403) {
    answer.body = response->read_all(1 << 20).value_or("");
  }
  return answer;
}

void Presence::report(const Answer& answer, const std::string& origin, bool backup,
                      std::uint64_t started_ms) {
  PresenceHeartbeatEvent event{.kind = "success",
                               .at_ms = now_ms(),
                               .sample_started_ms = started_ms,
                               .origin = origin,
                               .used_backup = backup};
  if (answer.status == 401 || answer.status == 403) {
    event.kind = "unauthorized";
    auto parsed = json::parse(answer.body);
    const auto code = parsed ? (*parsed)["error"]["code"].as_string() : std::nullopt;
    event.code = std::string(code.value_or(""));
  } else if (answer.status >= 200 && answer.status <= 299) {
    event.latency_ms = answer.latency_ms;
  }
  options_.events.emit(kPresenceEvent, event);
}

}  // namespace pelmora::remote
