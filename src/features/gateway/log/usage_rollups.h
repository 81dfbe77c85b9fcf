#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/json/record.h"
#include "features/gateway/log/calendar.h"

namespace pelmora::gateway {

/// The requests of one upstream, model and hour of a day.
struct UsageRollupLine {
  std::optional<std::string> upstream_id;
  /// The last that the day's rows gave.
  std::optional<std::string> upstream_label;
  /// None also for the rows of a day with too many models.
  std::optional<std::string> model;
  /// The local hour at which the rows were written; none when their time was unreadable.
  std::optional<std::uint8_t> hour;
  std::uint64_t requests = 0;
  std::uint64_t failures = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t cached_tokens = 0;
  std::uint64_t output_tokens = 0;

  static constexpr auto json = record(
      "UsageRollupLine", field("upstreamId", &UsageRollupLine::upstream_id),
      field("upstreamLabel", &UsageRollupLine::upstream_label),
      field("model", &UsageRollupLine::model), field("hour", &UsageRollupLine::hour),
      field("requests", &UsageRollupLine::requests), field("failures", &UsageRollupLine::failures),
      field("inputTokens", &UsageRollupLine::input_tokens),
      field("cachedTokens", &UsageRollupLine::cached_tokens),
      field("outputTokens", &UsageRollupLine::output_tokens));
};

struct UsageRollupDay {
  /// The local date, as in the name of its log file.
  std::string date;
  /// Counted on a later day, from the whole day's file: final.
  bool sealed = false;
  /// In the order in which the file first names each.
  std::vector<UsageRollupLine> lines;

  static constexpr auto json =
      record("UsageRollupDay", field("date", &UsageRollupDay::date),
             field("sealed", &UsageRollupDay::sealed), field("lines", &UsageRollupDay::lines));
};

/// The file "proxy-usage-rollups.json": each day's totals, long after its log is gone.
struct UsageRollupStore {
  std::uint8_t version = 1;
  /// Oldest first.
  std::vector<UsageRollupDay> days;

  static constexpr auto json =
      record("UsageRollupStore", field("version", &UsageRollupStore::version).defaulted(),
             field("days", &UsageRollupStore::days).defaulted());
};

/// Counts again every day of `log_folder` that is not sealed yet, and keeps the newest 730 days.
/// When the folder cannot be listed, the store stays as it is.
UsageRollupStore rebuild_usage_rollup_days(UsageRollupStore store, const Path& log_folder,
                                           std::string_view today);

/// Condenses the request log into counts per day. Copies share nothing; one refresh at a time
/// touches the store, in this process or another.
class UsageRollups {
 public:
  static constexpr std::string_view kFileName = "proxy-usage-rollups.json";

  UsageRollups(std::optional<Path> data_folder, std::optional<Path> log_folder, Calendar calendar)
      : data_folder_(std::move(data_folder)),
        log_folder_(std::move(log_folder)),
        calendar_(std::move(calendar)) {}

  /// Brings the store up to date with the log. It writes nothing after it failed to read the store,
  /// and moves a store that it cannot parse aside before it writes a new one. Never fails.
  void refresh();

  /// Refreshes, and answers every day, oldest first.
  Result<std::vector<UsageRollupDay>> read();

 private:
  Result<Path> store_path() const;

  std::optional<Path> data_folder_;
  std::optional<Path> log_folder_;
  Calendar calendar_;
};

}  // namespace pelmora::gateway
