#include "features/tessary/adoption.h"

#include "core/base/text.h"
#include "core/json/json.h"
#include "features/tessary/operations.h"
#include "features/tessary/store.h"

namespace pelmora::tessary {

Result<std::string> adopt_codex_thread(StoreDb& db, codex::CodexSessions& sessions,
                                       const AdoptCodexThreadInput& input, std::string_view epoch,
                                       std::int64_t now) {
  const auto home = sessions.codex_home();
  if (!home) return fail("无法定位用户主目录");
  const std::pair<std::string_view, const std::string*> ids[] = {
      {"threadId", &input.thread_id},   {"codexThreadId", &input.codex_thread_id},
      {"projectId", &input.project_id}, {"workspaceId", &input.workspace_id},
      {"rootRef", &input.root_ref},     {"runtimeCwd", &input.runtime_cwd},
  };
  for (const auto& [key, id] : ids) TRY(check_id(key, *id));
  TRY(check_workspace_kind(input.workspace_kind));

  const auto database = sessions.state_database();
  const auto found = database ? codex::tessary_codex_thread_lookup(*database, input.projects,
                                                                   input.codex_thread_id)
                              : std::nullopt;
  if (!found) return fail(codex::kCodexThreadInaccessible);
  if (found->project_id != input.project_id) return fail("这条本机会话不属于所选项目");
  // Read before the transaction, so that the write lock is held only for the inserts.
  const auto history =
      sessions.read_history(to_path(found->rollout_path),
                            {input.codex_thread_id, to_path(trim(found->cwd)),
                             sessions.codex_home(), codex::CodexMediaMode::MediaLocal},
                            600, false);

  auto transaction = TRY(db.begin_immediate("开始接管本机会话事务失败："));
  if (auto holder = TRY(db.query_first<std::string>(
          "查询已接管本机会话失败：",
          "SELECT thread_id FROM tessary_threads WHERE codex_thread_id=?1",
          input.codex_thread_id))) {
    TRY(StoreDb::commit("结束接管幂等读取事务失败：", transaction));
    return std::move(*holder);
  }
  TRY(upsert_workspace(db, "登记接管 workspace 失败：", input.workspace_id, input.project_id,
                       input.workspace_kind, input.root_ref, input.repo_fingerprint, now));
  TRY(db.execute("登记接管 Tessary thread 失败：",
                 "INSERT INTO tessary_threads (thread_id, codex_thread_id, workspace_id, owner, "
                 "owner_generation, epoch, last_seq, state, runtime_cwd, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, 'idle', 0, ?4, 0, 'idle', ?5, ?6, ?6)",
                 input.thread_id, input.codex_thread_id, input.workspace_id, epoch,
                 input.runtime_cwd, now));
  std::int64_t seq = 0;
  for (const auto& item : history.items) {
    TRY(db.execute("导入本机会话历史失败：",
                   "INSERT INTO tessary_timeline_events (thread_id, epoch, seq, operation_id, "
                   "kind, payload_json, created_at) VALUES (?1, ?2, ?3, NULL, ?4, ?5, ?6)",
                   input.thread_id, epoch, ++seq, item.kind, json::to_text(item.payload),
                   item.created_at >= 1 ? item.created_at : now));
  }
  if (seq > 0) {
    TRY(db.execute("推进接管会话 timeline cursor 失败：",
                   "UPDATE tessary_threads SET last_seq=?2, updated_at=?3 WHERE thread_id=?1",
                   input.thread_id, seq, now));
  }
  TRY(StoreDb::commit("提交接管本机会话事务失败：", transaction));
  return input.thread_id;
}

}  // namespace pelmora::tessary
