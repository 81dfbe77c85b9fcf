#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/net/http_server.h"
#include "features/gateway/pipeline.h"
#include "features/gateway/run_state.h"
#include "features/gateway/status.h"

namespace pelmora::gateway {

/// One run of the gateway: it serves from its construction to its destruction. Thread-safe.
class Server {
 public:
  Server(const GatewaySettings& settings, const Neighbours& neighbours, net::Listener listener,
         std::string local_token, std::optional<ProxyUpstreamConfig> default_upstream);
  /// Frees the port, lets requests under way finish within the drain limit, and cuts off the rest.
  ~Server();

  CodexProxyStatus status() const;
  RunState& state() { return state_; }

 private:
  Task<net::ServerResponse> dispatch(net::ServerRequest request);
  net::ServerResponse answer_health_check(std::string_view method) const;
  void keep_capabilities_fresh(std::stop_token stop);
  void remind_of_catalog_refresh(std::stop_token stop) const;

  const GatewaySettings& settings_;
  const Neighbours neighbours_;
  const std::uint16_t port_;
  const std::string generation_;
  RunState state_;
  net::HttpServer http_;
  /// One for each of the server's loops.
  std::deque<Pipeline> pipelines_;
  std::jthread capabilities_refresh_;
  std::jthread catalog_reminder_;
};

}  // namespace pelmora::gateway
