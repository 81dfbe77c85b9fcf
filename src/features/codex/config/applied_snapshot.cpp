#include "features/codex/config/applied_snapshot.h"

#include "core/json/json.h"
#include "core/store/files.h"
#include "features/codex/config/auth_file.h"
#include "features/codex/config/home.h"

namespace pelmora::codex {

bool AppliedSnapshot::is_own_api_key(const std::optional<std::string>& key) const {
  return key &&
         (key->starts_with(kLocalTokenPrefix) || key == relay.api_key || key == superseded_api_key);
}

Path SnapshotFile::path_in(const Path& home) {
  return home / kSnapshotFolder / kName;
}

Result<SnapshotFile> SnapshotFile::read(const Path& home) {
  SnapshotFile file{.text =
                        TRY(prefixed("读取配置快照失败：", read_file_if_present(path_in(home))))};
  if (file.text) file.applied = to_optional(json::parse<AppliedSnapshot>(*file.text));
  return file;
}

std::optional<AppliedSnapshot> read_applied_snapshot(const Path& home) {
  return SnapshotFile::read(home).value_or(SnapshotFile{}).applied;
}

}  // namespace pelmora::codex
