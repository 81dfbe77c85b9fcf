#pragma once

// The outbox of what a phone is told: an approval is needed, a turn completed, a turn hit an
// error the user can recover from. An entry is claimed for sending and then reported delivered or
// failed; a failed one is due again after a delay that doubles with each attempt, up to 256 s.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "features/tessary/records.h"
#include "features/tessary/store_db.h"

namespace pelmora::tessary {

/// The device and the device's token of the thread that an operation's notifications go to.
/// `candidate` becomes the token when the pair has none yet.
Result<TessaryThreadToken> notification_target(StoreDb& db, std::string_view operation_id,
                                               std::string_view candidate, std::int64_t now);
/// The entry that holds the dedupe key: the new one, or the one that had it already.
Result<TessaryNotificationRecord> enqueue_notification(StoreDb& db,
                                                       const EnqueueNotificationInput& input,
                                                       std::int64_t now);
/// Up to `limit` due entries (20 when none, 1 to 50), now sending.
Result<std::vector<TessaryNotificationRecord>> claim_notifications(
    StoreDb& db, std::optional<std::uint32_t> limit, std::int64_t now);
Result<> complete_notification(StoreDb& db, std::string_view notification_id, std::int64_t now);
Result<> fail_notification(StoreDb& db, std::string_view notification_id, std::int64_t now);

}  // namespace pelmora::tessary
