/*
 * Answers what a phone may see and reach: the list of threads, the Codex threads not yet taken
 * over, and the workspace of one thread. The listing reads its rows first, then passes the Codex
 * ids found in them to the caller's lookup, and only then opens a transaction in which it makes
 * tokens and shapes the rows. Stored data that breaks a rule fails the whole listing instead of
 * dropping one thread, except where only a title depends on it.
 */
#include "features/tessary/directory.h"

#include <algorithm>
#include <set>

#include "core/base/text.h"
#include "core/json/json.h"
#include "features/tessary/store.h"

namespace pelmora::tessary {
namespace {

// The 21 columns are taken by position, so their order must match the query's type list, the
// structured binding and the std::get<19> and std::get<20> in thread_directory. The LEFT JOINs
// keep a thread without operations, with NULL in the operation columns, while the plain JOIN drops
// a thread whose workspace row is missing. Latest and first operation go by accepted_seq, not by
// time.
constexpr std::string_view kDirectory = R"sql(
SELECT t.thread_id, w.project_id, t.owner, t.owner_generation, t.owner_reason_code,
       t.epoch, t.last_seq, t.updated_at,
       o.operation_id, o.client_operation_id, o.device_id, o.request_json,
       o.delivery_state, o.effect_state, o.state, o.created_at, o.updated_at,
       -- Only while the barrier still holds back a queued item: the phone shows a card for it,
       -- and a barrier whose range has emptied would keep that card for good.
       CASE WHEN barrier.state='blocked' AND EXISTS (
         SELECT 1 FROM tessary_operations blocked
          WHERE blocked.thread_id=t.thread_id
            AND blocked.state IN ('queued', 'waiting_resource')
            AND blocked.accepted_seq <= barrier.blocked_until_seq
       ) THEN barrier.blocker_operation_id END,
       first.request_json,
       t.codex_thread_id, t.forked_from_codex_thread_id
  FROM tessary_threads t
  JOIN tessary_workspaces w ON w.workspace_id=t.workspace_id
  LEFT JOIN tessary_queue_barriers barrier ON barrier.thread_id=t.thread_id
  LEFT JOIN tessary_operations o ON o.operation_id=(
    SELECT latest.operation_id FROM tessary_operations latest
     WHERE latest.thread_id=t.thread_id ORDER BY latest.accepted_seq DESC LIMIT 1)
  LEFT JOIN tessary_operations first ON first.operation_id=(
    SELECT earliest.operation_id FROM tessary_operations earliest
     WHERE earliest.thread_id=t.thread_id ORDER BY earliest.accepted_seq ASC LIMIT 1)
 ORDER BY t.updated_at DESC, t.thread_id LIMIT 500
)sql";

using Text = std::optional<std::string>;
using Number = std::optional<std::int64_t>;

// An operation in one of these states keeps its thread from being shown as archived. The set is
// wider than the one the barrier query uses, which leaves out 'running' and 'waiting_approval'.
bool operation_state_is_active(std::string_view state) {
  return state == "queued" || state == "running" || state == "waiting_resource" ||
         state == "waiting_approval";
}

// Serves only the title, so broken JSON or a missing prompt gives nothing and the next source is
// tried. The same flaw in the latest operation fails the listing.
std::optional<std::string> prompt_of(const Text& request) {
  if (!request) return std::nullopt;
  auto parsed = json::parse(*request);
  if (!parsed) return std::nullopt;
  auto prompt = (*parsed)["prompt"].as_string();
  return prompt ? std::optional<std::string>(*prompt) : std::nullopt;
}

// The pointer leads into `found` and is good only while that object lives unchanged. Null means
// either no id or an id not found, so a caller that must tell them apart checks the id first.
const codex::CodexThreadDirectoryEntry* entry_for(const codex::CodexThreadDirectory& found,
                                                  const Text& id) {
  if (!id) return nullptr;
  auto entry = found.threads.find(*id);
  return entry == found.threads.end() ? nullptr : &entry->second;
}

// Approvals reach their thread through their operation, so those of older operations are included,
// not just those of the latest one.
Result<std::vector<TessaryPendingApproval>> pending_approvals(StoreDb& db,
                                                              std::string_view thread_id) {
  const auto rows =
      TRY((db.query<std::string, std::string, std::string, std::string, std::int64_t, std::int64_t>(
          QuerySteps{"准备待审批目录失败：", "读取待审批目录失败：", "解码待审批目录失败："},
          "SELECT a.approval_id, a.operation_id, a.state, a.request_payload, a.expires_at, "
          "a.updated_at FROM tessary_approvals a JOIN tessary_operations o ON "
          "o.operation_id=a.operation_id WHERE o.thread_id=?1 AND a.state='pending' ORDER BY "
          "a.created_at",
          thread_id)));
  std::vector<TessaryPendingApproval> approvals;
  for (const auto& [id, operation, state, request, expires, updated] : rows) {
    const auto payload = TRY(prefixed("待审批 request 已损坏：", json::parse(request)));
    // Only a summary that is missing or not a string gets the fallback text: the payload [1] does,
    // while {"summary":""} keeps its empty text.
    const auto summary = payload["summary"].as_string();
    approvals.push_back({id, operation, std::string(thread_id), state,
                         std::string(summary.value_or("当前工具请求确认操作")), expires, updated});
  }
  return approvals;
}

}  // namespace

