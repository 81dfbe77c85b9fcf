#include "features/gateway/log/usage_rollups.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <numeric>
#include <tuple>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/json/json.h"
#include "core/platform/file_lock.h"
#include "core/store/files.h"
#include "core/store/state_file.h"
#include "features/gateway/log/request_log.h"

namespace pelmora::gateway {
namespace {

constexpr std::size_t kMaxDays = 730;
constexpr std::size_t kMaxLinesPerDay = 2'000'000;
constexpr std::size_t kMaxModelKeysPerDay = 2'000;
constexpr std::size_t kReadBufferSize = 8 * 1024;
constexpr std::uint16_t kFirstFailingStatus = 400;

/// What the rollups read of a row of the request log.
struct LoggedRow {
  std::optional<std::string> ts;
  std::optional<std::uint16_t> status;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> cached_tokens;
  std::optional<std::uint64_t> tokens_out;
  std::optional<std::string> error;
  std::optional<std::string> upstream_id;
  std::optional<std::string> upstream_label;
  std::optional<std::string> model;

  static constexpr auto json = record(
      "UsageLogRow", field("ts", &LoggedRow::ts), field("status", &LoggedRow::status),
      field("inputTokens", &LoggedRow::input_tokens),
      field("cachedTokens", &LoggedRow::cached_tokens), field("tokensOut", &LoggedRow::tokens_out),
      field("error", &LoggedRow::error), field("upstreamId", &LoggedRow::upstream_id),
      field("upstreamLabel", &LoggedRow::upstream_label), field("model", &LoggedRow::model));
};

using RollupKey =
    std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::uint8_t>>;

/// The local hour at which the row was written, in the offset that it was written with.
std::optional<std::uint8_t> hour_of(const std::optional<std::string>& ts) {
  if (!ts || !parse_rfc3339(*ts)) return std::nullopt;
  return static_cast<std::uint8_t>(((*ts)[11] - '0') * 10 + ((*ts)[12] - '0'));
}

std::uint64_t saturating_add(std::uint64_t sum, std::optional<std::uint64_t> value) {
  const std::uint64_t add = value.value_or(0);
  return sum > UINT64_MAX - add ? UINT64_MAX : sum + add;
}

/// One day's lines, counted from its log file.
class DayCount {
 public:
  void add(const LoggedRow& row) {
    RollupKey key{row.upstream_id, row.model, hour_of(row.ts)};
    auto found = index_.find(key);
    if (found == index_.end() && index_.size() >= kMaxModelKeysPerDay) {
      std::get<1>(key).reset();
      found = index_.find(key);
    }
    if (found == index_.end()) {
      found = index_.emplace(key, lines_.size()).first;
      lines_.push_back(
          {.upstream_id = std::get<0>(key), .model = std::get<1>(key), .hour = std::get<2>(key)});
    }
    UsageRollupLine& line = lines_[found->second];
    ++line.requests;
    if (row.error || row.status.value_or(0) >= kFirstFailingStatus) ++line.failures;
    line.input_tokens = saturating_add(line.input_tokens, row.input_tokens);
    line.cached_tokens = saturating_add(line.cached_tokens, row.cached_tokens);
    line.output_tokens = saturating_add(line.output_tokens, row.tokens_out);
    if (row.upstream_label) line.upstream_label = row.upstream_label;
  }

  std::vector<UsageRollupLine> lines() && { return std::move(lines_); }

