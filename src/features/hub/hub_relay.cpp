#include "features/hub/hub_relay.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/json/json.h"
#include "core/store/files.h"
#include "features/routes/route_rules.h"

namespace pelmora::hub {
namespace {

constexpr std::string_view kUnreachable = "团队查询服务暂时无法访问，请稍后重试。";
constexpr std::string_view kNotifyUnreachable = "查询完成通知暂时无法订阅，请稍后主动查询结果。";
constexpr std::string_view kPostUncertain =
    "团队查询请求结果尚不确定，请先等待完成通知；如未收到通知，再重新发起。";
constexpr std::string_view kClientUnavailable = "团队查询服务初始化失败，请稍后重试。";
constexpr std::uint64_t kPrimaryProbeInterval = 60'000;
constexpr std::size_t kMaxAnswerSize = 4 << 20;
constexpr auto kRequestLimit = std::chrono::seconds(20);

std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string join_url(std::string_view base, std::string_view path) {
  return std::string(trim_end(base, "/")) + "/" + std::string(trim_start(path, "/"));
}

/// A proxy choice that cannot be followed (an unreadable preference, a proxy address that cannot
/// be used) stops a request before anything goes out: no endpoint failed, so none is tried next
/// and none is suspected of having taken a question.
bool proxy_unusable(const net::ClientError& error) {
  return error.kind == net::ClientError::Kind::ProxySettings;
}

}  // namespace

bool is_team_api_key(std::string_view key) {
  return key.starts_with(kApiKeyPrefix) && key.size() >= kMinApiKeySize;
}

HubRelay::HubRelay(HubEndpoints endpoints, platform::Environment environment,
                   net::NetworkAccess network, RouteOrigin route_origin,
                   std::shared_ptr<HubRelayState> state)
    : now_ms(wall_clock_ms),
      endpoints_(std::move(endpoints)),
      environment_(std::move(environment)),
      route_origin_(std::move(route_origin)),
      client_(std::make_shared<net::BlockingHttpClient>(std::move(network))),
      state_(state ? std::move(state) : std::make_shared<HubRelayState>()) {}

Result<> HubRelay::check_relay_url() const {
  const auto url = environment_.get(kRelayUrlVariable);
  if (!url || !is_valid_utf8(*url)) {
    return fail("团队查询服务尚未配置，请在 Pelmora 中重新选择团队。");
  }
  if (*url != endpoints_.primary_url()) {
    return fail("团队查询服务地址无效，请在 Pelmora 中重新启用团队空间。");
  }
  return {};
}

Result<std::string> HubRelay::api_key() const {
  auto key = environment_.get(kApiKeyVariable);
  if (!key || !is_valid_utf8(*key) || !is_team_api_key(*key)) {
    return fail("团队查询身份已失效，请在 Pelmora 中刷新连接后重试。");
  }
  return std::move(*key);
}

net::ClientResult<HubAnswer> HubRelay::send(HubMethod method, std::string_view base,
                                            std::string_view path, const std::string& key,
                                            const json::Value* body) {
  auto url = net::Url::parse(join_url(base, path));
  if (!url) return net::fail_request(net::ClientError::Kind::InvalidRequest, url.error().message);
  net::ClientRequest request{.url = std::move(*url), .limits = {.total = kRequestLimit}};
  request.headers.add("Authorization", "Bearer " + key);
  switch (method) {
    case HubMethod::Get: request.method = "GET"; break;
    case HubMethod::Put: request.method = "PUT"; break;
    case HubMethod::Post:
      request.method = "POST";
      request.headers.add("Content-Type", "application/json");
      request.body = json::to_text(body ? *body : json::Value());
      break;
  }
  auto answer = client_->fetch(std::move(request), kMaxAnswerSize);
  // A body past the limit still came from a server that answered: the request reached it, so it
  // is neither sent elsewhere nor counted against the endpoint. Its body is left unread, which
  // every caller takes for an answer it cannot read.
  if (!answer && answer.error().kind == net::ClientError::Kind::TooLarge) return HubAnswer{};
  if (!answer) return std::unexpected(std::move(answer.error()));
  return HubAnswer{answer->status, std::move(answer->body)};
}

Result<HubAnswer> HubRelay::request(HubMethod method, std::string_view path,
                                    const json::Value* body) {
  TRY(check_relay_url());
  std::optional<std::string> origin = route_origin_ ? route_origin_() : std::nullopt;
  const std::string key = TRY(api_key());

  if (origin) {
    auto answer = send(method, *origin + std::string(kHubPath), path, key, body);
    if (!answer) {
      return fail(std::string(proxy_unusable(answer.error()) ? kClientUnavailable : kUnreachable));
    }
    return std::move(*answer);
  }

  const std::string primary = endpoints_.primary_url();
  const std::string backup = endpoints_.backup_url();
  // Only a GET may bring the process back to the primary, once a minute at most.
  if (method == HubMethod::Get && state_->backup_in_use) {
    const std::uint64_t now = now_ms();
    const std::uint64_t last = state_->last_switch_ms;
    if (last == 0 || (now > last ? now - last : 0) >= kPrimaryProbeInterval) {
      state_->last_switch_ms = now;
      auto answer = send(method, primary, path, key, body);
      if (answer) {
        if (state_->backup_in_use.exchange(false)) {
          report(endpoints_.primary_origin, "hub_member_relay_primary_recovered");
        }
        return std::move(*answer);
      }
      if (proxy_unusable(answer.error())) return fail(std::string(kClientUnavailable));
    }
  }

  const std::string_view unreachable = method == HubMethod::Put ? kNotifyUnreachable : kUnreachable;
  const bool on_backup = state_->backup_in_use;
  auto answer = send(method, on_backup ? backup : primary, path, key, body);
  if (answer) return std::move(*answer);
  if (proxy_unusable(answer.error())) return fail(std::string(kClientUnavailable));
  if (on_backup) return fail(std::string(unreachable));

  std::string_view reason = method == HubMethod::Get ? "primary_get_failed" : "primary_put_failed";
  if (method == HubMethod::Post) {
    // Nothing reached the primary only when the connection itself failed; after that the primary
    // may have taken the question, and sending it again would ask it twice.
    if (!answer.error().is_connect() || answer.error().is_timeout()) {
      if (send(HubMethod::Get, backup, "hub/directory", key, nullptr)) {
        switch_to_backup("primary_post_ambiguous");
      }
      return fail(std::string(kPostUncertain));
    }
    reason = "primary_connect_failed";
  }
  auto resent = send(method, backup, path, key, body);
  if (!resent) {
    return fail(std::string(proxy_unusable(resent.error()) ? kClientUnavailable : unreachable));
  }
  switch_to_backup(reason);
  return std::move(*resent);
}

void HubRelay::switch_to_backup(std::string_view reason) {
  const bool was = state_->backup_in_use.exchange(true);
  state_->last_switch_ms = now_ms();
  if (!was) report(endpoints_.backup_origin, "hub_member_relay_backup:" + std::string(reason));
}

void HubRelay::report(std::string_view origin, std::string code) {
  auto url = net::Url::parse(std::string(trim_end(origin, "/")) + "/api/log/client");
  if (!url) return;
  json::Object body{{"code", std::move(code)},
                    {"kind", "network"},
                    {"message", "团队查询接入点已切换"},
                    {"path", "hub-mcp"},
                    {"platform", "windows"}};
  net::ClientRequest request{.method = "POST",
                             .url = std::move(*url),
                             .body = json::to_text(json::Value(std::move(body))),
                             .limits = {.total = kRequestLimit}};
  request.headers.add("content-type", "application/json");
  request.headers.add("x-pelmora-client", "desktop");
  // The report threads are few and short: each is bounded by the request limit.
  state_->reports.start(
      [client = client_, request = std::move(request)](std::stop_token stop) mutable {
        (void)client->fetch(std::move(request), 64 << 10, stop);
      });
}

std::optional<std::string> stored_route_origin(const platform::Environment& environment,
                                               const std::optional<Path>& usual_file) {
  const auto path =
      environment.get_path(kRouteStatePathVariable).or_else([&] { return usual_file; });
  if (!path) return std::nullopt;
  // Only a regular file: a pipe in its place would hold the team tool's answer for ever.
  auto text = read_regular_file(*path, 1 << 20);
  if (!text) return std::nullopt;
  auto state = json::parse<routes::RouteState>(*text);
  if (!state) return std::nullopt;
  // The file is judged by the rules of the build that wrote it; the form of an origin does not
  // depend on the development host.
  const bool development = environment.get(kRouteStateDevVariable) == "1";
  const auto rules =
      development ? routes::RouteRules::development({}) : routes::RouteRules::release();
  auto origin = rules.normalize_route_origin(state->origin);
  if (!origin) return std::nullopt;
  return std::move(*origin);
}

}  // namespace pelmora::hub
