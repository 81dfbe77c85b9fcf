/*
 * Builds the accounts feature on a temporary folder, a fake provider and a manual clock, and takes
 * tests through a sign-in. `restart` replaces only the accounts object, so what was stored must be
 * read back. Failures are thrown, which ends a test at the step that broke.
 */
#include "features/accounts/testing/signed_in.h"

#include <stdexcept>

namespace pelmora::accounts {

SignedIn::SignedIn() {
  restart();
}

void SignedIn::restart() {
  // The old accounts are gone before the new ones open the same folder.
  accounts.reset();
  accounts.emplace(AccountsSetup{.data_folder = folder.path(),
                                 .sealer = sealer,
                                 .network = {},
                                 .provider = provider.addresses(),
                                 .relay_file = relay_file,
                                 .clock = clock,
                                 .cli_version = cli_version});
}

AccountStore* SignedIn::must_store() {
  auto store = accounts->store();
  if (!store) throw std::runtime_error(store.error().message);
  return *store;
}

std::string SignedIn::sign_in(std::string_view name) {
  auto started = accounts->start_sign_in(kOwner, Provider::ChatGpt, name, std::nullopt);
  if (!started) throw std::runtime_error(started.error().message);
  provider.approve();
  // The clock is manual, so the polling interval passes without a real wait.
  clock.advance(std::chrono::seconds(started->interval));
  auto progress = accounts->poll_sign_in(kOwner, started->login_id);
  // There is a single poll, after the approval, so a pending answer counts as a failure.
  if (!progress || !progress->saved) {
    throw std::runtime_error(progress ? "still pending" : progress.error().message);
  }
  return progress->saved->id;
}

Binding SignedIn::binding_of(std::string_view service_id) {
  auto service = relay_file.find_custom_relay_service(kOwner, service_id);
  if (!service || !service->oauth) throw std::runtime_error("no bound service");
  return *service->oauth;
}

}  // namespace pelmora::accounts
