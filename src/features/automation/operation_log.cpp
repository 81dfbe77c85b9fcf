/*
 * Keeps the operation log in memory and in one file per local day, and works out which operations
 * never finished. append stamps an entry and passes it to the queue, the file and the UI in that
 * order; read_recent goes the other way and rebuilds the newest entries from the files, whose
 * names decide their age and order. The journal's lock is held for a whole append, the queue's
 * just for each access to its entries.
 */
#include "features/automation/operation_log.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "core/base/log.h"
#include "core/base/time.h"
#include "core/json/json.h"
#include "core/store/files.h"

namespace pelmora::automation {
namespace {

constexpr std::size_t kFilesRead = 3;
constexpr std::int64_t kTailBytes = 128 * 1024;
constexpr auto kRetention = std::chrono::days(30);

std::optional<WallTime> file_date(const std::string& name) {
  constexpr std::string_view prefix = "cli-";
  constexpr std::string_view suffix = ".jsonl";
  // Prefix and suffix take 4 + 6 = 10 characters, so "cli-.jsonl" is refused for having nothing
  // between them. "cli-2026-03-09.jsonl" leaves "2026-03-09".
  if (name.size() <= 10 || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  const std::string_view middle =
      std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return parse_date(middle);
}

/// Adds the complete lines of the file's last 128 KiB to `entries`.
void read_tail(const Path& path, std::deque<OperationLog>& entries) {
  // Opened at the end, so that tellg gives the size.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return;
  const std::int64_t size = file.tellg();
  if (size < 0) return;
  const bool partial = size > kTailBytes;
  file.seekg(partial ? size - kTailBytes : 0);
  if (!file) return;
  std::string line;
  // Drops the rest of the line the cut fell into. A line that starts exactly at the cut is dropped
  // as well, since the two cases can't be told apart here.
  if (partial) std::getline(file, line);
  while (std::getline(file, line)) {
    auto entry = json::parse<OperationLog>(line);
    if (!entry) continue;
    entries.push_back(std::move(*entry));
    // The deque is shared by the files read so far, so the limit holds across them and the oldest
    // entries go first.
    if (entries.size() > kRecentOperations) entries.pop_front();
  }
}

}  // namespace

bool OperationLog::is_open() const {
  return status == "pending" || status == "accepted" || status == "starting" || status == "running";
}

void OperationQueue::push(OperationLog entry) {
  const std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
  if (entries_.size() > kRecentOperations) entries_.pop_front();
}

void OperationQueue::reset(std::deque<OperationLog> entries) {
  const std::lock_guard lock(mutex_);
  entries_ = std::move(entries);
}

std::vector<OperationLog> OperationQueue::copy() const {
  const std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

OperationJournal::OperationJournal(Path log_folder, ipc::EventSink& events, const Clock& clock,
                                   UtcOffset utc_offset)
    : folder_(std::move(log_folder)),
      events_(events),
      clock_(clock),
      utc_offset_(std::move(utc_offset)) {}

std::string OperationJournal::local_date(WallTime time) const {
  return format_date(time + utc_offset_(time));
}

void OperationJournal::append(OperationQueue* queue, OperationLog entry) {
  // Held until the event is out, so the sink must not call append on the same thread.
  const std::lock_guard lock(writing_);
  const WallTime now = clock_.now();
  entry.at_ms = unix_millis(now);
  if (queue) queue->push(entry);
  const std::string line = json::to_text(entry) + "\n";
  const Path file = folder_ / ("cli-" + local_date(now) + ".jsonl");
  auto written = create_folders(folder_);
  if (written) written = append_to_file(file, line);
  if (!written) log("desktop-cli", "log write failed: {}", written.error().message);
  events_.emit("desktop-cli-log", entry);
}

std::deque<OperationLog> OperationJournal::read_recent() const {
  std::deque<OperationLog> entries;
  const auto listed = list_folder(folder_);
  if (!listed) return entries;
  const std::string cutoff = local_date(clock_.now() - kRetention);
  std::vector<Path> kept;
  for (const auto& path : *listed) {
    const std::string name = path.filename().string();
    const auto date = file_date(name);
    if (!date) continue;
    // Both sides are written year first, so comparing the text compares the days. On 2026-03-09
    // the cutoff is 2026-02-07: that day's file stays and the one of 2026-02-06 goes. The date in
    // a name is a local day already and takes no offset.
    if (format_date(*date) < cutoff) {
      std::ignore = remove_file(path);
      continue;
    }
    kept.push_back(path);
  }
  // Path order is date order, as the files share a folder. With five files, reading starts at
  // index 2.
  std::ranges::sort(kept);
  const std::size_t first = kept.size() > kFilesRead ? kept.size() - kFilesRead : 0;
  for (std::size_t index = first; index < kept.size(); ++index) read_tail(kept[index], entries);
  return entries;
}

std::vector<OperationLog> unfinished_operations(const std::vector<OperationLog>& log) {
  // An operation ends once and never opens again, so an end anywhere settles it: the files of
  // a clock that was put back, or of a time zone further west, sort before the ones that hold
  // how the operation began.
  std::map<std::string, const OperationLog*> latest;
  std::set<std::string> ended;
  for (const auto& entry : log) {
    // Later entries replace earlier ones. The pointers stay valid because log isn't changed here.
    latest[entry.id] = &entry;
    if (!entry.is_open()) ended.insert(entry.id);
  }
  std::vector<OperationLog> open;
  for (const auto& [id, entry] : latest) {
    if (entry->is_open() && !ended.contains(id)) open.push_back(*entry);
  }
  // The map went by id, so the order by time has to be restored.
  std::ranges::sort(open, [](const OperationLog& a, const OperationLog& b) {
    return std::tie(a.at_ms, a.id) < std::tie(b.at_ms, b.id);
  });
  return open;
}

}  // namespace pelmora::automation
