#pragma once

// A thread's timeline: events numbered 1, 2, 3, … within its epoch, with the cursor (epoch,
// last_seq) on the thread row moved in the same transaction as each append.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/base/paths.h"
#include "features/tessary/records.h"
#include "features/tessary/store_db.h"

namespace pelmora::tessary {

/// How a page turns the local files that an event names ("mediaLocal") into media records that a
/// phone can fetch.
struct TimelineMedia {
  /// What the files of a thread are checked against.
  struct Context {
    std::string codex_thread_id;
    Path work_folder;
    std::optional<Path> codex_home;
  };
  /// None when the bound Codex thread cannot be seen.
  std::function<std::optional<Context>(std::string_view codex_thread_id)> context;
  /// The media record of one file, or none when it is refused.
  std::function<std::optional<json::Value>(const Context& context, std::string_view path)>
      register_file;
};

/// At most `limit` events (100, and 1 to 500) and about `maxBytes` (2 MiB, and 1 KiB to 2 MiB)
/// after the reader's cursor; a cursor that does not fit the thread gets its epoch from the start.
Result<TessaryTimelinePage> timeline_page(StoreDb& db, const TimelinePageInput& input,
                                          const TimelineMedia& media);

Result<TessaryTimelineEvent> append_timeline_event(StoreDb& db, const AppendTimelineInput& input,
                                                   std::int64_t now);

/// The first event of `kind` that belongs to the operation, or none.
Result<std::optional<TessaryTimelineEvent>> timeline_event_for_operation(
    StoreDb& db, std::string_view operation_id, std::string_view kind);

}  // namespace pelmora::tessary
