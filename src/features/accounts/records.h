#pragma once

// What "provider-oauth.json" holds.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "features/relays/records.h"

namespace pelmora::accounts {

using relays::Binding;
using relays::Provider;

/// A signed-in provider account. The pair (`owner`, `id`) names it.
struct Account {
  /// A random UUID, named by the binding of the relay service that uses the account.
  std::string id;
  /// The Pelmora user who signed it in.
  std::string owner;
  Provider provider = Provider::ChatGpt;
  /// The token's subject, ":" and the ChatGPT workspace. A renewal must give the same.
  std::string identity;
  /// The account's e-mail, for the UI; may be empty.
  std::string label;
  // The three tokens are sealed inside the store, and in the clear in every copy handed out.
  std::string access_token;
  std::string refresh_token;
  /// Of a provider that is no longer served; empty for ChatGPT.
  std::string github_token;
  std::int64_t github_expires_at = 0;
  /// Unix seconds at which `access_token` runs out.
  std::int64_t expires_at = 0;
  std::string token_endpoint;
  std::string api_base;
  /// The provider refused the sign-in itself: nothing is refreshed until the user signs in again.
  bool reauth = false;
  /// Raised by every change of the tokens, so that a writer who lost a race notices.
  std::uint64_t generation = 0;

  /// In memory only: no refresh is tried before this Unix second.
  std::int64_t refresh_after = 0;

  static constexpr auto json = record(
      "Account", field("id", &Account::id), field("owner", &Account::owner),
      field("provider", &Account::provider), field("identity", &Account::identity),
      field("label", &Account::label), field("access_token", &Account::access_token),
      field("refresh_token", &Account::refresh_token),
      field("github_token", &Account::github_token),
      field("github_expires_at", &Account::github_expires_at).defaulted(),
      field("expires_at", &Account::expires_at), field("token_endpoint", &Account::token_endpoint),
      field("api_base", &Account::api_base), field("reauth", &Account::reauth).defaulted(),
      field("generation", &Account::generation).defaulted());
};

/// A quota reset that was asked for and sent, or about to be.
struct PendingReset {
  std::string id;
  /// Whether the provider confirmed it.
  bool applied = false;

  static constexpr auto json = record("PendingReset", field("id", &PendingReset::id),
                                      field("applied", &PendingReset::applied));
};

struct AccountFile {
  /// All owners' accounts, in the order in which they were stored.
  std::vector<Account> accounts;
  /// By account id.
  std::map<std::string, PendingReset> pending_resets;

  static constexpr auto json =
      record("AccountFile", field("accounts", &AccountFile::accounts),
             field("pending_resets", &AccountFile::pending_resets).defaulted());
};

}  // namespace pelmora::accounts
