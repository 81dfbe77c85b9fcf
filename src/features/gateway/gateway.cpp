/*
 * Runs at most one local server, and passes settings and queries on to it while it exists.
 * lifecycle_mutex_ makes start and stop follow one another, however long they take; server_mutex_
 * guards the pointer to the server and is taken second. start publishes a server once it is fully
 * built, and stop takes it out before destroying it, so queries need not wait for either.
 */
#include "features/gateway/gateway.h"

#include "core/crypto/uuid.h"
#include "core/net/upstream_url.h"
#include "core/net/url.h"
#include "features/codex/config/auth_file.h"
#include "features/gateway/server.h"

namespace pelmora::gateway {
namespace {

constexpr int kBindTries = 3;
constexpr Duration kBindPause = 300ms;

/// A Codex that is running knows the old port only, and a process that has just quit may still
/// hold it. So it is worth a short wait.
Result<net::Listener> bind_preferring(std::uint16_t port, const Clock& clock) {
  // Pauses between tries but not after the last: at most two pauses, 600 ms in all, before another
  // port is taken.
  for (int tries = 1; tries <= kBindTries; ++tries) {
    if (auto listener = net::Listener::bind(net::kLoopback, port)) return listener;
    if (tries < kBindTries) clock.sleep_for(kBindPause, {});
  }
  // The system picks a free port here, so callers must read the real one from the status. Only a
  // failure of this last bind is reported.
  return prefixed("绑定本地端口失败: ", net::Listener::bind(net::kLoopback, net::kAnyPort));
}

/// A Codex that is running has read the last run's token, and goes on sending it.
std::string choose_local_token(const std::optional<Path>& codex_home) {
  // No home, an unreadable file and a missing key all lead to a new token. So does a key without
  // the local prefix, which is never taken over as the token.
  const auto auth = codex_home ? to_optional(codex::AuthFile::read(*codex_home)) : std::nullopt;
  const auto key = auth ? auth->api_key() : std::nullopt;
  if (key && key->starts_with(codex::kLocalTokenPrefix)) return *key;
  return std::string(codex::kLocalTokenPrefix) + crypto::random_uuid_simple() +
         crypto::random_uuid_simple();
}

/// Every upstream call asks the proxy rule first, and while the user's proxy settings cannot be
/// served the rule refuses every target: a gateway started then could reach no upstream at all.
Result<> check_upstream_access(const net::NetworkAccess& network,
                               const std::optional<ProxyUpstreamConfig>& upstream,
                               std::string_view service_domain) {
  // Without a proxy rule there is nothing that could refuse the target.
  if (!network.proxy_for) return {};
  const auto target =
      net::Url::parse(upstream ? upstream->base_url : "https://" + std::string(service_domain));
  if (target && !network.proxy_for(*target)) return fail("初始化上游连接失败");
  return {};
}

}  // namespace

Gateway::Gateway(GatewaySettings settings, Neighbours neighbours)
    : settings_(std::move(settings)), neighbours_(neighbours) {}

Gateway::~Gateway() = default;

Result<CodexProxyStatus> Gateway::start(std::optional<StartCodexProxyOptions> options) {
  auto [port, upstream] = std::move(options).value_or(StartCodexProxyOptions{});
  const std::lock_guard lifecycle(lifecycle_mutex_);
  // Starting again is not a restart: the server keeps its port, a port given now is ignored, and a
  // given upstream replaces the default one. update_upstream takes server_mutex_ itself, so that
  // must not be held here.
  if (is_running()) {
    if (upstream) TRY(update_upstream(std::move(*upstream)));
    return status();
  }

  // Checked before binding, so that a refused address costs neither a port nor the pauses.
  if (upstream && !net::is_allowed_upstream_url(upstream->base_url)) {
    return fail("上游地址不合法，已拒绝启动");
  }
  net::Listener listener =
      TRY(bind_preferring(port.value_or(settings_.default_port), neighbours_.clock));
  TRY(check_upstream_access(settings_.network, upstream, settings_.service_domain));
  auto server =
      std::make_unique<Server>(settings_, neighbours_, std::move(listener),
                               choose_local_token(settings_.codex_home), std::move(upstream));
  // Taken only now, since binding, reading the token and building the server may be slow, and
  // status() should answer meanwhile.
  const std::lock_guard lock(server_mutex_);
  server_ = std::move(server);
  return server_->status();
}

void Gateway::stop() {
  const std::lock_guard lifecycle(lifecycle_mutex_);
  std::unique_lock lock(server_mutex_);
  // Locals are destroyed in reverse order, so the server goes after server_mutex_ is released but
  // while lifecycle_mutex_ is still held. A start that follows therefore waits until the old
  // server is gone. With no server running, this is a null pointer and nothing happens.
  const auto draining = std::move(server_);
  lock.unlock();
}

CodexProxyStatus Gateway::status() const {
  const std::lock_guard lock(server_mutex_);
  return server_ ? server_->status() : CodexProxyStatus{};
}

// T is deduced from the member alone, and the value converts to it. The lock is held throughout,
// so that stop cannot take the server away during the change.
template <class T>
Result<> Gateway::replace(T Upstreams::* part, std::type_identity_t<T> value) {
  const std::lock_guard lock(server_mutex_);
  if (!server_) return fail("本地代理未在运行");
  server_->state().upstreams.replace(part, std::move(value));
  return {};
}

Result<> Gateway::update_upstream(ProxyUpstreamConfig config) {
  if (!net::is_allowed_upstream_url(config.base_url)) return fail("上游地址不合法，已拒绝更新");
  return replace(&Upstreams::default_upstream, std::move(config));
}

Result<> Gateway::set_upstream_override(std::optional<ProxyUpstreamConfig> config) {
  // No config clears the override, and needs no check.
  if (config) TRY(check_override(*config));
  return replace(&Upstreams::upstream_override, std::move(config));
}

Result<> Gateway::set_catalog_routes(std::vector<CatalogRoute> routes) {
  // The whole list is checked first, so a refused one leaves the present routes in place.
  TRY(check_catalog_routes(routes));
  return replace(&Upstreams::catalog_routes, std::move(routes));
}

std::vector<CodexProxyEvent> Gateway::recent_events() const {
  const std::lock_guard lock(server_mutex_);
  // The history belongs to the server: after a stop it is empty, and a new server begins its own.
  return server_ ? server_->state().feed.recent() : std::vector<CodexProxyEvent>{};
}

std::optional<std::string> Gateway::latest_failure() const {
  const std::lock_guard lock(server_mutex_);
  return server_ ? server_->state().feed.latest_failure() : std::nullopt;
}

bool Gateway::has_refused_websocket() const {
  const std::lock_guard lock(server_mutex_);
  return server_ && server_->state().notices.has_refused_websocket();
}

void Gateway::forget_refused_websocket() {
  const std::lock_guard lock(server_mutex_);
  if (server_) server_->state().notices.forget_refused_websocket();
}

}  // namespace pelmora::gateway

namespace pelmora::gateway {

// Reads from the folders and not from the server, so it also works after a stop.
Result<std::vector<UsageRollupDay>> Gateway::read_usage_rollups() const {
  const Calendar calendar(neighbours_.clock, settings_.utc_offset);
  return UsageRollups(settings_.data_folder, settings_.log_folder, calendar).read();
}

}  // namespace pelmora::gateway
