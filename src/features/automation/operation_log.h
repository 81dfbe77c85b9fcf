#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "core/base/clock.h"
#include "core/base/paths.h"
#include "core/ipc/event_sink.h"
#include "features/automation/records.h"

namespace pelmora::automation {

/// The newest entries are kept in memory, at most this many.
inline constexpr std::size_t kRecentOperations = 200;

/// The recent entries of one running endpoint, oldest first. Thread-safe.
class OperationQueue {
 public:
  explicit OperationQueue(std::deque<OperationLog> entries = {}) : entries_(std::move(entries)) {}

  void push(OperationLog entry);
  void reset(std::deque<OperationLog> entries);
  std::vector<OperationLog> copy() const;

 private:
  mutable std::mutex mutex_;
  std::deque<OperationLog> entries_;
};

/// How far local time is ahead of UTC at a given time: the log files go by local days.
using UtcOffset = std::function<std::chrono::minutes(WallTime)>;

/// The operation log: every entry goes to the queue of the running endpoint, to the day's file
/// "cli-<date>.jsonl" in the log folder, and to the UI as "desktop-cli-log". Writers are taken one
/// at a time, so that the file, the queue and the events agree on the order. Thread-safe.
class OperationJournal {
 public:
  OperationJournal(Path log_folder, ipc::EventSink& events, const Clock& clock,
                   UtcOffset utc_offset);

  /// Stamps the entry with the time, and records it. Failures to write the file are logged and
  /// never reach the caller.
  void append(OperationQueue* queue, OperationLog entry);

  /// The newest entries of the three newest files of the last 30 days, oldest first. Files older
  /// than that are deleted; an unreadable file or line is skipped.
  std::deque<OperationLog> read_recent() const;

 private:
  std::string local_date(WallTime time) const;

  const Path folder_;
  ipc::EventSink& events_;
  const Clock& clock_;
  const UtcOffset utc_offset_;
  std::mutex writing_;
};

/// The entries, in order, of the operations that never ended: the latest entry of each id
/// that is still open and has no ending entry anywhere in the log, by time and then id.
std::vector<OperationLog> unfinished_operations(const std::vector<OperationLog>& log);

}  // namespace pelmora::automation
