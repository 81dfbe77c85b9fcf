#include "features/gateway/log/request_log.h"

#include "core/base/utf8.h"
#include "core/json/json.h"
#include "core/platform/threads.h"
#include "core/store/files.h"

namespace pelmora::gateway {
namespace {

constexpr std::string_view kPrefix = "proxy-";
constexpr std::string_view kSuffix = ".jsonl";
constexpr auto kRetention = std::chrono::days(7);

}  // namespace

std::string log_file_name(std::string_view date) {
  return std::string(kPrefix).append(date).append(kSuffix);
}

std::optional<std::string> log_file_date(const Path& file) {
  const std::string name = to_utf8(file.filename());
  if (name.size() < kPrefix.size() + kSuffix.size() || !is_valid_utf8(name) ||
      !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
    return {};
  }
  std::string date = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (!parse_date(date)) return {};
  return date;
}

Result<> append_usage_log_row(const Path& folder, std::string_view date, const UsageLogRow& row) {
  return append_to_file(folder / to_path(log_file_name(date)), json::to_text(row) + '\n');
}

void prune_proxy_logs(const Path& folder, std::string_view today) {
  const auto start_of_today = parse_date(today);
  const auto files = list_folder(folder);
  if (!start_of_today || !files) return;
  const WallTime cutoff = *start_of_today - kRetention;
  for (const Path& file : *files) {
    const auto date = log_file_date(file);
    if (date && parse_date(*date) < cutoff) (void)remove_file(file);
  }
}

std::unique_ptr<RequestLog> RequestLog::start(Path folder, Calendar calendar,
                                              UsageRollups rollups) {
  if (!create_folders(folder)) return nullptr;
  return std::make_unique<RequestLog>(std::move(folder), std::move(calendar), std::move(rollups));
}

RequestLog::RequestLog(Path folder, Calendar calendar, UsageRollups rollups)
    : folder_(std::move(folder)),
      calendar_(std::move(calendar)),
      rollups_(std::move(rollups)),
      writer_(&RequestLog::run, this) {}

RequestLog::~RequestLog() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_one();
  writer_.join();
}

void RequestLog::offer(UsageLogRow row) {
  row.ts = calendar_.stamp(calendar_.now());
  {
    const std::lock_guard lock(mutex_);
    if (queue_.size() >= kCapacity) return;
    queue_.push_back(std::move(row));
  }
  changed_.notify_one();
}

void RequestLog::run() {
  platform::name_this_thread("proxy-log");
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return;
    const UsageLogRow row = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    write(row);
    lock.lock();
  }
}

void RequestLog::write(const UsageLogRow& row) {
  const std::string today = calendar_.today();
  if (today != day_) {
    // The rollups first, so that a day is counted one last time before its file goes.
    rollups_.refresh();
    prune_proxy_logs(folder_, today);
    day_ = today;
  }
  (void)append_usage_log_row(folder_, today, row);
}

}  // namespace pelmora::gateway