Result<std::vector<TessaryDirectoryThread>> thread_directory(
    StoreDb& db, std::string_view phone_device_id, const TokenMaker& token,
    const std::function<codex::CodexThreadDirectory(const std::vector<std::string>&)>&
        codex_threads) {
  TRY(check_id("phoneDeviceId", phone_device_id));
  // The extra parentheses keep the commas between the template arguments from splitting the
  // argument of TRY.
  const auto rows = TRY((
      db.query<std::string, std::string, std::string, std::int64_t, Text, std::string, std::int64_t,
               std::int64_t, Text, Text, Text, Text, Text, Text, Text, Number, Number, Text, Text,
               Text, Text>(QuerySteps{"准备 Tessary 会话目录失败：", "读取 Tessary 会话目录失败：",
                                      "解码 Tessary 会话目录失败："},
                           kDirectory)));

  // The set asks for an id once even if several threads share it, and in sorted order. Blank ids
  // are left out, but the others go in untrimmed, because entry_for looks them up exactly as
  // stored.
  std::set<std::string> ids;
  for (const auto& row : rows) {
    for (const Text& id : {std::get<19>(row), std::get<20>(row)}) {
      if (id && !trim(*id).empty()) ids.insert(*id);
    }
  }
  // Called before the transaction begins, so none is open during the lookup in Codex's data. It is
  // called with an empty list too.
  const auto found = codex_threads(std::vector<std::string>(ids.begin(), ids.end()));

  // The tokens of a first listing are 500 inserts: one commit, not one sync to the disk each.
  // Deferred, so that the file is taken only by the first insert, as it would be without the
  // transaction: while another program writes, an empty directory needs nothing and a token
  // waits for the file as that insert.
  auto transaction = TRY(db.begin_deferred("开始 Tessary 会话目录事务失败："));
  // The lambda catches the early returns of TRY and fail: a bad row leaves only the lambda, and
  // the commit below still runs.
  auto listed = [&]() -> Result<std::vector<TessaryDirectoryThread>> {
    std::vector<TessaryDirectoryThread> threads;
    for (const auto& [thread_id, project_id, owner, generation, reason, epoch, last_seq, updated_at,
                      op_id, op_client, op_device, op_request, op_delivery, op_effect, op_state,
                      op_created, op_updated, blocker, first_request, codex_thread, forked_from] :
         rows) {
      // The token is made before the row's operation is checked, so a row refused further down
      // already has its token.
      TessaryDirectoryThread thread{.id = thread_id,
                                    .opaque_thread_token = TRY(token(phone_device_id, thread_id)),
                                    .project_id = project_id,
                                    .owner = owner,
                                    .owner_generation = generation,
                                    .owner_reason_code = reason,
                                    .epoch = epoch,
                                    .last_seq = last_seq,
                                    .updated_at = updated_at,
                                    .queue_blocked_by_operation_id = blocker};
      // The eight columns come from the same joined row as op_id, so they must be all set with it
      // or all NULL without it. The dereferences below rely on this: an op_id with a NULL
      // device_id is refused here.
      const bool whole = op_client && op_device && op_request && op_delivery && op_effect &&
                         op_state && op_created && op_updated;
      const bool none = !op_client && !op_device && !op_request && !op_delivery && !op_effect &&
                        !op_state && !op_created && !op_updated;
      if (op_id ? !whole : !none) return fail("会话目录 latest operation 字段不完整");
      bool active = false;
      if (op_id) {
        const auto request =
            TRY(prefixed("会话目录 operation request 已损坏：", json::parse(*op_request)));
        const auto prompt = request["prompt"].as_string();
        if (!prompt) return fail("会话目录 operation 缺少 prompt");
        thread.latest_operation = TessaryDirectoryOperation{
            *op_id,       *op_client, *op_device, thread_id,   project_id, std::string(*prompt),
            *op_delivery, *op_effect, *op_state,  *op_created, *op_updated};
        active = operation_state_is_active(*op_state);
      }
      // The state shown is that of the latest operation, not the thread's own column. A thread
      // without operations shows as "succeeded".
      thread.state = op_state.value_or("succeeded");

      // An entry that Codex lists decides by its own flag. One that is not listed counts as
      // archived only if the lookup read everything, and then updated_at stands in for the unknown
      // time: a thread last updated at 7 gets 7. After an incomplete lookup absence proves
      // nothing, and the field stays empty.
      std::optional<std::int64_t> archived_at;
      if (codex_thread) {
        if (const auto* entry = entry_for(found, codex_thread)) {
          if (entry->archived) archived_at = entry->archived_at_ms;
        } else if (found.complete) {
          archived_at = updated_at;  // gone from Codex's database
        }
      }
      if (!active) thread.archived_at = archived_at;

      thread.pending_approvals = TRY(pending_approvals(db, thread_id));

      // The first source that yields a title wins: the thread's own Codex title, the title of the
      // thread it was forked from, the first prompt, the latest prompt, then a fixed placeholder.
      // A Codex title of blanks alone counts as none.
      std::optional<std::string> title;
      for (const Text& id : {codex_thread, forked_from}) {
        const auto* entry = entry_for(found, id);
        if (!title && entry && !trim(entry->title).empty()) title = std::string(trim(entry->title));
      }
      if (!title) title = prompt_of(first_request);
      if (!title && thread.latest_operation) title = thread.latest_operation->prompt;
      thread.title = title.value_or("未命名会话");
      threads.push_back(std::move(thread));
    }
    return threads;
  }();
  // Committed also when a row fails: the tokens made for the rows before it stay, as they would
  // had each been committed alone.
  TRY(StoreDb::commit("提交 Tessary 会话目录令牌失败：", transaction));
  // If the commit itself fails, its error is returned in place of the listing or of the row's
  // error.
  return listed;
}

