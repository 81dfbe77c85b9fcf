#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "features/gateway/log/calendar.h"
#include "features/gateway/log/usage_log_row.h"
#include "features/gateway/log/usage_rollups.h"

namespace pelmora::gateway {

/// "proxy-2026-03-09.jsonl": the log of one local day.
std::string log_file_name(std::string_view date);
/// The date of a log file's name, or none for any other file.
std::optional<std::string> log_file_date(const Path& file);

/// Adds the row to the day's file as one line, in one write.
Result<> append_usage_log_row(const Path& folder, std::string_view date, const UsageLogRow& row);
/// Deletes the log files of days more than a week before `today`. Other files stay.
void prune_proxy_logs(const Path& folder, std::string_view today);

/// The request log of one gateway run: rows go to a file a day, written on a thread of its own so
/// that no request waits for the disk, and a failing disk fails none. Thread-safe.
class RequestLog {
 public:
  static constexpr std::size_t kCapacity = 1024;

  /// Starts the writer, or gives none when the folder cannot be made: then nothing is logged.
  static std::unique_ptr<RequestLog> start(Path folder, Calendar calendar, UsageRollups rollups);
  /// Writes what is queued, and then stops.
  ~RequestLog();

  /// Stamps the row with the local time and queues it. Never waits: when `kCapacity` rows are
  /// waiting, the row is dropped.
  void offer(UsageLogRow row);

  RequestLog(Path folder, Calendar calendar, UsageRollups rollups);

 private:
  void run();
  void write(const UsageLogRow& row);

  const Path folder_;
  const Calendar calendar_;
  UsageRollups rollups_;
  /// The day of the last refresh of the rollups. The first row of a run refreshes them too.
  std::string day_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<UsageLogRow> queue_;
  bool closed_ = false;
  std::thread writer_;
};

}  // namespace pelmora::gateway
