#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "core/base/worker_pool.h"
#include "core/net/http_client.h"
#include "core/net/http_server.h"
#include "features/gateway/request/refusal.h"

namespace pelmora::workbuddy {

inline constexpr std::string_view kChatPath = "/workbuddy/v1/chat/completions";

/// Where one request goes: the model's own name there, and how to call it.
struct GatewayTarget {
  net::Url url;
  std::string model;
  net::Headers headers;
  /// Called when the upstream answers 401, so that a credential is not used again.
  std::function<void()> on_unauthorized = {};
};

/// Refuses a request whose authorization header does not hold the signed-in account's token. It is
/// asked before the body is read. It may block: it runs on the server's workers.
using CheckToken = std::function<Result<void, gateway::Refusal>(std::string_view authorization)>;

/// Chooses a request's target from its authorization header and its model ("" when the body names
/// none), or refuses it; the token is checked first. It may block: it runs on the server's workers.
using ResolveTarget = std::function<Result<GatewayTarget, gateway::Refusal>(
    std::string_view authorization, std::string_view model)>;

/// The loopback server that WorkBuddy sends chat completions to, apart from the Codex gateway. It
/// serves from its construction to its destruction. Thread-safe.
class GatewayServer {
 public:
  GatewayServer(net::Listener listener, CheckToken check_token, ResolveTarget resolve,
                const net::NetworkAccess& network);
  ~GatewayServer();

  std::uint16_t port() const { return port_; }

 private:
  Task<net::ServerResponse> serve(net::ServerRequest request);

  const std::uint16_t port_;
  const CheckToken check_token_;
  const ResolveTarget resolve_;
  const net::NetworkAccess network_;
  WorkerPool workers_{4};
  net::HttpServer http_;
  /// One for each of the server's loops, on that loop.
  std::deque<net::HttpClient> clients_;
};

/// The body with its top-level "model" replaced, every other byte as it was.
std::string with_model(const std::string& body, std::string_view model);

}  // namespace pelmora::workbuddy