Result<std::vector<codex::TessaryCodexThreadRow>> without_adopted(
    StoreDb& db, std::vector<codex::TessaryCodexThreadRow> rows) {
  if (rows.empty()) return rows;
  // NULLs are filtered out because the result is read as plain strings. UNION also merges an id
  // that appears in both columns.
  const auto adopted = TRY(db.query<std::string>(
      QuerySteps{"准备已接管会话查询失败：", "读取已接管会话失败：", "解码已接管会话失败："},
      "SELECT codex_thread_id FROM tessary_threads WHERE codex_thread_id IS NOT NULL UNION "
      "SELECT forked_from_codex_thread_id FROM tessary_threads WHERE "
      "forked_from_codex_thread_id IS NOT NULL"));
  const std::set<std::string, std::less<>> taken(adopted.begin(), adopted.end());
  // erase_if keeps the remaining rows in the order in which they came.
  std::erase_if(rows, [&](const auto& row) { return taken.contains(row.codex_thread_id); });
  return rows;
}

// The first query settles whether the thread exists and belongs to the project, so a refusal comes
// before the workspace's details are read.
Result<std::optional<TessaryWorkspaceBinding>> thread_workspace_binding(
    StoreDb& db, std::string_view thread_id, std::string_view project_id) {
  TRY(check_id("threadId", thread_id));
  const auto place = TRY((db.query_first<std::string, std::string>(
      "读取会话工作目录失败：",
      "SELECT w.project_id, t.runtime_cwd FROM tessary_threads t JOIN tessary_workspaces w ON "
      "w.workspace_id=t.workspace_id WHERE t.thread_id=?1",
      thread_id)));
  if (!place) return std::nullopt;
  const auto& [bound_project, cwd] = *place;
  if (bound_project != project_id) return fail("这条会话不属于所选项目");
  // Bound by value, so that the strings can be moved into the result; `cwd` refers into the const
  // `place` and is copied.
  auto [workspace, kind, root, fingerprint] =
      TRY((db.query_one<std::string, std::string, std::string, Text>(
          "读取已绑定工作区失败：",
          "SELECT w.workspace_id, w.kind, w.root_ref, w.repo_fingerprint FROM tessary_threads t "
          "JOIN tessary_workspaces w ON w.workspace_id=t.workspace_id WHERE t.thread_id=?1",
          thread_id)));
  return TessaryWorkspaceBinding{
      std::move(workspace),   std::move(kind), std::move(root), std::move(fingerprint), cwd,
      std::string(project_id)};
}

}  // namespace pelmora::tessary
