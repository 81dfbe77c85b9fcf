#include "features/relays/relays.h"

#include "features/relays/field_rules.h"
#include "features/relays/relay_list.h"

namespace pelmora::relays {

Result<CustomRelaySummary> Relays::list(std::string_view owner_user_id) const {
  const std::string owner = TRY(validate_owner_id(owner_user_id));
  const CustomRelayStore store = TRY(file_.load());
  return custom_relay_services_of_owner(store, owner);
}

Result<SavedCustomRelay> Relays::save(std::string_view owner_user_id,
                                      const SaveCustomRelayConfig& config) {
  const std::string owner = TRY(validate_owner_id(owner_user_id));
  auto transaction = TRY(file_.begin());
  const std::string id = TRY(custom_relay_store_upsert_service(transaction.store(), owner, config));
  TRY(transaction.commit());
  return SavedCustomRelay{id, custom_relay_services_of_owner(transaction.store(), owner)};
}

Result<CustomRelaySummary> Relays::reorder(std::string_view owner_user_id,
                                           const ReorderCustomRelay& order) {
  const std::string owner = TRY(validate_owner_id(owner_user_id));
  auto transaction = TRY(file_.begin());
  TRY(reorder_services(transaction.store(), owner, order));
  TRY(transaction.commit());
  return custom_relay_services_of_owner(transaction.store(), owner);
}

Result<CustomRelaySummary> Relays::remove(std::string_view owner_user_id, std::string_view id) {
  const std::string owner = TRY(validate_owner_id(owner_user_id));
  auto transaction = TRY(file_.begin());
  const auto* service = find_service(transaction.store(), owner, id).value_or(nullptr);
  if (service && service->oauth) {
    TRY(accounts_.remove_provider_oauth_account(owner, service->oauth->account_id));
  }
  remove_service(transaction.store(), owner, id);
  TRY(transaction.commit());
  return custom_relay_services_of_owner(transaction.store(), owner);
}

Result<CustomRelayService> Relays::effective_service(std::string_view owner_user_id,
                                                     std::string_view id) const {
  const std::string owner = TRY(validate_owner_id(owner_user_id));
  CustomRelayService service = TRY(file_.find_custom_relay_service(owner, id));
  if (service.oauth) {
    BridgeAccess bridge = TRY(accounts_.ensure_provider_oauth_bridge(owner, *service.oauth));
    service.base_url = std::move(bridge.base_url);
    service.api_key = std::move(bridge.token);
  }
  return service;
}

}  // namespace pelmora::relays
