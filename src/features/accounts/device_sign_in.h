#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/product/product.h"
#include "features/accounts/account_service.h"
#include "features/accounts/account_store.h"
#include "features/accounts/turns.h"
#include "features/relays/sign_in.h"

namespace pelmora::accounts {

struct StartedSignIn {
  std::string login_id;
  /// What the user types on the provider's page.
  std::string user_code;
  std::string verification_uri;
  std::int64_t expires_at = 0;
  /// Seconds to wait before the next poll.
  std::uint64_t interval = 0;

  static constexpr auto json = record("StartedSignIn", field("loginId", &StartedSignIn::login_id),
                                      field("userCode", &StartedSignIn::user_code),
                                      field("verificationUri", &StartedSignIn::verification_uri),
                                      field("expiresAt", &StartedSignIn::expires_at),
                                      field("interval", &StartedSignIn::interval));
};

struct SignInProgress {
  /// "pending" or "complete".
  std::string status;
  /// 0 once complete.
  std::uint64_t interval = 0;
  /// The service that the account now serves, once complete.
  std::optional<relays::SavedCustomRelay> saved;

  static constexpr auto json =
      record("SignInProgress", field("status", &SignInProgress::status),
             field("interval", &SignInProgress::interval), field("saved", &SignInProgress::saved));
};

/// Signs accounts in by device code: the user confirms a short code on the provider's page while
/// the UI polls. Sign-ins live in memory only, at most 32 at once. Thread-safe, and no lock is held
/// across the network: polls of one sign-in take turns instead, and a cancel never waits.
class DeviceSignIn {
 public:
  DeviceSignIn(AccountService& service, const ProviderAddresses& provider,
               relays::RelayFile& relays, const Clock& clock)
      : service_(service), provider_(provider), relays_(relays), clock_(clock) {}

  Result<StartedSignIn> start(std::string_view owner_user_id, Provider provider,
                              std::string_view name, std::optional<std::string> service_id);

  /// Completes the sign-in once the provider has issued its tokens: the account is stored and
  /// bound to its service as one step.
  Result<SignInProgress> poll(AccountStore& store, relays::BoundAccounts& accounts,
                              std::string_view owner_user_id, std::string_view login_id);

  Result<> cancel(std::string_view owner_user_id, std::string_view login_id);

  /// Forgets sign-ins whose time ran out before this second: within the second itself a poll is
  /// still told that its sign-in expired.
  void forget_expired();

 private:
  struct PendingLogin {
    std::string owner;
    std::string login_id;
    std::string device_auth_id;
    std::string user_code;
    relays::SignInTarget target;
    std::int64_t expires_at = 0;
    // Guarded by the poll's turn.
    std::uint64_t interval = 0;
    std::int64_t next_poll_at = 0;
    std::optional<Account> result;
    /// Set by a cancel.
    std::atomic<bool> cancelled = false;
  };
  using Key = std::pair<std::string, std::string>;

  std::int64_t now() const { return unix_seconds(clock_.now()); }
  Result<> fetch_tokens(PendingLogin& login, const json::Value& authorization);
  Result<relays::SavedCustomRelay> complete(AccountStore& store, relays::BoundAccounts& accounts,
                                            PendingLogin& login);
  bool is_cancelled(const PendingLogin& login);

  AccountService& service_;
  const ProviderAddresses& provider_;
  relays::RelayFile& relays_;
  const Clock& clock_;
  Turns polls_;

  std::mutex logins_mutex_;
  std::map<Key, std::shared_ptr<PendingLogin>> logins_;
  /// Comes before the relay file's lock and the store's. Login id -> its end.
  std::mutex cancelled_mutex_;
  std::map<std::string, std::int64_t, std::less<>> cancelled_;
};

}  // namespace pelmora::accounts
