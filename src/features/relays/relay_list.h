#pragma once

// Looking into a loaded store and changing it in memory. `owner` has passed `validate_owner_id`.
// A change that fails leaves the store as it was.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "features/relays/records.h"

namespace pelmora::relays {

/// None for an unknown owner.
std::span<const CustomRelayService> services_of(const CustomRelayStore& store,
                                                std::string_view owner);

/// Never null.
Result<const CustomRelayService*> find_service(const CustomRelayStore& store,
                                               std::string_view owner, std::string_view id);

CustomRelaySummary custom_relay_services_of_owner(const CustomRelayStore& store,
                                                  std::string_view owner);

struct OwnedBinding {
  std::string owner;
  Binding binding;

  bool operator==(const OwnedBinding&) const = default;
};

/// Those of all owners. An account that is not among them is no longer used.
std::vector<OwnedBinding> custom_relay_oauth_bindings_in_use(const CustomRelayStore& store);

/// Fails when the owner has as many services as one may have.
Result<> ensure_room_for_service(const CustomRelayStore& store, std::string_view owner);

/// Gives a checked service its id and slug key, and puts it last. Returns the id.
std::string append_service(CustomRelayStore& store, std::string_view owner,
                           CustomRelayService service);

/// Puts `service` in the place of the owner's service with the same id.
void replace_service(CustomRelayStore& store, std::string_view owner, CustomRelayService service);

/// Checks what the user typed, and adds or edits the service. Returns its id.
Result<std::string> custom_relay_store_upsert_service(CustomRelayStore& store,
                                                      std::string_view owner,
                                                      const SaveCustomRelayConfig& config);

Result<> reorder_services(CustomRelayStore& store, std::string_view owner,
                          const ReorderCustomRelay& order);

/// Pelmora's own entry stays between the same neighbours. An unknown id is no failure.
void remove_service(CustomRelayStore& store, std::string_view owner, std::string_view id);

}  // namespace pelmora::relays
