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

TessaryStore::TessaryStore(Path data_folder, const Clock& clock)
    : data_folder_(std::move(data_folder)), clock_(clock) {}

Path TessaryStore::database_path() const {
  return data_folder_ / "tessary" / "tessary.sqlite";
}

Result<Path> TessaryStore::artifacts_folder() const {
  Path folder = data_folder_ / "tessary" / "artifacts";
  TRY(prefixed("无法创建 Tessary 产物目录：", platform::create_folders(folder)));
  return folder;
}

Result<> TessaryStore::open() {
  db_.emplace(TRY(open_tessary_store(database_path())));
  return {};
}

}  // namespace pelmora::tessary
