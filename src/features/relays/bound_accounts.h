#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"
#include "features/relays/records.h"

namespace pelmora::relays {

/// Where a signed-in account answers like any relay.
struct BridgeAccess {
  /// Ends in "/v1".
  std::string base_url;
  std::string token;
};

/// What this feature needs of the signed-in accounts, which build on it. Thread-safe.
class BoundAccounts {
 public:
  virtual ~BoundAccounts() = default;

  /// Starts the local bridge if it is not running.
  virtual Result<BridgeAccess> ensure_provider_oauth_bridge(std::string_view owner,
                                                            const Binding& binding) = 0;

  /// Forgets an account that no service will use again; an unknown one is no failure. It is called
  /// within a `RelayFile::Transaction`, so it must not begin one.
  virtual Result<> remove_provider_oauth_account(std::string_view owner,
                                                 std::string_view account_id) = 0;
};

/// For a back end that holds no accounts, so that every binding has lapsed.
class NoAccounts final : public BoundAccounts {
 public:
  Result<BridgeAccess> ensure_provider_oauth_bridge(std::string_view, const Binding&) override {
    return fail("账号授权已失效，请在 Pelmora Switch 中重新登录该账号。");
  }
  Result<> remove_provider_oauth_account(std::string_view, std::string_view) override { return {}; }
};

}  // namespace pelmora::relays
