/*
 * Checks ids and paths, lays out the store's files and opens its database. The path getters only
 * join names and leave the disk alone. open() takes no lock itself: with() calls it under the
 * mutex, and only while no connection is held.
 */
#include "features/tessary/store.h"

#include "core/base/text.h"
#include "core/platform/files.h"
#include "features/tessary/schema.h"

namespace pelmora::tessary {

Result<> check_id(std::string_view key, std::string_view id) {
  const auto trimmed = trim(id);
  if (trimmed.empty() || trimmed.size() > 512) return fail(std::string(key) + " 非法");
  return {};
}

bool path_lies_inside(const Path& path, const Path& folder) {
  auto inner = path.begin();
  for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
    // "/a/b/" ends in an empty component, which "/a/b" lacks; stopping here lets both spellings
    // hold the same paths.
    if (outer->empty() && std::next(outer) == folder.end()) break;  // a trailing separator
    if (inner == path.end() || *inner != *outer) return false;
  }
  return true;
}

TessaryStore::TessaryStore(Path data_folder, const Clock& clock)
    : data_folder_(std::move(data_folder)), clock_(clock) {}

Path TessaryStore::folder() const {
  return data_folder_ / "tessary";
}

Path TessaryStore::database_path() const {
  return folder() / "tessary.sqlite";
}

Result<> create_artifacts_folder(const Path& folder) {
  return prefixed("无法创建 Tessary 产物目录：", platform::create_folders(folder));
}

Path TessaryStore::artifacts_path() const {
  return folder() / "artifacts";
}

Result<Path> TessaryStore::artifacts_folder() const {
  Path folder = artifacts_path();
  TRY(create_artifacts_folder(folder));
  return folder;
}

Result<> TessaryStore::open() {
  // TRY returns before emplace on failure, so db_ stays empty and the next with() opens again.
  db_.emplace(TRY(open_tessary_store(database_path())));
  return {};
}

}  // namespace pelmora::tessary
