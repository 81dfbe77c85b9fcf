#pragma once

#include <string>

#include "core/base/worker_pool.h"
#include "core/net/http_client.h"
#include "core/net/http_server.h"
#include "core/product/product.h"
#include "features/accounts/account_store.h"
#include "features/accounts/backend_request.h"
#include "features/accounts/token_refresh.h"

namespace pelmora::accounts {

/// A local tool's request, checked and normalised by the bridge.
struct BridgeRequest {
  net::Headers headers;
  /// Sent upstream for `Models` only.
  std::string client_version;
  json::Value body;
  /// Whether the tool asked for an event stream.
  bool stream = false;
  ProviderRoute route = ProviderRoute::Responses;
};

struct AccountTarget {
  AccountStore* store;
  std::string owner;
  Binding binding;
};

/// Carries one request to the ChatGPT backend with a signed-in account: a fresh token first, one
/// forced refresh and one repeat after a 401, and the answer as the tool asked for it. Runs on the
/// loop of `client`; token work goes to `pool`, and an exchange that began finishes even when the
/// tool leaves.
class Executor {
 public:
  Executor(net::HttpClient& client, TokenRefresher& refresher, WorkerPool& pool,
           const ProviderAddresses& provider)
      : client_(client), refresher_(refresher), pool_(pool), provider_(provider) {}

  /// A reply, or the message of a failure around the exchange.
  Task<Result<net::ServerResponse>> execute(AccountTarget target, BridgeRequest request);

 private:
  Task<Result<net::ClientResponse>> send(const Account& account, const BridgeRequest& request);
  Task<Result<net::ServerResponse>> answer(net::ClientResponse response,
                                           const BridgeRequest& request);
  Task<Result<net::ServerResponse>> answer_stream(net::ClientResponse response, std::string prefix,
                                                  const BridgeRequest& request,
                                                  net::Headers passed);

  net::HttpClient& client_;
  TokenRefresher& refresher_;
  WorkerPool& pool_;
  const ProviderAddresses& provider_;
};

}  // namespace pelmora::accounts
