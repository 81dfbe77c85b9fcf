#pragma once

#include <mutex>
#include <stop_token>
#include <vector>

#include "core/base/clock.h"
#include "features/codex/config/codex_config.h"
#include "features/skills/catalog_client.h"
#include "features/skills/records.h"
#include "features/skills/skill_folders.h"

namespace pelmora::skills {

/// Browses the skill catalogue, and installs, backs up and restores its signed skills in the
/// user's skills folder. Nothing in a package is ever run. Thread-safe: the commands that change
/// folders take one lock, and those that read take none.
class SkillHub {
 public:
  SkillHub(const SkillHubAddresses& addresses, const net::NetworkAccess& network,
           platform::Environment environment, const codex::CodexConfig& codex_config,
           const Clock& clock);

  Result<Path> state_dir() const;

  Result<std::vector<SkillHubCategory>> categories(std::stop_token stop = {});
  Result<SkillCatalogPage> catalog(const SkillHubCatalogQuery& query, std::stop_token stop = {});
  Result<SkillPackageInfo> package_info(const std::string& slug, const std::string& version,
                                        std::stop_token stop = {});

  Result<SkillInstallState> install(const SkillHubInstallRequest& request,
                                    std::stop_token stop = {});
  Result<std::vector<SkillInstallState>> status(const std::vector<SkillCatalogIdentity>& catalog);
  Result<std::vector<InstalledSkillEntry>> installed(std::stop_token stop = {});

  Result<> set_enabled(const std::string& id, bool enabled);
  Result<> remove(const std::string& id);

  Result<std::vector<SkillBackupSummary>> backups() const;
  Result<> restore_backup(const std::string& backup_id);
  Result<> delete_backup(const std::string& backup_id);

  /// Removes what killed runs left in the hub's own folders: their downloads and the temporary
  /// files of their writes. Called at start.
  void remove_leftovers() const;

 private:
  struct Package;

  Result<SkillPlaces> places() const;
  Result<Package> fetch_verified_package(const SkillHubInstallRequest& request,
                                         std::stop_token stop);
  Result<Path> download(const SkillPlaces& places, const SkillHubInstallRequest& request,
                        const Package& package, std::stop_token stop);
  Result<SkillInstallState> put_in_place(const SkillPlaces& places,
                                         const SkillHubInstallRequest& request,
                                         const Package& package, const Path& staged);
  /// Moves the folder of `marker` into a new backup.
  Result<BackupRecord> back_up(const SkillPlaces& places, const OwnerMarker& marker,
                               std::string_view reason);
  void refresh_details(std::vector<InstalledSkillEntry>& entries, const SkillPlaces& places,
                       std::stop_token stop);
  CatalogSkill catalog_skill(const struct ApiSkill& skill) const;
  /// The skill's page on the hub's site; empty, so that none is offered, for an id that is not a
  /// slug, since the service's text would otherwise choose where the address leads.
  std::string homepage(std::string_view slug) const;

  CatalogClient client_;
  const platform::Environment environment_;
  const codex::CodexConfig& codex_config_;
  const Clock& clock_;
  /// Held by every command that changes a skill folder, a backup or config.toml.
  std::mutex changes_;
};

/// All that `backups` lists: readable records of intact-looking backups, newest first.
Result<std::vector<BackupRecord>> scan_skill_hub_backups(const Path& state_folder);

}  // namespace pelmora::skills
