#pragma once

// Approvals: an operation that waits for the user's yes or no. They keep their own state only;
// the operation, its thread and the timeline are the coordinator's to move.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "features/tessary/records.h"
#include "features/tessary/store_db.h"

namespace pelmora::tessary {

/// A pending approval for a running or waiting operation, due within 24 hours.
Result<TessaryApprovalRecord> create_approval(StoreDb& db, const CreateApprovalInput& input,
                                              std::int64_t now);
/// Expires a pending approval; any other is answered as it is.
Result<TessaryApprovalRecord> expire_approval(StoreDb& db, std::string_view approval_id,
                                              std::int64_t now);
/// Records "approved" or "denied". The same decision again answers the approval unchanged. One
/// that comes at or after the deadline expires the approval, commits that, and then fails.
Result<TessaryApprovalRecord> resolve_approval(StoreDb& db, std::string_view approval_id,
                                               std::string_view decision, std::int64_t now);

/// The thread whose operation asked for the approval, whatever the approval's state; none for an
/// unknown approval.
Result<std::optional<std::string>> approval_thread(StoreDb& db, std::string_view approval_id);

}  // namespace pelmora::tessary
