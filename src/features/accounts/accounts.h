#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "core/base/clock.h"
#include "core/base/worker_pool.h"
#include "core/net/network_access.h"
#include "core/product/product.h"
#include "features/accounts/account_service.h"
#include "features/accounts/account_store.h"
#include "features/accounts/bridge.h"
#include "features/accounts/device_sign_in.h"
#include "features/accounts/quota.h"
#include "features/accounts/token_refresh.h"
#include "features/relays/bound_accounts.h"
#include "features/relays/relay_file.h"

namespace pelmora::accounts {

struct AccountStatus {
  std::string label;
  /// The provider refused the sign-in: the user must sign in again.
  bool needs_login = false;
  std::int64_t expires_at = 0;

  static constexpr auto json = record("AccountStatus", field("label", &AccountStatus::label),
                                      field("needsLogin", &AccountStatus::needs_login),
                                      field("expiresAt", &AccountStatus::expires_at));
};

struct AccountsSetup {
  Path data_folder;
  const SecretSealer& sealer;
  net::NetworkAccess network;
  const ProviderAddresses& provider;
  relays::RelayFile& relay_file;
  const Clock& clock;
  /// Dates the model lists of tools that do not say their version.
  ProviderBridge::CliVersionProbe cli_version = {};
};

/// The users' signed-in ChatGPT accounts, which serve their relay services in place of a key. The
/// store is loaded at first need, and tried again after a failure, so that a repaired file is
/// taken up. Thread-safe.
class Accounts final : public relays::BoundAccounts {
 public:
  explicit Accounts(AccountsSetup setup);
  ~Accounts() override;

  /// Loads the store, then starts the maintenance: every 30 seconds, first at once, it removes the
  /// accounts that no service uses and refreshes those that run out within a minute.
  void start();
  void stop();

  /// The store, loaded at first need. Its failure is the user's message.
  Result<AccountStore*> store();

  Result<StartedSignIn> start_sign_in(std::string_view owner_user_id, Provider provider,
                                      std::string_view name, std::optional<std::string> service_id);
  Result<SignInProgress> poll_sign_in(std::string_view owner_user_id, std::string_view login_id);
  Result<> cancel_sign_in(std::string_view owner_user_id, std::string_view login_id);

  /// The account of a service. `refresh_token` renews its access token first.
  Result<AccountStatus> status(std::string_view owner_user_id, std::string_view service_id,
                               bool refresh_token);

  Result<QuotaSnapshot> quota(std::string_view owner_user_id, std::string_view service_id,
                              bool force);
  Result<QuotaResetResult> reset_quota(std::string_view owner_user_id, std::string_view service_id,
                                       std::string_view request_id, std::string_view confirmation);

  /// One pass of the maintenance.
  void maintain();

  TokenRefresher& refresher() { return refresher_; }

  Result<relays::BridgeAccess> ensure_provider_oauth_bridge(std::string_view owner,
                                                            const Binding& binding) override;
  Result<> remove_provider_oauth_account(std::string_view owner,
                                         std::string_view account_id) override;

 private:
  void say_unavailable();
  /// The owner's bound service: its binding.
  Result<std::pair<std::string, Binding>> bound_service(std::string_view owner_user_id,
                                                        std::string_view service_id);

  const AccountsSetup setup_;
  AccountService service_;
  std::mutex store_mutex_;
  std::unique_ptr<AccountStore> store_;
  /// Whether the start or the maintenance has said that the store cannot be loaded; it is said
  /// once a run.
  bool said_unavailable_ = false;
  TokenRefresher refresher_;
  DeviceSignIn sign_in_;
  Quota quota_;
  ProviderBridge bridge_;
  WorkerPool background_{4};
  std::jthread maintenance_;
};

}  // namespace pelmora::accounts
