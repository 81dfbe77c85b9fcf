#include "features/gateway/server.h"

#include "core/base/log.h"
#include "core/crypto/uuid.h"
#include "core/platform/memory.h"

namespace pelmora::gateway {
namespace {

constexpr std::size_t kWorkers = 2;
constexpr Duration kCapabilitiesCheckInterval = 30s;
constexpr Duration kCatalogRefreshInterval = 5min;

Task<net::ServerResponse> answer_at_once(net::ServerResponse response) {
  co_return response;
}

/// A thousand tools may send their bodies at once, and each is freed as soon as it has been sent,
/// while their answers stream on for minutes. In the heap, what those streams allocate meanwhile
/// splits the room that the bodies left, and the next thousand bodies take new memory. Mapped
/// apart, a body's memory goes back when it is freed. It holds for the whole process.
///
/// libcurl's room for sending a body (64 KiB) stays below that size and in the heap: every
/// transfer takes one of the same size and frees it once the body has gone, so the heap serves
/// the next from the same memory, where a mapping would be made, faulted in and unmapped anew for
/// every turn. The room of the bodies themselves is kept for the next ones (`net::BodyRooms`).
void map_large_bodies_apart() {
  // Bodies from this size on are mapped apart from the heap.
  constexpr std::size_t kLeastMappedBody = 68 * 1024;
  // What a loop frees at the end of its heap during a turn, it takes again for the next: the
  // default bound of 128 KiB gave that memory back to the system and faulted it in anew for every
  // turn with many tools at once.
  constexpr std::size_t kMostFreeHeapEnd = 1024 * 1024;
  static const bool set = (platform::map_large_allocations_apart(kLeastMappedBody),
                           platform::keep_free_heap_end(kMostFreeHeapEnd), true);
  (void)set;
}

}  // namespace

Server::Server(const GatewaySettings& settings, const Neighbours& neighbours,
               net::Listener listener, std::string local_token,
               std::optional<ProxyUpstreamConfig> default_upstream)
    : settings_(settings),
      neighbours_(neighbours),
      port_(listener.port()),
      generation_(crypto::random_uuid_simple()),
      state_(settings, neighbours, std::move(local_token), std::move(default_upstream)),
      http_({.name = "codex-http-proxy", .workers = kWorkers}),
      capabilities_refresh_(std::bind_front(&Server::keep_capabilities_fresh, this)),
      catalog_reminder_(std::bind_front(&Server::remind_of_catalog_refresh, this)) {
  map_large_bodies_apart();
  for (std::size_t worker = 0; worker < kWorkers; ++worker) {
    pipelines_.emplace_back(http_.loop(worker), settings, neighbours, state_);
  }
  http_.start(std::move(listener), std::bind_front(&Server::dispatch, this));
}

Server::~Server() {
  if (!http_.stop(settings_.drain_limit)) {
    log(kLogTag, "drain deadline reached; cancelling active connections");
  }
}

CodexProxyStatus Server::status() const {
  return {.running = true,
          .port = port_,
          .local_token = state_.local_token,
          .generation = generation_,
          .upstream_configured = state_.upstreams.snapshot()->default_upstream.has_value(),
          .requests_total = state_.feed.requests_total(),
          .requests_active = state_.feed.requests_active(),
          .max_concurrency = state_.capabilities.max_concurrency()};
}

// Hands a turn straight to its pipeline, so that the turn's coroutines take one frame fewer.
Task<net::ServerResponse> Server::dispatch(net::ServerRequest request) {
  if (request.path == "/healthz") return answer_at_once(answer_health_check(request.method));
  if (!is_api_path(request.path)) return answer_at_once(net::ServerResponse{.status = 404});
  return pipelines_[request.worker].handle(std::move(request));
}

net::ServerResponse Server::answer_health_check(std::string_view method) const {
  if (method != "GET" && method != "HEAD") {
    return {.status = 405, .headers = {{"allow", "GET,HEAD"}}};
  }
  const json::Object health{{"generation", generation_},
                            {"ok", true},
                            {"upstreamConfigured", status().upstream_configured}};
  return net::ServerResponse::whole(200, "application/json", json::to_text(health));
}

void Server::keep_capabilities_fresh(std::stop_token stop) {
  do {
    if (const auto service = state_.router.default_upstream()) {
      state_.capabilities.refresh_service(service->upstream.base_url, stop);
    }
  } while (neighbours_.clock.sleep_for(kCapabilitiesCheckInterval, stop));
}

void Server::remind_of_catalog_refresh(std::stop_token stop) const {
  while (neighbours_.clock.sleep_for(kCatalogRefreshInterval, stop)) {
    neighbours_.ui.emit("codex-catalog-refresh-due");
  }
}

}  // namespace pelmora::gateway
