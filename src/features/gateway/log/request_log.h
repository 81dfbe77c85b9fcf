#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/lingering_writer.h"
#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/platform/files.h"
#include "features/gateway/log/calendar.h"
#include "features/gateway/log/usage_log_row.h"
#include "features/gateway/log/usage_rollups.h"

namespace pelmora::gateway {

/// "proxy-2026-03-09.jsonl": the log of one local day.
std::string log_file_name(std::string_view date);
/// The date of a log file's name, or none for any other file.
std::optional<std::string> log_file_date(const Path& file);

/// The row as its line of a log file.
std::string usage_log_line(const UsageLogRow& row);
/// Adds the row to the day's file as one line, in one write.
Result<> append_usage_log_row(const Path& folder, std::string_view date, const UsageLogRow& row);
/// Deletes the log files of days more than a week before `today`. Other files stay.
void prune_proxy_logs(const Path& folder, std::string_view today);

/// The request log of one gateway run: rows go to a file a day, written on a thread of its own so
/// that no request waits for the disk, and a failing disk fails none. The writer takes every row
/// that waits at once and appends them in one write; it keeps the day's file open between rows
/// for as long as the day's name still names that file. A row after a quiet spell is written at
/// once; those that follow it within `kLinger` wait for the end of that moment and go together,
/// so that a busy gateway neither wakes the writer nor looks up the file for every request; half
/// a queue cuts the moment short. Thread-safe.
class RequestLog {
 public:
  static constexpr std::size_t kCapacity = 1024;
  static constexpr auto kLinger = std::chrono::milliseconds(50);

  /// Starts the writer, or gives none when the folder cannot be made: then nothing is logged.
  static std::unique_ptr<RequestLog> start(Path folder, Calendar calendar, UsageRollups rollups);
  /// Writes what is queued, and then stops.
  ~RequestLog() { writer_.stop(); }

  /// Queues the row with the time, which stamps it in the local time as it is written. Never waits:
  /// when `kCapacity` rows are waiting, the row is dropped.
  void offer(UsageLogRow row);

  RequestLog(Path folder, Calendar calendar, UsageRollups rollups);

 private:
  struct Queued {
    WallTime at;
    UsageLogRow row;
  };

  /// Brings the rollups and the files to the local date, before the writer takes the rows.
  void start_day();
  /// Appends the rows, in order, to the file of the day, stamped with their times.
  void write(std::vector<Queued>& rows);
  /// The file of `date`, opened again when its name has come to name another file or none.
  platform::File* file_of(const std::string& date);

  const Path folder_;
  const Calendar calendar_;
  UsageRollups rollups_;
  /// The day of the last refresh of the rollups. The first row of a run refreshes them too.
  std::string day_;
  /// Today's date as the writer last found it, before it took the rows.
  std::string today_;
  /// The file last written, with its stamp when it was opened, and its date.
  std::optional<platform::File> file_;
  platform::ChangeStamp file_stamp_;
  std::string file_date_;
  /// The file last opened ended within a row when it was opened.
  bool ends_mid_line_ = false;

  /// Last, so that it starts once the rest exists, and stops before the rest goes.
  LingeringWriter<std::vector<Queued>> writer_;
};

}  // namespace pelmora::gateway
