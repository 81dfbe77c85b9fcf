/*
 * Builds a health report of the store from SQLite's integrity verdict, two file sizes and a series
 * of row counts. Every count is a query of its own, with no transaction opened here around them,
 * so a write in between can leave two figures out of step. A failed query ends the report with its
 * error, while a file whose size can't be read counts as 0 bytes.
 */
#include "features/tessary/diagnostics.h"

#include <filesystem>

namespace pelmora::tessary {
namespace {

std::uint64_t size_or_zero(const Path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

}  // namespace

Result<std::map<std::string, std::int64_t>> tessary_store_grouped_counts(StoreDb& db,
                                                                         std::string_view sql) {
  auto rows = TRY((db.query<std::string, std::int64_t>(
      QuerySteps{"准备 Tessary 诊断计数失败：", "读取 Tessary 诊断计数失败：",
                 "解码 Tessary 诊断计数失败："},
      sql)));
  std::map<std::string, std::int64_t> counts;
  for (auto& [key, count] : rows) counts[std::move(key)] = count;
  return counts;
}

Result<TessaryStoreDiagnostics> tessary_diagnostics(StoreDb& db, const Path& database) {
  TessaryStoreDiagnostics report;
  // Damage is not an error here: quick_check(1) answers "ok" or a text about the first problem,
  // and either one lands in the report.
  report.integrity =
      TRY(db.query_one<std::string>("检查 Tessary 数据完整性失败：", "PRAGMA quick_check(1)"));
  report.database_bytes = size_or_zero(database);
  // `+=` joins without a separator, so "x.sqlite" becomes "x.sqlite-wal", the name SQLite gives
  // the log.
  Path wal = database;
  wal += "-wal";
  report.wal_bytes = size_or_zero(wal);
  report.thread_count = TRY(db.query_one<std::int64_t>("统计 Tessary 会话失败：",
                                                       "SELECT count(*) FROM tessary_threads"));
  report.pending_approvals = TRY(db.query_one<std::int64_t>(
      "统计 Tessary 待审批失败：", "SELECT count(*) FROM tessary_approvals WHERE state='pending'"));
  // With blocked_until_seq 7, a queued operation with accepted_seq 5 makes the barrier count; one
  // with 8 does not.
  report.blocked_queues = TRY(db.query_one<std::int64_t>(
      "统计 Tessary 阻塞队列失败：",
      "SELECT count(*) FROM tessary_queue_barriers b WHERE b.state='blocked' AND EXISTS (SELECT 1 "
      "FROM tessary_operations o WHERE o.thread_id=b.thread_id AND o.state IN ('queued', "
      "'waiting_resource') AND o.accepted_seq <= b.blocked_until_seq)"));
  report.operation_states = TRY(tessary_store_grouped_counts(
      db, "SELECT state, count(*) FROM tessary_operations GROUP BY state ORDER BY state"));
  report.ownership_states = TRY(tessary_store_grouped_counts(
      db, "SELECT owner, count(*) FROM tessary_threads GROUP BY owner ORDER BY owner"));
  report.notification_states = TRY(tessary_store_grouped_counts(
      db, "SELECT state, count(*) FROM tessary_notification_outbox GROUP BY state ORDER BY state"));
  return report;
}

}  // namespace pelmora::tessary
