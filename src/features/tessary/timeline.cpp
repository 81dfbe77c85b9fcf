/*
 * Numbers a thread's events as they are appended and hands them back by page or by operation. The
 * thread row holds the cursor: an append reads it, inserts the event after it and moves it on, all
 * in one transaction. A page compares the reader's epoch and sequence with that cursor, states a
 * verdict and returns the events from the point the verdict allows. Payloads are stored with their
 * local media paths, and only timeline_page replaces these, in the copy it returns.
 */
#include "features/tessary/timeline.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/json/json.h"
#include "features/tessary/store.h"

namespace pelmora::tessary {

Result<TessaryTimelineEvent> append_timeline_event(StoreDb& db, const AppendTimelineInput& input,
                                                   std::int64_t now) {
  TRY(check_id("threadId", input.thread_id));
  // The trimmed text is only measured; the kind is stored with its outer spaces. "k " and "k" are
  // therefore different kinds to timeline_event_for_operation.
  if (trim(input.kind).empty() || trim(input.kind).size() > 512) {
    return fail("timeline kind 非法");
  }
  if (!input.payload.as_object()) return fail("timeline payload 必须是对象");

  // An immediate transaction takes SQLite's write lock before the cursor is read, so two appenders
  // cannot both count from the same last_seq.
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
  // The condition repeats the epoch and last_seq read above, so the cursor moves only from the
  // value that seq was counted from, for example from 1 to 2.
  TRY(db.execute("推进 timeline cursor 失败：",
                 "UPDATE tessary_threads SET last_seq=?2, updated_at=?3 WHERE thread_id=?1 AND "
                 "epoch=?4 AND last_seq=?5",
                 input.thread_id, seq, now, epoch, last_seq));
  TRY(StoreDb::commit("提交 timeline event 失败：", transaction));
  // Built after the commit, so a caller gets an event only once it is stored. The epoch can be
  // moved out here because both statements have already used it.
  return TessaryTimelineEvent{input.thread_id, std::move(epoch), seq, input.operation_id,
                              input.kind,      input.payload,    now};
}

namespace {

/// Puts the media records of "mediaLocal" in its place, as "media".
void rewrite_media(json::Object& payload, const std::optional<TimelineMedia::Context>& context,
                   const TimelineMedia& media) {
  // Extracting removes "mediaLocal" whatever happens next, so the local paths do not reach the
  // reader even without a context. The caller must have checked that the key exists, since an
  // empty node has no mapped value.
  auto local = payload.extract("mediaLocal");
  if (!context || !local.mapped().as_array()) return;
  json::Array records;
  for (const auto& element : local.mapped().elements()) {
    const auto path = element.as_string();
    if (!path) continue;
    if (auto record = media.register_file(*context, *path)) records.push_back(std::move(*record));
  }
  // Without any accepted file a "media" member that the payload already had stays; with at least
  // one it is replaced.
  if (!records.empty()) payload["media"] = std::move(records);
}

}  // namespace

Result<TessaryTimelinePage> timeline_page(StoreDb& db, const TimelinePageInput& input,
                                          const TimelineMedia& media) {
  TRY(check_id("threadId", input.thread_id));
  if (input.after_seq < 0) return fail("afterSeq 不能小于 0");
  const std::int64_t limit = std::clamp<std::int64_t>(input.limit.value_or(100), 1, 500);
  const std::uint64_t budget =
      std::clamp<std::uint64_t>(input.max_bytes.value_or(2'097'152), 1'024, 2'097'152);

  auto [epoch, last_seq, codex_thread] =
      TRY((db.query_one<std::string, std::int64_t, std::optional<std::string>>(
          "读取 timeline cursor 失败：",
          "SELECT epoch, last_seq, codex_thread_id FROM tessary_threads WHERE thread_id=?1",
          input.thread_id)));
  TessaryTimelinePage page{.thread_id = input.thread_id, .epoch = epoch};
  // A reader that sends no epoch is judged by its sequence alone. With last_seq 5, a cursor of 5
  // is "ok" with nothing to read, while 9 is a "gap".
  if (input.epoch && *input.epoch != epoch) {
    page.verdict = "epoch_changed";
  } else {
    page.verdict = input.after_seq <= last_seq ? "ok" : "gap";
  }
  const std::int64_t start = page.verdict == "ok" ? input.after_seq : 0;

  // One row more than the limit is asked for, to learn whether others follow. With limit 2 after
  // 1, rows 2, 3 and 4 are read, 2 and 3 are returned, and 4 sets `cut`.
  const auto rows =
      TRY((db.query<std::string, std::string, std::int64_t, std::optional<std::string>, std::string,
                    std::string, std::int64_t>(
          QuerySteps{"准备 timeline page 查询失败：", "读取 timeline page 失败：",
                     "解码 timeline event 失败："},
          "SELECT thread_id, epoch, seq, operation_id, kind, payload_json, created_at FROM "
          "tessary_timeline_events WHERE thread_id=?1 AND epoch=?2 AND seq>?3 ORDER BY seq ASC "
          "LIMIT ?4",
          input.thread_id, epoch, start, limit + 1)));

  bool cut = false;
  std::uint64_t cost = 0;
  // The outer optional says that the lookup was made, the inner one what it answered, so an answer
  // of none is not asked for again.
  std::optional<std::optional<TimelineMedia::Context>>
      context;  // worked out once, at the first media
  for (const auto& [thread, event_epoch, seq, operation, kind, payload_text, created] : rows) {
    if (std::ssize(page.events) >= limit) {
      cut = true;
      break;
    }
    // The cost is that of the stored text, before media are rewritten, plus a flat 128 for each
    // event. With a budget of 1024, events of kind "k" and payload {"n":0} cost 136 each: seven
    // fit at 952, and the eighth would make 1088.
    cost += payload_text.size() + kind.size() + 128;
    // The first event passes whatever its size; otherwise a reader in front of a large event would
    // get empty pages for ever.
    if (!page.events.empty() && cost > budget) {
      cut = true;
      break;
    }
    auto payload = TRY(prefixed("timeline payload 已损坏：", json::parse(payload_text)));
    if (auto* members = payload.as_object(); members && members->contains("mediaLocal")) {
      if (!context) context = codex_thread ? media.context(*codex_thread) : std::nullopt;
      rewrite_media(*members, *context, media);
    }
    page.events.push_back({thread, event_epoch, seq, operation, kind, std::move(payload), created});
  }
  // An empty page reports the starting point at both ends, so a reader that continues from end_seq
  // keeps its place.
  page.start_seq = page.events.empty() ? start : page.events.front().seq;
  page.end_seq = page.events.empty() ? start : page.events.back().seq;
  page.has_newer = cut || page.end_seq < last_seq;
  return page;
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
  // The payload is returned as stored: "mediaLocal" is not turned into media records on this path.
  auto parsed = json::parse(payload);
  if (!parsed) return fail("operation timeline payload 已损坏：" + parsed.error().message);
  return TessaryTimelineEvent{
      std::move(thread),     std::move(epoch),   seq,    std::move(operation),
      std::move(event_kind), std::move(*parsed), created};
}

}  // namespace pelmora::tessary
