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
/// The rows at which a lingering writer is woken.
constexpr std::size_t kWakeAt = RequestLog::kCapacity / 2;

bool ends_mid_line(const Path& path, std::uint64_t size) {
  if (size == 0) return false;
  auto file = platform::File::open(path);
  char last = '\n';
  if (!file || !file->seek(size - 1)) return false;
  const auto read = file->read({&last, 1});
  return read && *read == 1 && last != '\n';
}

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

std::string usage_log_line(const UsageLogRow& row) {
  return json::to_text(row) + '\n';
}

Result<> append_usage_log_row(const Path& folder, std::string_view date, const UsageLogRow& row) {
  return append_to_file(folder / to_path(log_file_name(date)), usage_log_line(row));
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
      writer_(kLinger, {.begin = [] { platform::name_this_thread("proxy-log"); },
                        .before_take = [this] { start_day(); },
                        .write = [this](std::vector<Queued>& rows) { write(rows); }}) {}

void RequestLog::offer(UsageLogRow row) {
  const WallTime at = calendar_.now();
  writer_.add([&](std::vector<Queued>& queue) {
    if (queue.size() >= kCapacity) return false;
    queue.push_back({at, std::move(row)});
    // Half a queue wakes a lingering writer early, long before the queue overflows.
    return queue.size() == kWakeAt;
  });
}

void RequestLog::start_day() {
  for (std::string today = calendar_.today();; today = calendar_.today()) {
    if (today == day_) {
      today_ = std::move(today);
      return;
    }
    // The rollups first, so that a day is counted one last time before its file goes.
    rollups_.refresh();
    prune_proxy_logs(folder_, today);
    day_ = today;
  }
}

void RequestLog::write(std::vector<Queued>& rows) {
  std::string lines;
  for (Queued& queued : rows) {
    queued.row.ts = calendar_.stamp(queued.at);
    lines += usage_log_line(queued.row);
  }
  auto* file = file_of(today_);
  // A row cut short by a crash or a full disk would swallow the first row after it.
  if (file && ends_mid_line_) lines.insert(0, 1, '\n');
  // A write that fails loses its rows, and the next opens the file afresh.
  if (!file || !file->write(lines)) {
    file_.reset();
  } else {
    ends_mid_line_ = false;
  }
}

platform::File* RequestLog::file_of(const std::string& date) {
  const Path path = folder_ / to_path(log_file_name(date));
  if (file_ && file_date_ == date) {
    // Someone may have moved the day's file aside or removed it since the last row.
    const auto named = platform::file_change_stamp(path);
    if (named && platform::is_same_file(*named, file_stamp_)) return &*file_;
  }
  file_.reset();
  auto opened = platform::File::append(path);
  auto stamp = opened ? opened->stamp() : Result<platform::ChangeStamp>();
  if (!opened || !stamp) return nullptr;
  file_ = std::move(*opened);
  file_stamp_ = *stamp;
  ends_mid_line_ = ends_mid_line(path, file_->size().value_or(0));
  file_date_ = date;
  return &*file_;
}

}  // namespace pelmora::gateway
