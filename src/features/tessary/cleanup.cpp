/*
 * Deletes expired rows first, then the files those rows named, then old files in the folder that
 * no remaining row names. The transaction gathers each expired thread's locators before its rows
 * go, because afterwards nothing would lead to those files. The last sweep compares the folder's
 * entries with the locators still in the table. Database errors and an unreadable folder end the
 * run, while a file that stays only raises a count.
 */
#include "features/tessary/cleanup.h"

#include <filesystem>
#include <set>

#include "core/base/log.h"
#include "features/codex/sessions/rollout.h"
#include "features/tessary/artifacts.h"
#include "features/tessary/store.h"

namespace pelmora::tessary {
namespace {

// Milliseconds in a day, 24 * 60 * 60 * 1000, to match `now` and the stored times.
constexpr std::int64_t kDay = 86'400'000;

// At least one ended operation is required, so a thread without operations is not picked, however
// old it is. A single live operation, pending approval or blocked barrier keeps the thread. The
// age test is strict: a thread updated exactly at the cutoff stays.
constexpr std::string_view kExpiredThreads = R"sql(
SELECT t.thread_id FROM tessary_threads t
 WHERE t.updated_at < ?1 AND t.owner='idle'
   AND EXISTS (SELECT 1 FROM tessary_operations terminal WHERE terminal.thread_id=t.thread_id
                  AND terminal.state IN ('succeeded', 'failed', 'cancelled'))
   AND NOT EXISTS (SELECT 1 FROM tessary_operations o WHERE o.thread_id=t.thread_id
                  AND o.state IN ('queued', 'waiting_resource', 'running', 'waiting_approval',
                                  'indeterminate'))
   AND NOT EXISTS (SELECT 1 FROM tessary_approvals a
                     JOIN tessary_operations o ON o.operation_id=a.operation_id
                    WHERE o.thread_id=t.thread_id AND a.state='pending')
   AND NOT EXISTS (SELECT 1 FROM tessary_queue_barriers b
                    WHERE b.thread_id=t.thread_id AND b.state='blocked')
)sql";

/// Removes a file; false when it is there and stays.
bool remove_existing(const Path& file, bool& removed) {
  std::error_code error;
  // Removing a file that is already gone sets no error and gives false, so the caller sees success
  // with `removed` false and counts nothing.
  removed = std::filesystem::remove(file, error);
  return !error;
}

/// Whether a locator names a file in the folder, its components taken as written: after the
/// folder's comes a name, and no "..", which would leave the folder. Nor is ".." taken away
/// beforehand: where it leads depends on the links before it.
bool names_file_in(const Path& file, const Path& folder) {
  // The walk below steps past the folder's components without comparing them, so it relies on this
  // check.
  if (!path_lies_inside(file, folder)) return false;
  auto part = file.begin();
  for (const auto& component : folder) {
    // A folder written with a trailing slash ends in an empty component, which the file's path
    // does not have at that place.
    if (!component.empty()) ++part;
  }
  // With the folder's part behind it, "x.png" gives true, "." gives false for want of a name, and
  // "../x.png" gives false at once.
  bool named = false;
  for (; part != file.end(); ++part) {
    if (*part == "..") return false;
    if (!part->empty() && *part != ".") named = true;
  }
  return named;
}

}  // namespace

Result<TessaryCleanupReport> run_cleanup(StoreDb& db, const Path& artifacts, std::int64_t now) {
  TessaryCleanupReport report;
  std::vector<std::string> files;
  {
    auto transaction = TRY(db.begin_immediate("开始 Tessary 清理事务失败："));
    report.notifications = TRY(db.execute(
        "清理过期通知元数据失败：",
        "DELETE FROM tessary_notification_outbox WHERE state='delivered' AND updated_at < ?1",
        now - 30 * kDay));
    const auto expired = TRY(db.query<std::string>(
        QuerySteps{"准备过期会话查询失败：", "读取过期会话失败：", "解码过期会话失败："},
        kExpiredThreads, now - 90 * kDay));
    report.threads = expired.size();
    for (const auto& thread : expired) {
      auto locators = TRY(db.query<std::string>(
          QuerySteps{"准备过期产物查询失败：", "读取过期产物失败：", "解码过期产物失败："},
          "SELECT local_locator FROM tessary_artifacts WHERE thread_id=?1", thread));
      files.insert(files.end(), locators.begin(), locators.end());
      // The barrier first: its blocker may not go while it names it.
      TRY(db.execute("清理过期队列屏障失败：",
                     "DELETE FROM tessary_queue_barriers WHERE thread_id=?1", thread));
      TRY(db.execute("清理过期 operation 失败：",
                     "DELETE FROM tessary_operations WHERE thread_id=?1", thread));
      TRY(db.execute("清理过期会话投影失败：", "DELETE FROM tessary_threads WHERE thread_id=?1",
                     thread));
    }
    TRY(StoreDb::commit("提交 Tessary 清理事务失败：", transaction));
  }

  for (const auto& locator : files) {
    const Path file = to_path(locator);
    bool removed = false;
    // The order of the two tests matters: a locator that fails the first is counted but never
    // reaches the removal.
    if (!names_file_in(file, artifacts) || !remove_existing(file, removed)) {
      ++report.failed_files;
    } else if (removed) {
      ++report.artifact_files;
    }
  }

  // Read after the commit, so the deleted threads' locators are no longer in it. A file of theirs
  // that stayed on disk is now unnamed and falls to the 7-day sweep, unless another row names it.
  const auto named = TRY(db.query<std::string>(
      QuerySteps{"准备产物引用查询失败：", "读取产物引用失败：", "解码产物引用失败："},
      "SELECT local_locator FROM tessary_artifacts"));
  const std::set<std::string, std::less<>> kept(named.begin(), named.end());
  std::error_code error;
  std::filesystem::directory_iterator entries(artifacts, error);
  if (error) return fail("读取 Tessary 产物目录失败：" + error.message());
  // Stepping with an error code: an entry that cannot be read ends the listing, it throws nothing.
  for (std::filesystem::directory_iterator end; !error && entries != end;
       entries.increment(error)) {
    const auto& entry = *entries;
    std::error_code entry_error;
    // The entry itself, not what a link in its place names.
    const auto status = entry.symlink_status(entry_error);
    if (entry_error || !std::filesystem::is_regular_file(status)) continue;
    const Path file = artifacts / entry.path().filename();
    // The lookup compares text, so a file counts as named only if a row spells its locator exactly
    // this way.
    if (kept.contains(artifact_locator(file))) continue;
    const auto written = entry.last_write_time(entry_error);
    if (entry_error) continue;
    const auto written_ms = codex::file_time_ms(written);
    // A file whose time cannot be converted is kept, and so is one exactly 7 days old.
    if (!written_ms || *written_ms >= now - 7 * kDay) continue;
    bool removed = false;
    if (remove_existing(file, removed) && removed) {
      ++report.orphan_files;
    } else {
      ++report.failed_files;
    }
  }
  log("tessary",
      "cleanup threads={} notifications={} artifact_files={} orphan_files={} "
      "failed_files={}",
      report.threads, report.notifications, report.artifact_files, report.orphan_files,
      report.failed_files);
  return report;
}

}  // namespace pelmora::tessary
