#pragma once

// Retention: delivered notifications go after 30 days, threads that have been idle and finished
// for 90 days go with all that hangs on them and their artifact files, and files of the artifacts
// folder that no artifact names go after 7 days.

#include <cstdint>

#include "core/base/paths.h"
#include "core/json/record.h"
#include "features/tessary/store_db.h"

namespace pelmora::tessary {

struct TessaryCleanupReport {
  std::uint64_t threads = 0;
  std::uint64_t notifications = 0;
  std::uint64_t artifact_files = 0;
  std::uint64_t orphan_files = 0;
  /// Files that could not be deleted, and artifact files that lie outside the artifacts folder.
  std::uint64_t failed_files = 0;

  static constexpr auto json =
      json::record("TessaryCleanupReport", json::field("threads", &TessaryCleanupReport::threads),
                   json::field("notifications", &TessaryCleanupReport::notifications),
                   json::field("artifactFiles", &TessaryCleanupReport::artifact_files),
                   json::field("orphanFiles", &TessaryCleanupReport::orphan_files),
                   json::field("failedFiles", &TessaryCleanupReport::failed_files));
};

/// The database part is one transaction; files are deleted only after it committed, and a file
/// that cannot be deleted is counted, not a failure.
Result<TessaryCleanupReport> run_cleanup(StoreDb& db, const Path& artifacts, std::int64_t now);

}  // namespace pelmora::tessary
