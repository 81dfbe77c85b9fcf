/*
 * Moves skill folders into and out of the hub's `backups` folder, and lists or deletes what lies
 * there. A backup is a pair: a folder named by the backup id and a JSON record beside it under the
 * same name with `.json` added. Each operation changes the two halves in an order that leaves an
 * interrupted run either complete or unlisted but still deletable. back_up expects its caller to
 * hold `changes_`, restore_backup and delete_backup take that lock themselves, and listing runs
 * without it.
 */
#include <algorithm>
#include <filesystem>

#include "core/base/log.h"
#include "core/crypto/uuid.h"
#include "core/store/files.h"
#include "features/skills/package_checks.h"
#include "features/skills/skill_hub.h"
#include "features/skills/skill_hub_shared.h"

namespace pelmora::skills {
namespace fs = std::filesystem;
namespace {

constexpr char kCannotBackUp[] = "无法备份当前 Skill，已停止操作";
constexpr char kBackupUnreadable[] = "无法读取 Skill 备份，请稍后重试";
constexpr char kBackupBroken[] = "Skill 备份完整性校验未通过，无法恢复";
constexpr char kCannotRestore[] = "无法恢复 Skill 备份，请检查目录权限";

}  // namespace

// Renames the skill's folder away, so after success the skill is no longer in place. The id joins
// skill id, time and a UUID, which keeps two backups from the same millisecond apart: `notes` at
// 1700000000000 gives `notes-1700000000000-` and then the UUID.
Result<BackupRecord> SkillHub::back_up(const SkillPlaces& places, const OwnerMarker& marker,
                                       std::string_view reason) {
  const std::uint64_t now = now_ms(clock_);
  BackupRecord record{.id = fmt::format("{}-{}-{}", marker.id, now, crypto::random_uuid()),
                      .marker = marker,
                      .reason = std::string(reason),
                      .created_at_ms = now};
  const Path folder = places.backups() / to_path(record.id);
  const Path record_file = places.backups() / to_path(record.id + ".json");
  // The record goes first: a backup is listed only once its folder is there too, so a process
  // killed in between leaves the skill in place or in a backup that can be restored, never in an
  // unlisted folder.
  if (!create_folders(places.backups()) ||
      !write_file_atomic(record_file, json::to_text(record, json::Style::Pretty) + "\n")) {
    return fail(kCannotBackUp);
  }
  // If the folder stays where it was, the record is withdrawn. Should that fail as well, the scan
  // skips the leftover because no folder goes with it.
  if (!move_folder(places.folder(marker.id), folder)) {
    std::ignore = remove_file(record_file);
    return fail(kCannotBackUp);
  }
  return record;
}

// A missing `backups` folder means no backups yet, while any other listing error fails the call. A
// single bad record is skipped, so it cannot hide the good ones.
Result<std::vector<BackupRecord>> scan_skill_hub_backups(const Path& state_folder) {
  const Path folder = state_folder / "backups";
  auto files = list_folder(folder);
  if (!files && files.error().is_not_found()) return std::vector<BackupRecord>{};
  if (!files) {
    log(kSkillHubTag, "could not list backups: {}", files.error().message);
    return fail(kBackupUnreadable);
  }
  std::vector<BackupRecord> records;
  for (const Path& file : *files) {
    if (file.extension() != ".json") continue;
    const auto text = read_regular_file(file, kMaxAnswerSize);
    if (!text) continue;
    auto record = json::parse<BackupRecord>(*text);
    // The file name must repeat the id inside, since restoring and deleting build both paths from
    // the id alone. A link in the folder's place is Entry::Other and drops the record.
    if (!record || !is_backup_id(record->id) || to_utf8(file.stem()) != record->id ||
        entry_at(folder / to_path(record->id)).value_or(Entry::Other) != Entry::Folder ||
        !is_slug(record->marker.id) || !is_checksum(record->marker.checksum)) {
      continue;
    }
    records.push_back(std::move(*record));
  }
  // Newest first, and backups of the same time in the order they were read.
  std::vector<std::size_t> order(records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The times are swapped but the indices are not, which sorts times downwards and ties upwards:
  // times 5, 9, 9 at indices 0, 1, 2 come out as 1, 2, 0.
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    return std::pair(records[b].created_at_ms, a) < std::pair(records[a].created_at_ms, b);
  });
  std::vector<BackupRecord> sorted;
  for (std::size_t i : order) sorted.push_back(std::move(records[i]));
  return sorted;
}

