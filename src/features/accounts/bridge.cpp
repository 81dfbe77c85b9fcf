#include "features/accounts/bridge.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/crypto/uuid.h"
#include "core/json/json.h"
#include "core/net/http_client.h"
#include "core/net/listener.h"
#include "core/net/percent_encoding.h"
#include "features/accounts/image_edit_form.h"
#include "features/accounts/provider_errors.h"
#include "features/gateway/multipart/multipart_form.h"

namespace pelmora::accounts {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxRequestBody = 64 * 1024 * 1024;
constexpr std::string_view kFallbackVersion = "0.154.0";
constexpr std::string_view kTokenLapsed = "本机账号连接已失效，请重新选择供应商。";

net::ServerResponse refusal(int status, std::string_view message) {
  return provider_error_response(status, "provider_oauth_error", message);
}

/// The methods that a known path serves; none for another path.
std::optional<std::string_view> allowed_methods(std::string_view path) {
  if (path == "/v1/models") return "GET, HEAD";
  if (path == "/v1/responses") return "GET, HEAD, POST";
  for (const std::string_view known : {"/v1/responses/compact", "/v1/images/generations",
                                       "/v1/images/edits", "/v1/alpha/search"}) {
    if (path == known) return "POST";
  }
  return std::nullopt;
}

bool is_visible_ascii(std::string_view value) {
  return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

/// What the calling tool says its version is, by the query or the "version" header.
std::optional<std::string> stated_client_version(const net::ServerRequest& request) {
  if (request.query) {
    for (const auto& [name, value] : net::form_decode(*request.query)) {
      if (name == "client_version" && !value.empty() && value.size() <= 128) return value;
    }
  }
  if (const auto version = request.headers.get("version"); version && is_visible_ascii(*version)) {
    return std::string(*version);
  }
  return std::nullopt;
}

}  // namespace

struct ProviderBridge::Running {
  Running(ProviderBridge& bridge, net::Listener listener)
      : port(listener.port()),
        http({.name = "provider-bridge"}),
        client(http.loop(0), bridge.network_),
        executor(client, bridge.refresher_, bridge.token_work_, bridge.provider_) {
    http.start(std::move(listener), std::bind_front(&ProviderBridge::handle, &bridge));
  }
  ~Running() { http.stop(); }

