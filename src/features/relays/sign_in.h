#pragma once

// The relay list's side of signing an account in: whether it may, and the service that results.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "features/relays/bound_accounts.h"
#include "features/relays/relay_file.h"

namespace pelmora::relays {

inline constexpr std::string_view kProviderUnsupported =
    "此账号登录方式已停止支持，当前仅支持 ChatGPT。";

/// The service that a sign-in is for.
struct SignInTarget {
  /// Has passed `validate_owner_id`.
  std::string owner;
  Provider provider = Provider::ChatGpt;
  /// As the user typed it.
  std::string name;
  /// The service whose account is renewed. None adds a service.
  std::optional<std::string> service_id = {};
};

/// An account whose tokens have arrived.
struct SignedInAccount {
  // What a new service shows as its addresses.
  std::string base_url;
  std::string website_url;
  /// Stores the account and gives its id. For a renewal it gets the service's binding: it then
  /// replaces that account, or refuses to. It runs within a `RelayFile::Transaction`.
  std::function<Result<std::string>(const std::optional<Binding>& renewed)> store;
};

/// Whether a sign-in for `target` could be completed now.
Result<> oauth_login_target_service(const RelayFile& file, const SignInTarget& target);

/// Checks the target again, stores the account and binds it, all under the file's lock, so that
/// nobody sees the account without its service. A new account that cannot be bound is removed from
/// `accounts` again.
Result<SavedCustomRelay> complete_provider_oauth_login(RelayFile& file, BoundAccounts& accounts,
                                                       const SignInTarget& target,
                                                       const SignedInAccount& account);

}  // namespace pelmora::relays
