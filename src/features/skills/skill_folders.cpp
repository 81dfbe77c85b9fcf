/*
 * Works out where skills and the hub's state lie, and decides from the disk what condition an
 * installed skill is in. install_state ties the parts together: entry_at tells what is at the
 * path, read_owner_record whether it is ours, and folder_checksum whether its files still match
 * that record. Nothing here writes or locks, so a caller that goes on to change a folder must do
 * its own locking.
 */
#include "features/skills/skill_folders.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/digest.h"
#include "core/json/json.h"
#include "core/platform/files.h"
#include "core/platform/folders.h"
#include "core/store/files.h"
#include "features/skills/api_records.h"
#include "features/skills/catalog_client.h"
#include "features/skills/package_checks.h"

namespace pelmora::skills {
namespace fs = std::filesystem;
namespace {

Result<std::string> file_sha256(const Path& path) {
  auto file = TRY(platform::File::open(path));
  crypto::Sha256 digest;
  std::array<char, 64 * 1024> buffer;
  // Hashes in pieces of 64 KiB, so a large file is never held in memory whole; a read of 0 bytes
  // ends the loop.
  while (const std::size_t count = TRY(file.read(buffer))) {
    digest.update({buffer.data(), count});
  }
  return digest.hex();
}

}  // namespace

Path SkillPlaces::install_record(std::string_view id) const {
  return installs() / to_path(std::string(id) + ".json");
}

Result<SkillPlaces> locate_skill_places(const platform::Environment& environment) {
  const auto home = platform::home_folder(environment);
  if (!home || home->empty()) return fail("无法定位当前用户目录，请检查系统账户设置");
  const Path agents = *home / ".agents";
  return SkillPlaces{
      .home = *home, .skills = agents / "skills", .state = agents / ".pelmora-skill-hub"};
}

std::string owner_record_text(const OwnerMarker& marker) {
  return json::to_text(marker, json::Style::Pretty) + "\n";
}

bool is_valid_owner_record(const OwnerMarker& record, std::string_view id) {
  // Nothing we install has a folder that is not named as a slug.
  return is_slug(id) && record.id == id && is_version(record.version) &&
         is_checksum(record.checksum);
}

std::optional<OwnerMarker> read_owner_record(const SkillPlaces& places, std::string_view id) {
  // The folder's marker is asked only when the install record is absent. A record that cannot be
  // read, does not parse or names another id gives none, even if the marker is good.
  auto text = read_regular_file_if_present(places.install_record(id), kMaxAnswerSize);
  if (text && !*text) {
    text = read_regular_file_if_present(places.folder(id) / to_path(kMarkerFile), kMaxAnswerSize);
  }
  if (!text || !*text) return std::nullopt;
  auto record = json::parse<OwnerMarker>(**text);
  if (!record || !is_valid_owner_record(*record, id)) return std::nullopt;
  return std::move(*record);
}

Result<Entry> entry_at(const Path& path) {
  std::error_code error;
  // The type is looked at before the error, because a missing path may set the error code too and
  // must still come out as Missing.
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return Entry::Missing;
  if (error) return fail(error);
  return status.type() == fs::file_type::directory ? Entry::Folder : Entry::Other;
}

Result<std::string> folder_checksum(const Path& folder) {
  std::vector<ApiRemoteFile> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const fs::file_status status = it->symlink_status(error);
    if (error) break;
    const Path relative = it->path().lexically_relative(folder);
    const std::string name = to_utf8(relative.generic_u8string());
    // `name` is relative to the folder, so only a marker at the top is left out and one deeper
    // down counts. Folders add nothing themselves, so an empty one does not change the checksum.
    if (name == kMarkerFile || status.type() == fs::file_type::directory) continue;
    std::string digest;
    if (status.type() == fs::file_type::symlink) {
      digest = crypto::sha256_hex("link:" + to_utf8(fs::read_symlink(it->path(), error)));
    } else if (status.type() == fs::file_type::regular) {
      digest = TRY(file_sha256(it->path()));
    } else {
      // A pipe or a device is never opened: reading a pipe waits for a writer that may never
      // come. No package holds one, so it only has to make the folder differ.
      digest = crypto::sha256_hex("special:" + std::to_string(static_cast<int>(status.type())));
    }
    files.push_back({.path = name, .sha256 = std::move(digest)});
  }
  // The walk stops at an error, and without this check a partial list would be hashed and pass for
  // a changed folder.
  if (error) return fail(error);
  return "sha256:" + content_hash(files);
}

Result<SkillInstallState> install_state(const SkillPlaces& places, std::string_view id,
                                        const Version& version) {
  const Path folder = places.folder(id);
  SkillInstallState state{.id = std::string(id), .install_path = to_utf8(folder)};
  const Entry entry = TRY(entry_at(folder));
  if (entry == Entry::Missing) {
    state.state = "not_installed";
    return state;
  }
  // A file, a link or a folder without a valid record of ours is in the way of an install and is
  // reported as a conflict.
  const auto record = entry == Entry::Folder ? read_owner_record(places, id) : std::nullopt;
  if (!record) {
    state.state = "path_conflict";
    return state;
  }
  state.installed_version = record->version;
  // Compared before the versions, so a changed skill is `modified` even when the catalogue has a
  // newer one.
  if (TRY(folder_checksum(folder)) != record->checksum) {
    state.state = "modified";
    return state;
  }
  // The dereference relies on is_valid_owner_record having checked the version. With 1.2.0
  // recorded, a catalogue at 1.3.0 gives `update_available` and one at 1.1.0 gives `newer_local`.
  const auto order = *Version::parse(record->version) <=> version;
  state.state = order < 0 ? "update_available" : order > 0 ? "newer_local" : "current";
  return state;
}

}  // namespace pelmora::skills
