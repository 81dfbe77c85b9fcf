#include "features/gateway/run_state.h"

namespace pelmora::gateway {
namespace {

constexpr std::size_t kMaxPoolThreads = 16;

}  // namespace

RunState::RunState(const GatewaySettings& settings, const Neighbours& neighbours, std::string token,
                   std::optional<ProxyUpstreamConfig> default_upstream)
    : local_token(std::move(token)),
      feed(neighbours.ui),
      notices(neighbours.ui, neighbours.notifier, neighbours.clock),
      upstreams({.default_upstream = std::move(default_upstream)}),
      router(upstreams, neighbours.routes.store, neighbours.clock),
      capabilities(settings.network, settings.service_domain, neighbours.clock),
      pool(kMaxPoolThreads) {}

}  // namespace pelmora::gateway
