#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/worker_pool.h"
#include "core/product/product.h"
#include "features/accounts/account_service.h"
#include "features/accounts/account_store.h"
#include "features/accounts/turns.h"

namespace pelmora::accounts {

inline constexpr std::string_view kRefreshBackingOff = "账号授权暂时无法刷新，请稍后重试。";

/// Fills an account from a token answer: tokens, expiry, identity and label. A set identity must
/// match the answer's. `now` is in Unix seconds.
Result<> apply_token_response(Account& account, const json::Value& answer,
                              const ProviderAddresses& provider, std::int64_t now);

/// The payload of a signed token, unchecked; null when it is none.
json::Value decode_jwt_claims(std::string_view token);

struct RefreshRequest {
  std::string owner;
  Binding binding;
  /// Exchanges even while the token is fresh, unless `stale` is given and the stored token differs.
  bool force = false;
  /// The access token that a peer refused.
  std::optional<std::string> stale = {};
};

/// Keeps access tokens usable. One account is refreshed by one exchange at a time, and each
/// exchange runs on a thread of its own to its end, so a caller that stops waiting cannot lose a
/// token that the provider has already rotated. Thread-safe.
class TokenRefresher {
 public:
  TokenRefresher(AccountService& service, const ProviderAddresses& provider, const Clock& clock)
      : service_(service), provider_(provider), clock_(clock) {}

  /// The account as stored afterwards. A stop request ends the wait, not the exchange.
  Result<Account> refresh(AccountStore& store, const RefreshRequest& request,
                          std::stop_token stop = {});

  Result<Account> ensure_fresh(AccountStore& store, std::string_view owner, const Binding& binding,
                               std::stop_token stop = {}) {
    return refresh(store, {.owner = std::string(owner), .binding = binding}, std::move(stop));
  }

  /// Unix seconds by the clock that decides freshness.
  std::int64_t now() const { return unix_seconds(clock_.now()); }

 private:
  Result<Account> exchange(AccountStore& store, const Account& copy);

  AccountService& service_;
  const ProviderAddresses& provider_;
  const Clock& clock_;
  Turns turns_;
  /// Last, so that exchanges under way finish before the rest goes.
  WorkerPool exchanges_{16};
};

}  // namespace pelmora::accounts
