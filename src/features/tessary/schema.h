#pragma once

// The store's database file: its schema, version 8, and the upgrade of files of versions 1 to 7.

#include <cstdint>
#include <string_view>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "features/tessary/store_db.h"

namespace pelmora::tessary {

inline constexpr std::int32_t kSchemaVersion = 8;

/// The whole version-8 schema, as one batch.
std::string_view schema();

/// Opens the database at `path`, creating its folder and the file, and brings the file to
/// version 8: a new one gets the schema, an older one is upgraded, a newer one is refused and left
/// as it is. The connection enforces foreign keys, writes ahead and syncs each commit.
Result<StoreDb> open_tessary_store(const Path& path);

/// Brings a file of `version` 1 to 7 to version 8 in one transaction, all or nothing. Foreign key
/// enforcement must be off: the workspace table is rebuilt under other tables' references, and the
/// upgrade checks them itself afterwards.
Result<> upgrade_store_schema(StoreDb& db, std::int32_t version);

}  // namespace pelmora::tessary
