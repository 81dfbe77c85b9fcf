/*
 * Keeps notifications as rows of one table and moves them through states: pending on entry,
 * sending once claimed, then delivered or failed, and a failed row can be claimed again when its
 * time has come. The state in an UPDATE's WHERE clause guards these moves, so a report on a row in
 * the wrong state comes back as an error. Enqueueing and claiming each run in one transaction. The
 * claim counts the attempt from which a later failure works out its delay.
 */
#include "features/tessary/notifications.h"

#include <algorithm>

#include "features/tessary/operations.h"
#include "features/tessary/store.h"

namespace pelmora::tessary {
namespace {

// The column order must match the types and names in read_notification. There is no space at the
// end, so a clause added to it starts with one.
constexpr std::string_view kNotification =
    "SELECT notification_id, device_id, event_type, opaque_thread_token, dedupe_key, state, "
    "attempts, available_at, created_at, updated_at FROM tessary_notification_outbox";

Result<TessaryNotificationRecord> read_notification(StoreDb& db, std::string_view step,
                                                    std::string_view where, std::string_view key) {
  auto [id, device, type, token, dedupe, state, attempts, available, created, updated] =
      TRY((db.query_one<std::string, std::string, std::string, std::string, std::string,
                        std::string, std::int64_t, std::int64_t, std::int64_t, std::int64_t>(
          step, std::string(kNotification) + std::string(where), key)));
  return TessaryNotificationRecord{
      std::move(id),    std::move(device), std::move(type), std::move(token), std::move(dedupe),
      std::move(state), attempts,          available,       created,          updated};
}

}  // namespace

Result<TessaryThreadToken> notification_target(StoreDb& db, std::string_view operation_id,
                                               std::string_view candidate, std::int64_t now) {
  TRY(check_id("operationId", operation_id));
  auto transaction = TRY(db.begin_immediate("开始解析通知目标事务失败："));
  // An unknown operation fails here, before a token is written for it.
  auto [device, thread] = TRY((db.query_one<std::string, std::string>(
      "读取通知目标失败：",
      "SELECT device_id, thread_id FROM tessary_operations WHERE operation_id=?1", operation_id)));
  auto token = TRY(thread_token_for_device(db, device, thread, candidate, now));
  TRY(StoreDb::commit("提交通知目标事务失败：", transaction));
  return TessaryThreadToken{std::move(device), std::move(thread), std::move(token)};
}

Result<TessaryNotificationRecord> enqueue_notification(StoreDb& db,
                                                       const EnqueueNotificationInput& input,
                                                       std::int64_t now) {
  TRY(check_id("notificationId", input.notification_id));
  TRY(check_id("deviceId", input.device_id));
  TRY(check_id("threadToken", input.opaque_thread_token));
  TRY(check_id("dedupeKey", input.dedupe_key));
  const auto& type = input.event_type;
  if (type != "approval_required" && type != "turn_completed" && type != "recoverable_error") {
    return fail("通知类型非法");
  }
  auto transaction = TRY(db.begin_immediate("开始通知入队事务失败："));
  // A conflict on the dedupe key is ignored, but a notification_id that is already taken under
  // another key still fails. ?6 fills three columns, so a new row is due at once.
  TRY(db.execute("持久化通知失败：",
                 "INSERT INTO tessary_notification_outbox (notification_id, device_id, "
                 "event_type, opaque_thread_token, dedupe_key, state, attempts, available_at, "
                 "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 'pending', 0, ?6, ?6, ?6) "
                 "ON CONFLICT(dedupe_key) DO NOTHING",
                 input.notification_id, input.device_id, type, input.opaque_thread_token,
                 input.dedupe_key, now));
  // Read by key and not by id: after n1 with key k1, a call with n2 and k1 gets the row of n1, in
  // whatever state it is by then.
  auto entry =
      TRY(read_notification(db, "读取已入队通知失败：", " WHERE dedupe_key=?1", input.dedupe_key));
  TRY(StoreDb::commit("提交通知入队事务失败：", transaction));
  return entry;
}

Result<std::vector<TessaryNotificationRecord>> claim_notifications(
    StoreDb& db, std::optional<std::uint32_t> limit, std::int64_t now) {
  // No limit gives 20, 0 gives 1 and 51 gives 50.
  const std::int64_t batch = std::clamp<std::int64_t>(limit.value_or(20), 1, 50);
  auto transaction = TRY(db.begin_immediate("开始通知领取事务失败："));
  const auto due = TRY(db.query<std::string>(
      QuerySteps{"准备通知领取查询失败：", "读取待投递通知失败：", "解码待投递通知失败："},
      "SELECT notification_id FROM tessary_notification_outbox WHERE state IN ('pending', "
      "'failed') AND available_at <= ?1 ORDER BY available_at, created_at, notification_id "
      "LIMIT ?2",
      now, batch));
  std::vector<TessaryNotificationRecord> claimed;
  for (const auto& id : due) {
    // The attempt is counted at the claim, not at the report, so fail_notification finds the
    // current attempt already included.
    const auto marked = TRY(
        db.execute("标记通知投递中失败：",
                   "UPDATE tessary_notification_outbox SET state='sending', attempts=attempts+1, "
                   "updated_at=?2 WHERE notification_id=?1 AND state IN ('pending', 'failed')",
                   id, now));
    if (marked != 1) continue;
    // Read again after the update, so that the caller gets the state sending and the raised count.
    claimed.push_back(
        TRY(read_notification(db, "读取已领取通知失败：", " WHERE notification_id=?1", id)));
  }
  TRY(StoreDb::commit("提交通知领取事务失败：", transaction));
  return claimed;
}

Result<> complete_notification(StoreDb& db, std::string_view notification_id, std::int64_t now) {
  TRY(check_id("notificationId", notification_id));
  // A row that is already delivered matches too, so a repeated report succeeds; a pending or
  // failed row does not.
  const auto changed = TRY(
      db.execute("完成通知投递失败：",
                 "UPDATE tessary_notification_outbox SET state='delivered', updated_at=?2 WHERE "
                 "notification_id=?1 AND state IN ('sending', 'delivered')",
                 notification_id, now));
  if (changed == 0) return fail("通知不存在或当前不可完成");
  return {};
}

Result<> fail_notification(StoreDb& db, std::string_view notification_id, std::int64_t now) {
  TRY(check_id("notificationId", notification_id));
  // A second failure report finds no sending row and ends here, so it cannot push the retry time
  // back.
  const auto attempts = TRY(db.query_one<std::int64_t>(
      "读取通知重试次数失败：",
      "SELECT attempts FROM tessary_notification_outbox WHERE notification_id=?1 AND "
      "state='sending'",
      notification_id));
  // Milliseconds: attempt 1 gives 1000 << 1 = 2000, attempt 3 gives 8000, and from attempt 8 on it
  // stays at 256000. The clamp also keeps the shift small however often a row is retried.
  const std::int64_t delay = std::int64_t{1000} << std::clamp<std::int64_t>(attempts, 1, 8);
  TRY(db.execute("安排通知重试失败：",
                 "UPDATE tessary_notification_outbox SET state='failed', available_at=?2, "
                 "updated_at=?3 WHERE notification_id=?1 AND state='sending'",
                 notification_id, now + delay, now));
  return {};
}

}  // namespace pelmora::tessary
