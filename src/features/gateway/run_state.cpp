#include "features/gateway/run_state.h"

namespace pelmora::gateway {
namespace {

constexpr std::size_t kMaxPoolThreads = 16;

std::unique_ptr<RequestLog> start_log(const GatewaySettings& settings, const Clock& clock) {
  if (!settings.log_folder) return nullptr;
  const Calendar calendar(clock, settings.utc_offset);
  return RequestLog::start(*settings.log_folder, calendar,
                           {settings.data_folder, settings.log_folder, calendar});
}

}  // namespace

RunState::RunState(const GatewaySettings& settings, const Neighbours& neighbours, std::string token,
                   std::optional<ProxyUpstreamConfig> default_upstream)
    : local_token(std::move(token)),
      log(start_log(settings, neighbours.clock)),
      feed(neighbours.ui, log.get()),
      notices(neighbours.ui, neighbours.notifier, neighbours.clock),
      upstreams({.default_upstream = std::move(default_upstream)}),
      router(upstreams, neighbours.routes.store, neighbours.clock),
      capabilities(settings.network, settings.service_domain, neighbours.clock),
      pool(kMaxPoolThreads) {}

}  // namespace pelmora::gateway
