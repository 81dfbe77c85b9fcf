#pragma once

// Who writes to a thread: nobody ("idle"), this program ("tessary"), another writer on this
// machine ("local_external") or nobody knows ("unknown"). Each change of owner raises the
// generation by one, and a change names the generation that its caller saw, so that of two callers
// that saw the same one, only one can move it.

#include <cstdint>
#include <string_view>

#include "features/tessary/records.h"
#include "features/tessary/store_db.h"

namespace pelmora::tessary {

Result<TessaryOwnershipRecord> read_thread_ownership(StoreDb& db, std::string_view thread_id);

/// Asking for the current owner again changes nothing.
Result<TessaryOwnershipRecord> transition_ownership(StoreDb& db,
                                                    const TransitionOwnershipInput& input,
                                                    std::int64_t now);

}  // namespace pelmora::tessary
