/*
 * Keeps the link between a Tessary thread and the Codex thread it writes to, in two columns of its
 * row: the current binding and the one it was forked from. The two binding functions read the old
 * value and write the new one inside one transaction. The lookups go from either side to the
 * other, and the execution context adds the folder and billing scope that the next turn needs.
 */
#include "features/tessary/binding.h"

#include "core/base/text.h"
#include "core/json/json.h"
#include "features/tessary/store.h"

namespace pelmora::tessary {
namespace {

constexpr std::string_view kBinding =
    "SELECT codex_thread_id FROM tessary_threads WHERE thread_id=?1";

// Two kinds of nothing are told apart: a missing row is a failure, while a row whose column is
// NULL gives nullopt, a thread that is not bound yet.
Result<std::optional<std::string>> read_binding(StoreDb& db, std::string_view thread_id) {
  auto row = TRY(db.query_first<std::optional<std::string>>("读取 Codex thread 绑定失败：",
                                                            kBinding, thread_id));
  if (!row) return fail("Tessary thread 不存在");
  return std::move(*row);
}

}  // namespace

Result<> bind_codex_thread(StoreDb& db, std::string_view thread_id,
                           std::string_view codex_thread_id, std::int64_t now) {
  TRY(check_id("threadId", thread_id));
  TRY(check_id("codexThreadId", codex_thread_id));
  // The write lock is taken before the read, so no other connection can bind the thread between
  // the check and the update.
  auto transaction = TRY(db.begin_immediate("开始绑定 Codex thread 事务失败："));
  const auto bound = TRY(read_binding(db, thread_id));
  if (!bound) {
    // A Codex thread that another Tessary thread already holds fails here, on the column's UNIQUE
    // constraint.
    TRY(db.execute("绑定 Codex thread 失败：",
                   "UPDATE tessary_threads SET codex_thread_id=?2, updated_at=?3 WHERE "
                   "thread_id=?1 AND codex_thread_id IS NULL",
                   thread_id, codex_thread_id, now));
  } else if (*bound != codex_thread_id) {
    // Nothing has been written at this point, so the existing binding stays.
    return fail("该 Tessary thread 已绑定另一个 Codex thread，禁止静默 fork");
  }
  // Also reached when the same Codex thread was bound already; the row then keeps its old
  // updated_at.
  return StoreDb::commit("提交 Codex thread 绑定失败：", transaction);
}

Result<> rebind_codex_thread_after_fork(StoreDb& db, std::string_view thread_id,
                                        std::string_view codex_thread_id, std::int64_t now) {
  TRY(check_id("threadId", thread_id));
  TRY(check_id("codexThreadId", codex_thread_id));
  auto transaction = TRY(db.begin_immediate("开始改绑 Codex thread 事务失败："));
  const auto previous = TRY(read_binding(db, thread_id));
  // coalesce keeps the first origin: a thread moved from C to D and then to E still records C. If
  // the thread was never bound, previous is NULL and no origin is recorded.
  TRY(db.execute("改绑 Codex thread 失败：",
                 "UPDATE tessary_threads SET codex_thread_id=?2, forked_from_codex_thread_id="
                 "coalesce(forked_from_codex_thread_id, ?3), updated_at=?4 WHERE thread_id=?1",
                 thread_id, codex_thread_id, previous, now));
  return StoreDb::commit("提交 Codex thread 改绑失败：", transaction);
}

Result<bool> release_adopted_codex_thread(StoreDb& db, std::string_view thread_id) {
  TRY(check_id("threadId", thread_id));
  // Condition and deletion are one statement, so no operation can be accepted between them.
  const auto deleted = TRY(db.execute(
      "撤销本机会话接管失败：",
      "DELETE FROM tessary_threads WHERE thread_id=?1 AND codex_thread_id IS NOT NULL AND NOT "
      "EXISTS (SELECT 1 FROM tessary_operations o WHERE o.thread_id=?1)",
      thread_id));
  // False covers an unknown thread, one without a binding and one that has operations, without
  // telling them apart.
  return deleted > 0;
}

Result<std::optional<std::string>> thread_for_codex_thread(StoreDb& db,
                                                           std::string_view codex_thread_id) {
  TRY(check_id("codexThreadId", codex_thread_id));
  return db.query_first<std::string>(
      "查询已接管本机会话失败：",
      "SELECT thread_id FROM tessary_threads WHERE codex_thread_id=?1 OR "
      "forked_from_codex_thread_id=?1 LIMIT 1",
      codex_thread_id);
}

// The id is not checked, so an empty one gives nullopt where thread_for_codex_thread would fail.
Result<std::optional<std::string>> lookup_thread_by_codex_thread(StoreDb& db,
                                                                 std::string_view codex_thread_id) {
  return db.query_first<std::string>(
      "", "SELECT thread_id FROM tessary_threads WHERE codex_thread_id=?1", codex_thread_id);
}

std::optional<std::string> codex_thread_to_probe(StoreDb& db, std::string_view thread_id) {
  // The current binding comes first, and the origin of a fork counts only where there is none. The
  // id is trimmed, so " t1 " finds t1.
  auto row = db.query_first<std::optional<std::string>>(
      "",
      "SELECT coalesce(codex_thread_id, forked_from_codex_thread_id) FROM tessary_threads WHERE "
      "thread_id=?1",
      trim(thread_id));
  // A thread that cannot be read has nothing to probe: it is writable.
  if (!row || !*row) return std::nullopt;
  // The value may still be nullopt, when the row exists but both columns are NULL.
  return std::move(**row);
}

Result<TessaryExecutionContext> thread_execution_context(StoreDb& db, std::string_view thread_id) {
  TRY(check_id("threadId", thread_id));
  // The join picks the operation with the highest accepted_seq. A thread without operations yields
  // no row and therefore fails, whereas a missing Codex thread is passed on as nullopt.
  auto [codex_thread, cwd, request] =
      TRY((db.query_one<std::optional<std::string>, std::string, std::string>(
          "读取 Tessary 会话执行上下文失败：",
          "SELECT t.codex_thread_id, t.runtime_cwd, o.request_json FROM tessary_threads t JOIN "
          "tessary_operations o ON o.operation_id=(SELECT latest.operation_id FROM "
          "tessary_operations latest WHERE latest.thread_id=t.thread_id ORDER BY "
          "latest.accepted_seq DESC LIMIT 1) WHERE t.thread_id=?1",
          thread_id)));
  auto parsed = TRY(prefixed("Tessary 会话执行上下文已损坏：", json::parse(request)));
  const auto billing = parsed["billingScopeId"].as_string();
  // An empty scope counts as missing, so a returned context has a non-empty one.
  if (!billing || billing->empty()) return fail("Tessary 会话缺少 billingScopeId");
  return TessaryExecutionContext{std::string(thread_id), std::move(codex_thread), std::move(cwd),
                                 std::string(*billing)};
}

}  // namespace pelmora::tessary