  const std::uint16_t port;
  net::HttpServer http;
  net::HttpClient client;
  Executor executor;
};

ProviderBridge::ProviderBridge(TokenRefresher& refresher, const ProviderAddresses& provider,
                               net::NetworkAccess network, CliVersionProbe cli_version)
    : refresher_(refresher),
      provider_(provider),
      network_(std::move(network)),
      cli_version_(std::move(cli_version)) {}

Task<std::string> ProviderBridge::client_version(const net::ServerRequest& request,
                                                 ProviderRoute route) {
  if (auto stated = stated_client_version(request)) co_return std::move(*stated);
  if (route != ProviderRoute::Models) co_return std::string(kFallbackVersion);
  std::optional<std::string> probed;
  if (cli_version_) {
    // The probe has the function to itself, so that it may finish after the request is gone.
    probed = co_await net::offload(token_work_,
                                   [probe = cli_version_](std::stop_token) { return probe(); });
  }
  if (probed && !probed->empty()) co_return std::move(*probed);
  log_line(fmt::format("provider_oauth_models_version_fallback: version={}", kFallbackVersion));
  co_return std::string(kFallbackVersion);
}

ProviderBridge::~ProviderBridge() {
  running_.reset();
}

Result<relays::BridgeAccess> ProviderBridge::ensure(AccountStore& store, std::string_view owner,
                                                    const Binding& binding) {
  TRY(store.find(owner, binding));
  std::lock_guard slot(slot_mutex_);
  if (!running_) {
    auto listener = net::Listener::bind(net::kLoopback, net::kAnyPort);
    if (!listener) return fail("无法启动账号连接服务，请稍后重试。");
    store_ = &store;
    running_ = std::make_unique<Running>(*this, std::move(*listener));
  }
  std::lock_guard lock(tokens_mutex_);
  std::erase_if(tokens_, [&](const auto& entry) {
    return !store.find(entry.second.owner, entry.second.binding);
  });
  const auto found = std::ranges::find_if(tokens_, [&](const auto& entry) {
    return entry.second.owner == owner && entry.second.binding.account_id == binding.account_id;
  });
  std::string token;
  if (found != tokens_.end()) {
    token = found->first;
  } else {
    token = std::string(kBridgeTokenPrefix) + crypto::random_uuid_simple() +
            crypto::random_uuid_simple();
    tokens_.emplace(token, Grant{std::string(owner), binding});
  }
  return relays::BridgeAccess{fmt::format("http://127.0.0.1:{}/v1", running_->port), token};
}

Task<net::ServerResponse> ProviderBridge::handle(net::ServerRequest request) {
  const std::string_view method = request.method;
  const std::string& path = request.path;
  const auto allowed = allowed_methods(path);
  if (!allowed) co_return refusal(404, "该账号连接暂不支持此功能。");
  if (path == "/v1/responses" && (method == "GET" || method == "HEAD")) {
    co_return refusal(426, "当前连接使用 HTTP，请重新建立请求。");
  }
  const bool served = method == "POST"
                          ? path != "/v1/models"
                          : (method == "GET" || method == "HEAD") && path == "/v1/models";
  if (!served) {
    net::ServerResponse not_allowed{.status = 405};
    not_allowed.headers.add("allow", *allowed);
    co_return not_allowed;
  }

  if (request.headers.contains("origin")) co_return refusal(403, "账号连接仅供本机工具使用。");
  const auto authorization = request.headers.get("authorization");
  if (!authorization || !is_visible_ascii(*authorization) ||
      !authorization->starts_with("Bearer ")) {
    co_return refusal(401, kTokenLapsed);
  }
  std::optional<Grant> grant;
  {
    std::lock_guard lock(tokens_mutex_);
    if (const auto found = tokens_.find(authorization->substr(7)); found != tokens_.end()) {
      grant = found->second;
    }
  }
  if (!grant) co_return refusal(401, kTokenLapsed);
  const auto route = provider_oauth_match_route(path, method);
  if (!route) co_return refusal(404, "该账号连接暂不支持此功能。");
  co_return co_await serve(*grant, *route, std::move(request));
}

Task<net::ServerResponse> ProviderBridge::serve(const Grant& grant, ProviderRoute route,
                                                net::ServerRequest request) {
  auto outcome = co_await [&]() -> Task<Result<net::ServerResponse>> {
    auto body = co_await net::read_all(*request.body, kMaxRequestBody);
    if (!body) co_return fail("请求过大或未完整传输。");
    json::Value value;
    if (route == ProviderRoute::ImageEdits && gateway::is_multipart_request(request.headers)) {
      const auto form = CO_TRY(gateway::parse_image_edit_multipart(
          request.headers, std::make_shared<const std::string>(std::move(*body))));
      value = CO_TRY(image_edit_body(form));
    } else if (route != ProviderRoute::Models) {
      auto parsed = json::parse(*body);
      if (!parsed) co_return fail("模型请求格式不正确。");
      value = std::move(*parsed);
    }
    const bool stream = route != ProviderRoute::ResponsesCompact &&
                        route != ProviderRoute::Models && value["stream"].as_bool() == true;
    BridgeRequest forwarded{.headers = forwarded_session_headers(request.headers),
                            .client_version = co_await client_version(request, route),
                            .body = CO_TRY(normalize_backend_body(route, std::move(value))),
                            .stream = stream,
                            .route = route};
    if (route == ProviderRoute::Responses) {
      const std::string id =
          std::string(forwarded.headers.get("x-client-request-id").value_or(crypto::random_uuid()));
      if (!forwarded.headers.contains("session-id")) forwarded.headers.set("session-id", id);
      forwarded.headers.set("x-client-request-id", id);
    }
    co_return co_await running_->executor.execute({store_, grant.owner, grant.binding},
                                                  std::move(forwarded));
  }();
  if (outcome) co_return std::move(*outcome);
  const std::string& message = outcome.error().message;
  if (message == kReloginNeeded) co_return refusal(401, message);
  net::ServerResponse failed = refusal(502, message);
  failed.headers.add("x-pelmora-provider-outcome", "unknown");
  co_return failed;
}

}  // namespace pelmora::accounts
