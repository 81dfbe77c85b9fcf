#pragma once

#include <string_view>

#include "features/relays/bound_accounts.h"
#include "features/relays/relay_file.h"

namespace pelmora::relays {

/// The relay services that users add beside Pelmora's own: an address with a key, or a signed-in
/// account. Each user has a list of their own, and `owner_user_id` is checked here. Thread-safe.
class Relays {
 public:
  Relays(RelayFile& file, BoundAccounts& accounts) : file_(file), accounts_(accounts) {}

  Result<CustomRelaySummary> list(std::string_view owner_user_id) const;
  Result<SavedCustomRelay> save(std::string_view owner_user_id,
                                const SaveCustomRelayConfig& config);
  Result<CustomRelaySummary> reorder(std::string_view owner_user_id,
                                     const ReorderCustomRelay& order);
  /// A bound account goes with its service.
  Result<CustomRelaySummary> remove(std::string_view owner_user_id, std::string_view id);

  /// A service with the address and the key to call it by. For a bound one, those are the local
  /// bridge's.
  Result<CustomRelayService> effective_service(std::string_view owner_user_id,
                                               std::string_view id) const;

 private:
  RelayFile& file_;
  BoundAccounts& accounts_;
};

}  // namespace pelmora::relays