 private:
  std::map<RollupKey, std::size_t> index_;
  std::vector<UsageRollupLine> lines_;
};

/// None when the file cannot be opened. A line that is broken off, as the last one may be while the
/// log is written, ends the count; the next refresh has it.
std::optional<std::vector<UsageRollupLine>> count_day(const Path& file) {
  std::ifstream in;
  char buffer[kReadBufferSize];
  in.rdbuf()->pubsetbuf(buffer, sizeof buffer);
  in.open(file, std::ios::binary);
  if (!in) return std::nullopt;

  DayCount count;
  std::string line;
  for (std::size_t read = 0; read < kMaxLinesPerDay && std::getline(in, line); ++read) {
    if (!is_valid_utf8(line)) break;
    const std::string_view text = trim(line);
    if (text.empty()) continue;
    if (const auto row = json::parse<LoggedRow>(text)) count.add(*row);
  }
  return std::move(count).lines();
}

/// A day is final once it has been counted after its end. One that was sealed while the clock ran
/// ahead is today's again once the clock is put back, and its file still grows.
bool is_final(const UsageRollupStore& store, std::string_view date, std::string_view today) {
  return date < today &&
         std::ranges::any_of(
             store.days, [&](const UsageRollupDay& day) { return day.sealed && day.date == date; });
}

void put_day(UsageRollupStore& store, UsageRollupDay day) {
  const auto same = std::ranges::find(store.days, day.date, &UsageRollupDay::date);
  if (same != store.days.end()) {
    *same = std::move(day);
  } else {
    store.days.push_back(std::move(day));
  }
}

/// The store of the file: none when it exists but cannot be read, and an empty one when it cannot
/// be parsed, which the next save sets aside.
std::optional<UsageRollupStore> load_usage_rollup_store(const StateFile& file) {
  auto store = file.load_or_default<UsageRollupStore>();
  if (store) return std::move(*store);
  if (store.error().kind == LoadError::Kind::Unreadable) {
    log_line("usage rollup store read failed: " + store.error().message);
    return std::nullopt;
  }
  log_line("usage rollup store parse failed: " + store.error().message);
  return UsageRollupStore{};
}

StateFile store_file(const Path& path) {
  return StateFile(path, {.if_damaged = IfDamaged::SetAside});
}

/// Days of one date keep their order.
void sort_by_date(std::vector<UsageRollupDay>& days) {
  std::vector<std::size_t> order(days.size());
  std::iota(order.begin(), order.end(), 0);
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    return std::tie(days[a].date, a) < std::tie(days[b].date, b);
  });
  std::vector<UsageRollupDay> sorted;
  sorted.reserve(days.size());
  for (const std::size_t at : order) sorted.push_back(std::move(days[at]));
  days = std::move(sorted);
}

}  // namespace

UsageRollupStore rebuild_usage_rollup_days(UsageRollupStore store, const Path& log_folder,
                                           std::string_view today) {
  const auto files = list_folder(log_folder);
  if (!files) return store;
  const UsageRollupStore before = store;
  for (const Path& file : *files) {
    const auto date = log_file_date(file);
    if (!date || is_final(before, *date, today)) continue;
    auto lines = count_day(file);
    if (!lines) continue;
    put_day(store, {.date = *date, .sealed = *date < today, .lines = std::move(*lines)});
  }
  sort_by_date(store.days);
  if (store.days.size() > kMaxDays) {
    store.days.erase(store.days.begin(), store.days.end() - kMaxDays);
  }
  return store;
}

Result<Path> UsageRollups::store_path() const {
  if (!data_folder_) {
    log_line("usage rollup app data dir unavailable: no data folder is known");
    return fail("无法访问应用数据目录");
  }
  if (auto made = create_folders(*data_folder_); !made) {
    log_line("usage rollup app data dir create failed: " + made.error().message);
    return fail("无法访问应用数据目录");
  }
  return *data_folder_ / to_path(kFileName);
}

void UsageRollups::refresh() {
  const auto path = store_path();
  if (!path || !log_folder_) return;
  Path lock_path = *path;
  lock_path += ".lock";
  const auto lock = platform::FileLock::acquire(lock_path);
  if (!lock) return;

  const StateFile file = store_file(*path);
  auto store = load_usage_rollup_store(file);
  if (!store) return;
  (void)file.save(rebuild_usage_rollup_days(std::move(*store), *log_folder_, calendar_.today()));
}

Result<std::vector<UsageRollupDay>> UsageRollups::read() {
  if (!log_folder_) return fail("无法定位日志目录: no log folder is known");
  refresh();
  const Path path = TRY(store_path());
  return load_usage_rollup_store(store_file(path)).value_or(UsageRollupStore{}).days;
}

}  // namespace pelmora::gateway
