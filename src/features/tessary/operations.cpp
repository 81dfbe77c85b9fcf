/*
 * Records the turns that a phone submits and takes them through their life in the store.
 * accept_turn writes a queued operation with its timeline event, dispatchable_operations lists
 * what may run, claim_operation_for_run takes one, and transition_operation reports how it goes. A
 * thread's turns are ordered by accepted_seq; when one ends badly after a possible effect, a
 * barrier holds the waiting ones up to a mark until they are resumed or superseded. Events are
 * numbered from the thread's last_seq, which moves in the same transaction.
 * reconcile_after_restart settles what an earlier run left in flight.
 */
#include "features/tessary/operations.h"

#include <algorithm>
#include <array>

#include "core/base/text.h"
#include "core/json/json.h"
#include "features/tessary/store.h"

namespace pelmora::tessary {
namespace {

// Ends in a space so that a WHERE clause can follow. The order of the ten columns must match
// OperationRow and the names in operation_record_from_row; most of them are text, so a swap would
// compile and fill the wrong fields.
constexpr std::string_view kOperationColumns =
    "SELECT operation_id, client_operation_id, device_id, thread_id, delivery_state, "
    "effect_state, state, codex_turn_id, created_at, updated_at FROM tessary_operations ";

using OperationRow =
    std::tuple<std::string, std::string, std::string, std::string, std::string, std::string,
               std::string, std::optional<std::string>, std::int64_t, std::int64_t>;

TessaryOperationRecord operation_record_from_row(OperationRow row, bool duplicate) {
  auto& [id, client, device, thread, delivery, effect, state, turn, created, updated] = row;
  return {std::move(id),
          std::move(client),
          std::move(device),
          std::move(thread),
          std::move(delivery),
          std::move(effect),
          std::move(state),
          std::move(turn),
          created,
          updated,
          duplicate};
}

/// The operation's ten columns at the front of a longer row.
template <class Row, std::size_t... Columns>
OperationRow front_of(Row& row, std::index_sequence<Columns...>) {
  // Moves out just the columns named, so the rest of the row stays usable: dispatchable_operations
  // passes 0 to 9 and moves columns 11 to 13 out afterwards.
  return {std::move(std::get<Columns>(row))...};
}

constexpr std::array kStates{"queued",    "waiting_resource", "running",   "waiting_approval",
                             "succeeded", "failed",           "cancelled", "indeterminate"};

// transition_operation does not let an operation leave one of these states. indeterminate belongs
// to them, though recoverable_operations still lists it.
bool is_terminal(std::string_view state) {
  return state == "succeeded" || state == "failed" || state == "cancelled" ||
         state == "indeterminate";
}

Result<TessaryOperationRecord> read_operation(StoreDb& db, std::string_view step,
                                              std::string_view operation_id) {
  static const std::string sql = std::string(kOperationColumns) + "WHERE operation_id=?1";
  auto row =
      TRY(db.query_one<std::string, std::string, std::string, std::string, std::string, std::string,
                       std::string, std::optional<std::string>, std::int64_t, std::int64_t>(
          step, sql, operation_id));
  return operation_record_from_row(std::move(row), false);
}

json::Value text_list(const std::vector<std::string>& texts) {
  json::Array list;
  for (const auto& text : texts) list.emplace_back(text);
  return list;
}

/// The string elements of an array, in order; anything else gives none.
std::vector<std::string> string_elements(const json::Value& value) {
  std::vector<std::string> texts;
  for (const auto& element : value.elements()) {
    if (auto text = element.as_string()) texts.emplace_back(*text);
  }
  return texts;
}

// Null, a blank text or another type gives nothing; " high " gives "high".
std::optional<std::string> trimmed_text(const json::Value& value) {
  auto text = value.as_string();
  if (!text || trim(*text).empty()) return std::nullopt;
  return std::string(trim(*text));
}

// Moves a thread's cursor if it still stands where the caller read it. The SQL has to take thread,
// new seq, time, epoch and old last_seq as ?1 to ?5 and compare the last two with the row. If the
// caller read 7 and the row says 9 by now, no row changes and changed_elsewhere becomes the error.
Result<> advance_cursor(StoreDb& db, std::string_view step, std::string_view changed_elsewhere,
                        std::string_view sql, std::string_view thread_id, std::int64_t seq,
                        std::int64_t now, std::string_view epoch, std::int64_t last_seq) {
  const auto changed = TRY(db.execute(step, sql, thread_id, seq, now, epoch, last_seq));
  if (changed != 1) return fail(std::string(changed_elsewhere));
  return {};
}

}  // namespace

Result<> check_workspace_kind(std::string_view kind) {
  if (kind != "shared_local" && kind != "shared_non_git" && kind != "managed_worktree") {
    return fail("workspaceKind 非法");
  }
  return {};
}

Result<> upsert_workspace(StoreDb& db, std::string_view step, std::string_view workspace_id,
                          std::string_view project_id, std::string_view kind,
                          std::string_view root_ref,
                          const std::optional<std::string>& repo_fingerprint, std::int64_t now) {
  const json::Value manifest = json::Object{{"kind", kind},
                                            {"projectId", project_id},
                                            {"rootRef", root_ref},
                                            {"version", 1},
                                            {"workspaceId", workspace_id}};
  // A known workspace gets a new updated_at and nothing else: kind, root, fingerprint and manifest
  // stay as first registered, even if this call brings others.
  TRY(db.execute(step,
                 "INSERT INTO tessary_workspaces (workspace_id, project_id, kind, root_ref, "
                 "repo_fingerprint, state, manifest_json, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, 'ready', ?6, ?7, ?7) "
                 "ON CONFLICT(workspace_id) DO UPDATE SET updated_at=excluded.updated_at",
                 workspace_id, project_id, kind, root_ref, repo_fingerprint,
                 json::to_text(manifest), now));
  return {};
}

// Levels for the rule that delivery does not go backwards. The three outcomes share level 3, so
// this rule lets one replace another, while accepted (2) after delivered (3) is turned down. An
// unknown word has no level.
std::optional<int> delivery_state_order(std::string_view state) {
  if (state == "queued") return 0;
  if (state == "delivering") return 1;
  if (state == "accepted") return 2;
  if (state == "delivered" || state == "undelivered" || state == "indeterminate") return 3;
  return std::nullopt;
}

std::optional<int> effect_state_order(std::string_view state) {
  if (state == "none") return 0;
  if (state == "possible") return 1;
  if (state == "confirmed") return 2;
  return std::nullopt;
}

// The client's id counts per device, so two phones may use the same one without meeting. Finding
// no row is a normal result here, not an error.
Result<std::optional<TessaryOperationRecord>> find_operation_by_client_id(
    StoreDb& db, std::string_view device_id, std::string_view client_operation_id, bool duplicate) {
  static const std::string sql =
      std::string(kOperationColumns) + "WHERE device_id=?1 AND client_operation_id=?2";
  auto row = TRY(
      db.query_first<std::string, std::string, std::string, std::string, std::string, std::string,
                     std::string, std::optional<std::string>, std::int64_t, std::int64_t>(
          "读取 Tessary operation 失败：", sql, device_id, client_operation_id));
  if (!row) return std::nullopt;
  return operation_record_from_row(std::move(*row), duplicate);
}

// Holds back what the thread has accepted so far. The mark is its highest accepted_seq: with turns
// 1 to 4 and blocker 2 the mark is 4, so 3 and 4 wait, while a turn 5 accepted later lies beyond
// it. A thread has one barrier row, and a new blocker replaces the old one together with its mark.
// Both callers run this inside their own transaction.
Result<> set_queue_barrier(StoreDb& db, std::string_view thread_id, std::string_view blocker,
                           std::int64_t now) {
  const auto water_mark = TRY(db.query_one<std::int64_t>(
      "读取同会话队列水位失败：",
      "SELECT COALESCE(MAX(accepted_seq), 0) FROM tessary_operations WHERE thread_id=?1",
      thread_id));
  TRY(db.execute("设置同会话队列屏障失败：",
                 "INSERT INTO tessary_queue_barriers (thread_id, blocker_operation_id, state, "
                 "blocked_until_seq, updated_at) VALUES (?1, ?2, 'blocked', ?3, ?4) "
                 "ON CONFLICT(thread_id) DO UPDATE SET blocker_operation_id=excluded."
                 "blocker_operation_id, state='blocked', blocked_until_seq=excluded."
                 "blocked_until_seq, updated_at=excluded.updated_at",
                 thread_id, blocker, water_mark, now));
  return {};
}

// The turns that a new one pushes aside: still waiting, and at or below the mark of a barrier that
// is blocked. Without such a barrier the join gives nothing, so an ordinary queue is left alone.
// The effect comes along because accept_turn reports it in the event.
Result<std::vector<std::pair<std::string, std::string>>> list_superseded_candidates(
    StoreDb& db, std::string_view thread_id, std::string_view leave_out) {
  auto rows = TRY(db.query<std::string, std::string>(
      QuerySteps{"准备被顶掉排队项查询失败：", "读取被顶掉排队项失败：", "解码被顶掉排队项失败："},
      "SELECT o.operation_id, o.effect_state FROM tessary_operations o "
      "JOIN tessary_queue_barriers b ON b.thread_id = o.thread_id "
      "WHERE o.thread_id=?1 AND o.operation_id<>?2 "
      "AND o.state IN ('queued', 'waiting_resource') AND b.state='blocked' "
      "AND o.accepted_seq <= b.blocked_until_seq ORDER BY o.accepted_seq",
      thread_id, leave_out));
  std::vector<std::pair<std::string, std::string>> items;
  for (auto& [id, effect] : rows) items.emplace_back(std::move(id), std::move(effect));
  return items;
}

// Stores a turn in one transaction: workspace, thread, operation, then the events and the cursor.
// An error on the way returns before the commit. The epoch passed in is used when the thread is
// new; a known thread keeps its own.
Result<TessaryOperationRecord> accept_turn(StoreDb& db, const AcceptTurnInput& input,
                                           std::string_view operation_id, std::string_view epoch,
                                           std::int64_t now) {
  const std::pair<std::string_view, const std::string*> ids[] = {
      {"clientOperationId", &input.client_operation_id},
      {"deviceId", &input.device_id},
      {"threadId", &input.thread_id},
      {"projectId", &input.project_id},
      {"workspaceId", &input.workspace_id},
      {"rootRef", &input.root_ref},
      {"runtimeCwd", &input.runtime_cwd},
      {"billingScopeId", &input.billing_scope_id},
  };
  for (const auto& [key, id] : ids) TRY(check_id(key, *id));
  const auto& kind = input.workspace_kind;
  TRY(check_workspace_kind(kind));
  // size() counts bytes, so text at three bytes a character, as common Chinese characters are in
  // UTF-8, reaches the limit after about 333,333 of them.
  if (trim(input.prompt).empty() || input.prompt.size() > 1'000'000) {
    return fail("prompt 为空或超过本机安全上限");
  }

  auto transaction = TRY(db.begin_immediate("开始接受 turn 事务失败："));
  // A resent request gets the stored operation, marked duplicate, and no second one is written;
  // the lookup lies in the same transaction as the insert for that reason. Device and client id
  // decide alone: the prompt and the other contents are not compared.
  if (auto known =
          TRY(find_operation_by_client_id(db, input.device_id, input.client_operation_id, true))) {
    TRY(StoreDb::commit("结束幂等读取事务失败：", transaction));
    return std::move(*known);
  }

  TRY(upsert_workspace(db, "登记 Tessary workspace 失败：", input.workspace_id, input.project_id,
                       kind, input.root_ref, input.repo_fingerprint, now));

  // A thread stays with the workspace of its first turn. For a known thread the codex thread id
  // and the cwd of this call are not written either.
  const auto bound = TRY(db.query_first<std::string>(
      "读取 thread workspace 失败：", "SELECT workspace_id FROM tessary_threads WHERE thread_id=?1",
      input.thread_id));
  if (bound && *bound != input.workspace_id) {
    return fail("该 thread 已绑定另一工作区，必须先完成显式 Handoff");
  }
  if (!bound) {
    TRY(db.execute("登记 Tessary thread 失败：",
                   "INSERT INTO tessary_threads (thread_id, codex_thread_id, workspace_id, owner, "
                   "owner_generation, epoch, last_seq, state, runtime_cwd, created_at, updated_at) "
                   "VALUES (?1, ?2, ?3, 'idle', 0, ?4, 0, 'idle', ?5, ?6, ?6)",
                   input.thread_id, input.codex_thread_id, input.workspace_id, epoch,
                   input.runtime_cwd, now));
  }

  // Numbers count per thread from 1. They decide the order of its turns, since created_at can
  // repeat or go back with the clock.
  const auto accepted_seq = TRY(db.query_one<std::int64_t>(
      "分配 Tessary operation 接收序号失败：",
      "SELECT COALESCE(MAX(accepted_seq), 0) + 1 FROM tessary_operations WHERE thread_id=?1",
      input.thread_id));
  // dispatchable_operations reads these keys back, so a renamed key has to change there too.
  const json::Value request = json::Object{{"artifactIds", text_list(input.artifact_ids)},
                                           {"attachmentPaths", text_list(input.attachment_paths)},
                                           {"billingScopeId", input.billing_scope_id},
                                           {"effort", input.effort},
                                           {"model", input.model},
                                           {"prompt", input.prompt}};
  TRY(db.execute("写入 Tessary operation 失败：",
                 "INSERT INTO tessary_operations (operation_id, client_operation_id, device_id, "
                 "thread_id, kind, request_json, delivery_state, effect_state, state, "
                 "codex_turn_id, accepted_seq, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, "
                 "'turn.submit', ?5, 'accepted', 'none', 'queued', NULL, ?6, ?7, ?7)",
                 operation_id, input.client_operation_id, input.device_id, input.thread_id,
                 json::to_text(request), accepted_seq, now));

  const auto [thread_epoch, last_seq] = TRY(db.query_one<std::string, std::int64_t>(
      "读取新 turn timeline cursor 失败：",
      "SELECT epoch, last_seq FROM tessary_threads WHERE thread_id=?1", input.thread_id));
  // seq runs on while last_seq keeps the value that the cursor is compared with. From 7, two
  // superseded turns get events 8 and 9, the user message gets 10, and the cursor moves from 7 to
  // 10 in one step.
  std::int64_t seq = last_seq;
  constexpr std::string_view kInsertEvent =
      "INSERT INTO tessary_timeline_events (thread_id, epoch, seq, operation_id, kind, "
      "payload_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

  const auto superseded = TRY(list_superseded_candidates(db, input.thread_id, operation_id));
  for (const auto& [held, effect] : superseded) {
    const auto cancelled = TRY(db.execute(
        "取消被顶掉的排队项失败：",
        "UPDATE tessary_operations SET state='cancelled', updated_at=?2 WHERE operation_id=?1 "
        "AND state IN ('queued', 'waiting_resource')",
        held, now));
    if (cancelled != 1) return fail("取消被顶掉的排队项时状态发生变化");
    const json::Value payload =
        json::Object{{"beforeEffect", effect == "none"}, {"reasonCode", "superseded_by_new_turn"}};
    TRY(db.execute("写入被顶掉排队项 timeline 失败：", kInsertEvent, input.thread_id, thread_epoch,
                   ++seq, held, "operation.cancelled", json::to_text(payload), now));
  }
  // With nothing superseded the barrier stays as it is. That does not hold up the new turn: its
  // accepted_seq is one above the thread's highest so far, hence above the mark.
  if (!superseded.empty()) {
    TRY(db.execute("解除同会话队列屏障失败：",
                   "UPDATE tessary_queue_barriers SET state='resumed', updated_at=?2 "
                   "WHERE thread_id=?1",
                   input.thread_id, now));
  }

  // The timeline gets the number of attachments; their paths stay in the operation's request.
  const json::Value message = json::Object{{"artifactIds", text_list(input.artifact_ids)},
                                           {"attachmentCount", input.attachment_paths.size()},
                                           {"clientOperationId", input.client_operation_id},
                                           {"text", input.prompt}};
  TRY(db.execute("写入用户消息 timeline 失败：", kInsertEvent, input.thread_id, thread_epoch, ++seq,
                 operation_id, "user.message", json::to_text(message), now));
  TRY(advance_cursor(db, "推进用户消息 timeline cursor 失败：",
                     "接受 turn 时 timeline cursor 发生并发变化",
                     "UPDATE tessary_threads SET last_seq=?2, state='queued', updated_at=?3 "
                     "WHERE thread_id=?1 AND epoch=?4 AND last_seq=?5",
                     input.thread_id, seq, now, thread_epoch, last_seq));

  auto stored =
      TRY(find_operation_by_client_id(db, input.device_id, input.client_operation_id, false));
  if (!stored) return fail("operation 写入后无法读回");
  TRY(StoreDb::commit("提交接受 turn 事务失败：", transaction));
  return std::move(*stored);
}

// Applies a report on an operation's progress. Delivery and effect may stay or rise, a terminal
// state may not be left, and a bad ending can put a barrier before the turns behind it. The words
// are checked before the store is touched; the stored values are read in the same transaction that
// writes the new ones.
Result<TessaryOperationRecord> transition_operation(StoreDb& db,
                                                    const TransitionOperationInput& input,
                                                    std::int64_t now) {
  TRY(check_id("operationId", input.operation_id));
  const auto delivery = delivery_state_order(input.delivery_state);
  if (!delivery) return fail("deliveryState 非法");
  const auto effect = effect_state_order(input.effect_state);
  if (!effect) return fail("effectState 非法");
  if (std::ranges::find(kStates, input.state) == kStates.end()) {
    return fail("operation state 非法");
  }

  auto transaction = TRY(db.begin_immediate("开始 operation 状态事务失败："));
  const auto [stored_delivery, stored_effect, stored_state] =
      TRY(db.query_one<std::string, std::string, std::string>(
          "operation 不存在或读取失败：",
          "SELECT delivery_state, effect_state, state FROM tessary_operations WHERE "
          "operation_id=?1",
          input.operation_id));
  // A stored value outside the vocabulary counts as beyond every level.
  if (*delivery < delivery_state_order(stored_delivery).value_or(4)) {
    return fail("deliveryState 不允许倒退");
  }
  const auto had_effect = effect_state_order(stored_effect);
  if (!had_effect || *effect < *had_effect) return fail("effectState 不允许倒退");
  // The same terminal state may be written again, so a late report can still raise the effect or
  // add the turn id.
  if (is_terminal(stored_state) && input.state != stored_state) {
    return fail("终态 operation 不允许隐式重新排队或改写");
  }

  // COALESCE keeps a known turn id when the report brings none.
  TRY(db.execute("更新 operation 状态失败：",
                 "UPDATE tessary_operations SET delivery_state=?2, effect_state=?3, state=?4, "
                 "codex_turn_id=COALESCE(?5, codex_turn_id), updated_at=?6 WHERE operation_id=?1",
                 input.operation_id, input.delivery_state, input.effect_state, input.state,
                 input.codex_turn_id, now));
  auto updated = TRY(read_operation(db, "读取更新后的 operation 失败：", input.operation_id));

  const bool ended_badly =
      input.state == "failed" || input.state == "cancelled" || input.state == "indeterminate";
  // An ending with effect none leaves the queue running: the barrier is for turns that may have
  // changed something.
  if (ended_badly && input.effect_state != "none") {
    // Looks for a waiting turn further back in the thread. If turn 3 fails with effect possible
    // while 4 is queued, 4 is held until resume_thread_queue lifts the barrier or a new turn
    // supersedes it; with nothing waiting behind 3, no barrier is written.
    const bool later_waits = TRY(db.query_one<bool>(
        "检查终态后的同会话队列失败：",
        "SELECT EXISTS(SELECT 1 FROM tessary_operations later JOIN tessary_operations current "
        "ON current.operation_id=?1 WHERE later.thread_id=current.thread_id AND later.state IN "
        "('queued', 'waiting_resource') AND later.accepted_seq > current.accepted_seq)",
        input.operation_id));
    // Set before the commit, so the ended turn and the hold on those behind it become visible
    // together.
    if (later_waits) TRY(set_queue_barrier(db, updated.thread_id, input.operation_id, now));
  }
  TRY(StoreDb::commit("提交 operation 状态失败：", transaction));
  return updated;
}

// One conditional UPDATE decides who runs the operation: of two callers the second finds it
// running and gets an empty result, as does a caller with an unknown id. Barriers are not looked
// at here; dispatchable_operations leaves held turns out of its list.
Result<std::optional<TessaryOperationRecord>> claim_operation_for_run(StoreDb& db,
                                                                      std::string_view operation_id,
                                                                      std::int64_t now) {
  TRY(check_id("operationId", operation_id));
  const auto claimed = TRY(db.execute(
      "认领 operation 失败：",
      "UPDATE tessary_operations SET state='running', delivery_state='accepted', updated_at=?2 "
      "WHERE operation_id=?1 AND state IN ('queued', 'waiting_resource')",
      operation_id, now));
  if (claimed != 1) return std::nullopt;
  return TRY(read_operation(db, "读取认领后的 operation 失败：", operation_id));
}

// Cancels a turn that has not started. A different thread, a state past waiting or an effect other
// than none gives an empty result, not an error, and the row stays as it was.
Result<std::optional<TessaryOperationRecord>> cancel_waiting_operation(
    StoreDb& db, std::string_view operation_id, std::string_view thread_id, std::int64_t now) {
  TRY(check_id("operationId", operation_id));
  TRY(check_id("threadId", thread_id));
  const auto cancelled = TRY(db.execute(
      "取消排队中的 operation 失败：",
      "UPDATE tessary_operations SET state='cancelled', updated_at=?3 WHERE operation_id=?1 AND "
      "thread_id=?2 AND state IN ('queued', 'waiting_resource') AND effect_state='none'",
      operation_id, thread_id, now));
  if (cancelled != 1) return std::nullopt;
  return TRY(read_operation(db, "读取取消后的 operation 失败：", operation_id));
}

// Checks the ids and marks a hit as duplicate, since it was stored before this lookup.
Result<std::optional<TessaryOperationRecord>> find_operation_by_client(
    StoreDb& db, std::string_view device_id, std::string_view client_operation_id) {
  TRY(check_id("deviceId", device_id));
  TRY(check_id("clientOperationId", client_operation_id));
  return find_operation_by_client_id(db, device_id, client_operation_id, true);
}

Result<std::vector<TessaryAcceptedTurn>> dispatchable_operations(StoreDb& db) {
  // The window works on the rows that pass the WHERE, so finished or held turns do not count. With
  // turn 1 stamped 100 and turn 2 stamped 90, both get due_at 100 and accepted_seq puts 1 first. A
  // blocked barrier hides the turns up to its mark: with mark 4, turn 5 is still listed.
  auto rows =
      TRY((db.query<std::string, std::string, std::string, std::string, std::string, std::string,
                    std::string, std::optional<std::string>, std::int64_t, std::int64_t,
                    std::string, std::optional<std::string>, std::string, std::string>(
          QuerySteps{"准备可调度 operation 查询失败：", "读取可调度 operation 失败：",
                     "解码可调度 operation 失败："},
          // By creation time, but never a thread's turn before one it accepted earlier: after
          // the clock was set back, a later turn can carry the earlier time, and the runner
          // takes each thread's turns in the order of this list. So a turn counts from the
          // latest time of the thread's turns up to it, which is its own time while the clock
          // only goes forward.
          "SELECT operation_id, client_operation_id, device_id, thread_id, delivery_state, "
          "effect_state, state, codex_turn_id, created_at, updated_at, request_json, "
          "codex_thread_id, runtime_cwd, workspace_id FROM ("
          "SELECT o.operation_id, o.client_operation_id, o.device_id, o.thread_id, "
          "o.delivery_state, o.effect_state, o.state, o.codex_turn_id, o.created_at, "
          "o.updated_at, o.request_json, t.codex_thread_id, t.runtime_cwd, t.workspace_id, "
          "o.accepted_seq, max(o.created_at) OVER (PARTITION BY o.thread_id ORDER BY "
          "o.accepted_seq) AS due_at "
          "FROM tessary_operations o JOIN tessary_threads t ON t.thread_id = o.thread_id "
          "WHERE o.state IN ('queued', 'waiting_resource') AND NOT EXISTS (SELECT 1 FROM "
          "tessary_queue_barriers b WHERE b.thread_id = o.thread_id AND b.state = 'blocked' "
          "AND b.blocked_until_seq >= o.accepted_seq)) "
          "ORDER BY due_at, thread_id, accepted_seq")));
  std::vector<TessaryAcceptedTurn> turns;
  for (auto& row : rows) {
    // Columns 10 to 13 follow the ten of the record. A column added to the record shifts these
    // numbers and the length of the index sequence below.
    const auto& request = std::get<10>(row);
    auto& codex_thread = std::get<11>(row);
    auto& cwd = std::get<12>(row);
    auto& workspace = std::get<13>(row);
    auto parsed = json::parse(request);
    // One unreadable request fails the whole call, and no list is returned.
    if (!parsed) return fail("operation request 已损坏：" + parsed.error().message);
    auto prompt = parsed->find("prompt") ? parsed->find("prompt")->as_string() : std::nullopt;
    if (!prompt || trim(*prompt).empty()) return fail("operation request 缺少 prompt");
    auto billing = (*parsed)["billingScopeId"].as_string();
    if (!billing || trim(*billing).empty()) return fail("operation request 缺少 billingScopeId");
    turns.push_back(
        {operation_record_from_row(front_of(row, std::make_index_sequence<10>()), false),
         std::string(*prompt), string_elements((*parsed)["artifactIds"]),
         string_elements((*parsed)["attachmentPaths"]), trimmed_text((*parsed)["model"]),
         trimmed_text((*parsed)["effort"]), std::move(codex_thread), std::move(cwd),
         std::move(workspace), std::string(*billing)});
  }
  return turns;
}

// Lifts the barrier for the blocker that the caller names. If another operation has become the
// blocker since, the call fails, so a stale request does not release turns that are held for a
// newer reason.
Result<> resume_thread_queue(StoreDb& db, std::string_view thread_id,
                             std::string_view blocker_operation_id, std::int64_t now) {
  TRY(check_id("threadId", thread_id));
  TRY(check_id("blockerOperationId", blocker_operation_id));
  auto transaction = TRY(db.begin_immediate("开始继续同会话队列事务失败："));
  const auto resumed = TRY(db.execute(
      "解除同会话队列暂停失败：",
      "UPDATE tessary_queue_barriers SET state='resumed', updated_at=?3 WHERE thread_id=?1 AND "
      "blocker_operation_id=?2 AND state='blocked'",
      thread_id, blocker_operation_id, now));
  // Nothing changed, so the row is read to find out why. A barrier already resumed for this same
  // blocker counts as success, which lets a request be repeated; no barrier, or one with another
  // blocker, is an error.
  if (resumed == 0) {
    const auto barrier = TRY(db.query_first<std::string, std::string>(
        "读取同会话队列屏障失败：",
        "SELECT blocker_operation_id, state FROM tessary_queue_barriers WHERE thread_id=?1",
        thread_id));
    if (!barrier) return fail("此会话没有需要继续的后续任务");
    const auto& [blocker, state] = *barrier;
    if (blocker != blocker_operation_id || state != "resumed") {
      return fail("会话阻塞状态已经变化，请先同步最新状态");
    }
  }
  return StoreDb::commit("提交继续同会话队列失败：", transaction);
}

// Has to run before new work is claimed: it takes running and waiting_approval operations, sending
// notifications and threads owned by tessary as leftovers, and would settle live ones just the
// same. Queued turns keep their state. The clock is passed as a function because each operation
// gets its own time.
Result<std::uint64_t> reconcile_after_restart(StoreDb& db,
                                              const std::function<std::int64_t()>& now) {
  auto transaction = TRY(db.begin_immediate("开始 Tessary 重启恢复事务失败："));
  const std::int64_t started = now();
  // The state sending tells that the row was claimed, not that it arrived. Back in pending it
  // keeps its attempts and the available_at that the claim had found due.
  TRY(db.execute("恢复重启前在途通知失败：",
                 "UPDATE tessary_notification_outbox SET state='pending', updated_at=?1 "
                 "WHERE state='sending'",
                 started));
  // The owner becomes unknown, not idle, and the raised generation sets this state apart from the
  // one before.
  TRY(db.execute("封闭重启前未释放的会话所有权失败：",
                 "UPDATE tessary_threads SET owner='unknown', owner_generation=owner_generation+1, "
                 "owner_reason_code='desktop_restarted_before_writer_release', updated_at=?1 "
                 "WHERE owner='tessary'",
                 started));
  const auto in_flight = TRY(db.query<std::string, std::string>(
      QuerySteps{"读取重启在途 operation 失败：", "读取重启在途 operation 失败：",
                 "解码重启在途 operation 失败："},
      "SELECT operation_id, thread_id FROM tessary_operations WHERE state IN ('running', "
      "'waiting_approval') ORDER BY created_at, thread_id, accepted_seq"));
  const std::string payload = json::to_text(
      json::Value(json::Object{{"reasonCode", "desktop_restarted_while_effect_possible"}}));
  for (const auto& [operation, thread] : in_flight) {
    const std::int64_t at = now();
    // The store cannot tell whether the turn took effect, so delivery and state become
    // indeterminate and the effect possible. The row is written directly, as transition_operation
    // would begin a transaction of its own.
    TRY(db.execute("标记重启结果未知失败：",
                   "UPDATE tessary_operations SET delivery_state='indeterminate', "
                   "effect_state='possible', state='indeterminate', updated_at=?2 WHERE "
                   "operation_id=?1 AND state IN ('running', 'waiting_approval')",
                   operation, at));
    // Read afresh for each operation: a thread with two in flight at last_seq 7 gets event 8 for
    // the first and 9 for the second.
    const auto [epoch, last_seq] = TRY(db.query_one<std::string, std::int64_t>(
        "读取重启 timeline cursor 失败：",
        "SELECT epoch, last_seq FROM tessary_threads WHERE thread_id=?1", thread));
    TRY(db.execute("写入重启结果未知事件失败：",
                   "INSERT INTO tessary_timeline_events (thread_id, epoch, seq, operation_id, "
                   "kind, payload_json, created_at) VALUES (?1, ?2, ?3, ?4, "
                   "'operation.indeterminate', ?5, ?6)",
                   thread, epoch, last_seq + 1, operation, payload, at));
    TRY(advance_cursor(db, "推进重启 timeline cursor 失败：",
                       "重启恢复期间 timeline cursor 发生并发变化",
                       "UPDATE tessary_threads SET last_seq=?2, updated_at=?3 WHERE thread_id=?1 "
                       "AND epoch=?4 AND last_seq=?5",
                       thread, last_seq + 1, at, epoch, last_seq));
    TRY(db.execute("过期重启前待处理审批失败：",
                   "UPDATE tessary_approvals SET state='expired', updated_at=?2 WHERE "
                   "operation_id=?1 AND state='pending'",
                   operation, at));
    // Set even if nothing waits, unlike in transition_operation. With two in flight in one thread,
    // the later one in the list ends up as the blocker, and that is the id resume_thread_queue has
    // to be given.
    TRY(set_queue_barrier(db, thread, operation, at));
  }
  TRY(StoreDb::commit("提交 Tessary 重启恢复失败：", transaction));
  return in_flight.size();
}

// Barriers are not consulted, so held turns are listed too, next to those that are running,
// waiting for approval or indeterminate.
Result<std::vector<TessaryOperationRecord>> recoverable_operations(StoreDb& db) {
  static const std::string sql =
      std::string(kOperationColumns) +
      "WHERE state IN ('queued', 'waiting_resource', 'running', 'waiting_approval', "
      "'indeterminate') ORDER BY created_at, thread_id, accepted_seq";
  auto rows =
      TRY((db.query<std::string, std::string, std::string, std::string, std::string, std::string,
                    std::string, std::optional<std::string>, std::int64_t, std::int64_t>(
          QuerySteps{"准备恢复 operation 查询失败：", "读取恢复 operation 失败：",
                     "解码恢复 operation 失败："},
          sql)));
  std::vector<TessaryOperationRecord> records;
  for (auto& row : rows) records.push_back(operation_record_from_row(std::move(row), false));
  return records;
}

// Gives a device one lasting token per thread. The candidate is inserted if the pair has none, and
// otherwise the insert does nothing; the stored token is then read back. Calls with tok-1 and then
// tok-2 both return tok-1.
Result<std::string> thread_token_for_device(StoreDb& db, std::string_view phone_device_id,
                                            std::string_view thread_id, std::string_view candidate,
                                            std::int64_t now) {
  TRY(check_id("phoneDeviceId", phone_device_id));
  TRY(check_id("threadId", thread_id));
  TRY(db.execute("创建不透明会话令牌失败：",
                 "INSERT INTO tessary_thread_tokens (device_id, thread_id, opaque_thread_token, "
                 "created_at) VALUES (?1, ?2, ?3, ?4) ON CONFLICT(device_id, thread_id) DO NOTHING",
                 phone_device_id, thread_id, candidate, now));
  return db.query_one<std::string>(
      "读取不透明会话令牌失败：",
      "SELECT opaque_thread_token FROM tessary_thread_tokens WHERE device_id=?1 AND thread_id=?2",
      phone_device_id, thread_id);
}

}  // namespace pelmora::tessary
