#include "features/accounts/accounts.h"

#include <algorithm>
#include <utility>

#include "core/base/log.h"
#include "features/relays/field_rules.h"

namespace pelmora::accounts {
namespace {

using namespace std::chrono_literals;

constexpr auto kMaintenancePeriod = 30s;
constexpr std::int64_t kRefreshLeadSeconds = 60;

}  // namespace

Accounts::Accounts(AccountsSetup setup)
    : setup_(std::move(setup)),
      service_(setup_.network),
      refresher_(service_, setup_.provider, setup_.clock),
      sign_in_(service_, setup_.provider, setup_.relay_file, setup_.clock),
      quota_(service_, refresher_, setup_.provider, setup_.clock),
      bridge_(refresher_, setup_.provider, setup_.network, setup_.cli_version) {}

Accounts::~Accounts() {
  stop();
}

void Accounts::start() {
  // Loaded here, so that a store that cannot be loaded is told at this step of the start.
  if (!store()) say_unavailable();
  maintenance_ = std::jthread([this](std::stop_token stop) {
    do {
      maintain();
    } while (setup_.clock.sleep_for(kMaintenancePeriod, stop));
  });
}

void Accounts::stop() {
  if (maintenance_.joinable()) {
    maintenance_.request_stop();
    maintenance_.join();
  }
}

Result<AccountStore*> Accounts::store() {
  std::lock_guard lock(store_mutex_);
  if (!store_) {
    store_ = TRY(AccountStore::load(setup_.data_folder, setup_.sealer));
    store_->on_removed(
        [this](std::span<const std::string> remaining) { quota_.forget_others(remaining); });
  }
  return store_.get();
}

void Accounts::maintain() {
  sign_in_.forget_expired();
  auto loaded = store();
  if (!loaded) {
    say_unavailable();
    return;
  }
  AccountStore& accounts = **loaded;
  if (auto relays = setup_.relay_file.begin(); !relays) {
    log_line("provider oauth skipped cleanup: provider configuration unavailable");
  } else if (!accounts.prune(relays::custom_relay_oauth_bindings_in_use(relays->store()))) {
    log_line("provider oauth orphan cleanup could not persist");
  }
  for (const Account& account : accounts.accounts()) {
    const std::int64_t now = refresher_.now();
    if (account.provider != Provider::ChatGpt || account.reauth ||
        account.expires_at > now + kRefreshLeadSeconds || account.refresh_after > now) {
      continue;
    }
    background_.post([this, &accounts, owner = account.owner, id = account.id] {
      if (!refresher_.ensure_fresh(accounts, owner, {Provider::ChatGpt, id})) {
        log_line("provider oauth background refresh failed");
      }
    });
  }
}

void Accounts::say_unavailable() {
  // Each pass tries the store again, but a run says that it is unavailable once.
  if (!std::exchange(said_unavailable_, true)) {
    log_line("provider oauth credential store unavailable");
  }
}

Result<StartedSignIn> Accounts::start_sign_in(std::string_view owner_user_id, Provider provider,
                                              std::string_view name,
                                              std::optional<std::string> service_id) {
  TRY(relays::validate_owner_id(owner_user_id));
  TRY(store());
  return sign_in_.start(owner_user_id, provider, name, std::move(service_id));
}

Result<SignInProgress> Accounts::poll_sign_in(std::string_view owner_user_id,
                                              std::string_view login_id) {
  TRY(relays::validate_owner_id(owner_user_id));
  AccountStore& accounts = *TRY(store());
  return sign_in_.poll(accounts, *this, owner_user_id, login_id);
}

Result<> Accounts::cancel_sign_in(std::string_view owner_user_id, std::string_view login_id) {
  TRY(relays::validate_owner_id(owner_user_id));
  TRY(store());
  return sign_in_.cancel(owner_user_id, login_id);
}

Result<std::pair<std::string, Binding>> Accounts::bound_service(std::string_view owner_user_id,
                                                                std::string_view service_id) {
  std::string owner = TRY(relays::validate_owner_id(owner_user_id));
  const relays::CustomRelayService service =
      TRY(setup_.relay_file.find_custom_relay_service(owner, service_id));
  if (!service.oauth) return fail("该供应商未使用账号登录。");
  return std::pair{std::move(owner), *service.oauth};
}

Result<AccountStatus> Accounts::status(std::string_view owner_user_id, std::string_view service_id,
                                       bool refresh_token) {
  const auto [owner, binding] = TRY(bound_service(owner_user_id, service_id));
  AccountStore& accounts = *TRY(store());
  const Account account =
      refresh_token
          ? TRY(refresher_.refresh(accounts, {.owner = owner, .binding = binding, .force = true}))
          : TRY(accounts.find(owner, binding));
  return AccountStatus{account.label, account.reauth, account.expires_at};
}

Result<QuotaSnapshot> Accounts::quota(std::string_view owner_user_id, std::string_view service_id,
                                      bool force) {
  const auto [owner, binding] = TRY(bound_service(owner_user_id, service_id));
  return quota_.read(*TRY(store()), owner, binding, force);
}

Result<QuotaResetResult> Accounts::reset_quota(std::string_view owner_user_id,
                                               std::string_view service_id,
                                               std::string_view request_id,
                                               std::string_view confirmation) {
  const auto [owner, binding] = TRY(bound_service(owner_user_id, service_id));
  return quota_.reset(*TRY(store()), owner, binding, request_id, confirmation);
}

Result<relays::BridgeAccess> Accounts::ensure_provider_oauth_bridge(std::string_view owner,
                                                                    const Binding& binding) {
  return bridge_.ensure(*TRY(store()), owner, binding);
}

Result<> Accounts::remove_provider_oauth_account(std::string_view owner,
                                                 std::string_view account_id) {
  return TRY(store())->remove(owner, account_id);
}

}  // namespace pelmora::accounts