Result<std::vector<SkillBackupSummary>> SkillHub::backups() const {
  std::vector<SkillBackupSummary> summaries;
  for (const BackupRecord& record : TRY(scan_skill_hub_backups(TRY(places()).state))) {
    summaries.push_back({.id = record.id,
                         .skill_id = record.marker.id,
                         .display_name = record.marker.display_name.value_or(record.marker.id),
                         .version = record.marker.version,
                         .reason = record.reason,
                         .created_at_ms = record.created_at_ms});
  }
  return summaries;
}

Result<> SkillHub::restore_backup(const std::string& backup_id) {
  // Checked before the id becomes part of a path.
  if (!is_backup_id(backup_id)) return fail("Skill 备份记录无效，无法恢复");
  const SkillPlaces places = TRY(this->places());
  const std::scoped_lock lock(changes_);
  const Path folder = places.backups() / to_path(backup_id);
  const Path record_file = places.backups() / to_path(backup_id + ".json");
  const auto text = read_regular_file(record_file, kMaxAnswerSize);
  const auto record = text ? to_optional(json::parse<BackupRecord>(*text)) : std::nullopt;
  if (!record || record->id != backup_id || !is_slug(record->marker.id) ||
      !is_valid_owner_record(record->marker, record->marker.id) ||
      entry_at(folder).value_or(Entry::Other) != Entry::Folder ||
      entry_at(folder / to_path(kInstructionsFile)).value_or(Entry::Missing) == Entry::Missing) {
    return fail(kBackupBroken);
  }
  const auto marker_text = read_regular_file(folder / to_path(kMarkerFile), kMaxAnswerSize);
  const auto marker =
      marker_text ? to_optional(json::parse<OwnerMarker>(*marker_text)) : std::nullopt;
  // A marker that is missing or does not parse is nullopt here and differs from the record too, so
  // past this line `marker` holds a value.
  if (marker != record->marker) return fail(kBackupBroken);
  const Path target = places.folder(marker->id);
  // An unreadable target counts as occupied. The check matters because a POSIX rename may silently
  // replace an empty folder.
  if (entry_at(target).value_or(Entry::Other) != Entry::Missing) {
    return fail("本机已存在同目录 Skill，无法恢复该备份");
  }
  if (!create_folders(places.skills) || !move_folder(folder, target)) return fail(kCannotRestore);
  // The folder is already in place here. If its install record cannot be written, it is moved
  // back, and the backup is whole again because its own record has not been touched yet.
  if (!create_folders(places.installs()) ||
      !write_file_atomic(places.install_record(marker->id), owner_record_text(*marker))) {
    std::ignore = move_folder(target, folder);
    return fail(kCannotRestore);
  }
  // A leftover record does no harm to the list, as its folder has gone, so the restore still
  // counts as done.
  if (auto removed = remove_file(record_file); !removed) {
    log(kSkillHubTag, "could not remove the record of restored backup {}: {}", backup_id,
        removed.error().message);
  }
  return {};
}

Result<> SkillHub::delete_backup(const std::string& backup_id) {
  constexpr char kInvalid[] = "Skill 备份记录无效，无法删除";
  if (!is_backup_id(backup_id)) return fail(kInvalid);
  const SkillPlaces places = TRY(this->places());
  const std::scoped_lock lock(changes_);
  const Path folder = places.backups() / to_path(backup_id);
  const Path record_file = places.backups() / to_path(backup_id + ".json");
  // Either half is enough to go on, so a deletion that stopped between the two steps can be
  // repeated; remove_all reports no error for a folder that is already gone.
  if (entry_at(folder).value_or(Entry::Missing) == Entry::Missing &&
      entry_at(record_file).value_or(Entry::Missing) == Entry::Missing) {
    return fail(kInvalid);
  }
  std::error_code error;
  fs::remove_all(folder, error);
  if (error) {
    log(kSkillHubTag, "could not delete backup {}: {}", backup_id, error.message());
    return fail("无法删除 Skill 备份，请检查目录权限");
  }
  if (!remove_file(record_file)) {
    return fail("Skill 文件已清理，但备份记录未能删除，请刷新后重试");
  }
  return {};
}

}  // namespace pelmora::skills
