#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/worker_pool.h"
#include "core/net/http_server.h"
#include "core/net/network_access.h"
#include "features/accounts/account_store.h"
#include "features/accounts/executor.h"
#include "features/relays/bound_accounts.h"

namespace pelmora::accounts {

inline constexpr std::string_view kBridgeTokenPrefix = "pelmoraoauth-";

/// The local bridge: an HTTP server on 127.0.0.1 that answers like a relay service, and serves
/// each request with the signed-in account behind its token. Local tools, the relay probes and the
/// gateway reach accounts through it. It starts at first need and serves until it is destroyed.
/// Tokens live in memory only, one for each owner and account. Thread-safe.
class ProviderBridge {
 public:
  /// The version of the Codex CLI of this machine, or nothing. Blocking; may run after the bridge
  /// is gone, so it holds what it uses.
  using CliVersionProbe = std::function<std::optional<std::string>()>;

  ProviderBridge(TokenRefresher& refresher, const ProviderAddresses& provider,
                 net::NetworkAccess network, CliVersionProbe cli_version);
  ~ProviderBridge();

  /// The address and token for the owner's account, which must exist. Tokens of accounts that are
  /// gone are forgotten here.
  Result<relays::BridgeAccess> ensure(AccountStore& store, std::string_view owner,
                                      const Binding& binding);

 private:
  struct Grant {
    std::string owner;
    Binding binding;
  };
  struct Running;

  Task<net::ServerResponse> handle(net::ServerRequest request);
  Task<net::ServerResponse> serve(const Grant& grant, ProviderRoute route,
                                  net::ServerRequest request);
  /// For a model list the tool does not date, the installed CLI's version or a fallback.
  Task<std::string> client_version(const net::ServerRequest& request, ProviderRoute route);

  TokenRefresher& refresher_;
  const ProviderAddresses& provider_;
  const net::NetworkAccess network_;
  const CliVersionProbe cli_version_;
  WorkerPool token_work_{8};

  /// Held while the server starts and while tokens are handed out; never across the network.
  std::mutex slot_mutex_;
  AccountStore* store_ = nullptr;
  std::mutex tokens_mutex_;
  std::map<std::string, Grant, std::less<>> tokens_;
  /// Last, so that it stops before what its requests use.
  std::unique_ptr<Running> running_;
};

}  // namespace pelmora::accounts
