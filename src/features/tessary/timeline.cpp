#include "features/tessary/timeline.h"

#include "core/base/text.h"
#include "core/json/json.h"
#include "features/tessary/store.h"

namespace pelmora::tessary {

Result<TessaryTimelineEvent> append_timeline_event(StoreDb& db, const AppendTimelineInput& input,
                                                   std::int64_t now) {
  TRY(check_id("threadId", input.thread_id));
  if (trim(input.kind).empty() || trim(input.kind).size() > 512) {
    return fail("timeline kind 非法");
  }
  if (!input.payload.as_object()) return fail("timeline payload 必须是对象");

  auto transaction = TRY(db.begin_immediate("开始 timeline 事务失败："));
  auto [epoch, last_seq] = TRY(db.query_one<std::string, std::int64_t>(
      "thread 不存在或读取失败：", "SELECT epoch, last_seq FROM tessary_threads WHERE thread_id=?1",
      input.thread_id));
  const std::int64_t seq = last_seq + 1;
  TRY(db.execute("写入 timeline event 失败：",
                 "INSERT INTO tessary_timeline_events (thread_id, epoch, seq, operation_id, kind, "
                 "payload_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                 input.thread_id, epoch, seq, input.operation_id, input.kind,
                 json::to_text(input.payload), now));
  TRY(db.execute("推进 timeline cursor 失败：",
                 "UPDATE tessary_threads SET last_seq=?2, updated_at=?3 WHERE thread_id=?1 AND "
                 "epoch=?4 AND last_seq=?5",
                 input.thread_id, seq, now, epoch, last_seq));
  TRY(StoreDb::commit("提交 timeline event 失败：", transaction));
  return TessaryTimelineEvent{input.thread_id, std::move(epoch), seq, input.operation_id,
                              input.kind,      input.payload,    now};
}

Result<std::optional<TessaryTimelineEvent>> timeline_event_for_operation(
    StoreDb& db, std::string_view operation_id, std::string_view kind) {
  TRY(check_id("operationId", operation_id));
  if (kind.empty() || kind.size() > 128) return fail("timeline kind 非法");
  auto row = TRY((db.query_first<std::string, std::string, std::int64_t, std::optional<std::string>,
                                 std::string, std::string, std::int64_t>(
      "读取 operation timeline event 失败：",
      "SELECT thread_id, epoch, seq, operation_id, kind, payload_json, created_at FROM "
      "tessary_timeline_events WHERE operation_id=?1 AND kind=?2 ORDER BY seq ASC LIMIT 1",
      operation_id, kind)));
  if (!row) return std::nullopt;
  auto& [thread, epoch, seq, operation, event_kind, payload, created] = *row;
  auto parsed = json::parse(payload);
  if (!parsed) return fail("operation timeline payload 已损坏：" + parsed.error().message);
  return TessaryTimelineEvent{
      std::move(thread),     std::move(epoch),   seq,    std::move(operation),
      std::move(event_kind), std::move(*parsed), created};
}

}  // namespace pelmora::tessary
