#include "features/relays/sign_in.h"

#include "features/relays/names.h"
#include "features/relays/relay_list.h"

namespace pelmora::relays {
namespace {

/// The checks that need no store. Gives the name that the service will have.
Result<std::string> checked_name(const SignInTarget& target) {
  if (target.provider != Provider::ChatGpt) return fail(std::string(kProviderUnsupported));
  return validate_custom_relay_name(target.name);
}

/// The service to renew, or a blank one where there is room for it, under its new name.
Result<CustomRelayService> service_to_bind(const CustomRelayStore& store,
                                           const SignInTarget& target, std::string_view name) {
  TRY(ensure_custom_relay_name_free(services_of(store, target.owner), name, target.service_id));
  CustomRelayService service;
  if (target.service_id) {
    service = *TRY(find_service(store, target.owner, *target.service_id));
    if (!service.oauth || !service.api_key.empty()) return fail("该供应商的账号类型不匹配。");
  } else {
    TRY(ensure_room_for_service(store, target.owner));
  }
  service.name = name;
  return service;
}

}  // namespace

Result<> oauth_login_target_service(const RelayFile& file, const SignInTarget& target) {
  const std::string name = TRY(checked_name(target));
  const CustomRelayStore store = TRY(file.load());
  TRY(service_to_bind(store, target, name));
  return {};
}

Result<SavedCustomRelay> complete_provider_oauth_login(RelayFile& file, BoundAccounts& accounts,
                                                       const SignInTarget& target,
                                                       const SignedInAccount& account) {
  const std::string name = TRY(checked_name(target));
  auto transaction = TRY(file.begin());
  CustomRelayStore& store = transaction.store();
  // A relay deleted while the sign-in waited for approval is refused as unknown, before any
  // account is stored.
  CustomRelayService service = TRY(service_to_bind(store, target, name));

  const std::string account_id = TRY(account.store(service.oauth));
  service.oauth = Binding{target.provider, account_id};
  if (target.service_id) {
    replace_service(store, target.owner, service);
  } else {
    service.base_url = account.base_url;
    service.website_url = account.website_url;
    service.id = append_service(store, target.owner, service);
  }

  if (const auto committed = transaction.commit(); !committed) {
    // Should this fail too, the periodic clean-up finds the account unused.
    if (!target.service_id) {
      std::ignore = accounts.remove_provider_oauth_account(target.owner, account_id);
    }
    return std::unexpected(committed.error());
  }
  return SavedCustomRelay{service.id, custom_relay_services_of_owner(store, target.owner)};
}

}  // namespace pelmora::relays
