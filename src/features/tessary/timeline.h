#pragma once

// A thread's timeline: events numbered 1, 2, 3, … within its epoch, with the cursor (epoch,
// last_seq) on the thread row moved in the same transaction as each append.

#include <cstdint>
#include <optional>
#include <string_view>

#include "features/tessary/records.h"
#include "features/tessary/store_db.h"

namespace pelmora::tessary {

Result<TessaryTimelineEvent> append_timeline_event(StoreDb& db, const AppendTimelineInput& input,
                                                   std::int64_t now);

/// The first event of `kind` that belongs to the operation, or none.
Result<std::optional<TessaryTimelineEvent>> timeline_event_for_operation(
    StoreDb& db, std::string_view operation_id, std::string_view kind);

}  // namespace pelmora::tessary
