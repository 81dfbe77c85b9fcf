#pragma once

#include <optional>
#include <string>

#include "core/base/testing/manual_clock.h"
#include "core/store/secret_sealer.h"
#include "features/accounts/accounts.h"
#include "features/accounts/testing/fake_provider.h"
#include "features/relays/relays.h"
#include "support/temp_dir.h"

namespace pelmora::accounts {

/// A back end's accounts against a `FakeProvider`, with the relay file beside them.
struct SignedIn {
  SignedIn();

  /// A new run of the program on the same folder.
  void restart();

  /// Signs an account in through the device flow and gives its relay service's id.
  std::string sign_in(std::string_view name = "我的账号");

  AccountStore& store() { return *must_store(); }
  AccountStore* must_store();
  Binding binding_of(std::string_view service_id);

  static constexpr std::string_view kOwner = "user-1";

  TempDir folder;
  FakeProvider provider;
  ManualClock clock;
  SecretSealer sealer{{"test.pelmora", folder / "keys"}};
  relays::RelayFile relay_file{folder.path(), sealer};
  /// Taken at the next start.
  ProviderBridge::CliVersionProbe cli_version;
  std::optional<Accounts> accounts;
};

}  // namespace pelmora::accounts
