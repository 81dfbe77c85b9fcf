/*
 * Gives the hub's value structs their JSON form: every struct carries a static `json` descriptor
 * that ties a JSON key to a member, and the templates `json::parse` and `json::to_text` work from
 * it. The structs are aggregates with defaults for their numbers and flags, so code can fill in
 * just the members it knows. They nest: a BackupRecord holds an OwnerMarker, and an
 * InstalledSkillEntry joins a CatalogSkill with a SkillInstallState. Key names are the contract
 * with the disk and the UI, so a member may be renamed freely but its key may not. No descriptor
 * checks what a text says; that is left to the callers.
 */
#pragma once

// The skill hub's own records: what it keeps on disk, what the UI sends and what it answers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace pelmora::skills {

/// Proves that a skill folder is ours: kept in the state folder's "installs" and, as a copy, in
/// the folder itself.
struct OwnerMarker {
  // Designated initializers name these members in declaration order, as in `{.id = "demo",
  // .version = "1.0.0"}`, so moving a member can stop such code from compiling.
  std::string id;
  // The three names are optional on both ways: a key that is absent reads as none, and none is
  // left out when the marker is written, not written as null.
  std::optional<std::string> skill_name;
  std::optional<std::string> display_name;
  std::optional<std::string> icon_url;
  std::string version;
  /// "sha256:" and the content hash of the folder's files, the marker left out.
  std::string checksum;
  /// Milliseconds since the epoch, read from its digits in up to 128 bits.
  json::Uint128 installed_at_ms = 0;

  // Compares every member, the install time too. Two markers for the same version and checksum are
  // therefore unequal when they were written at different times.
  bool operator==(const OwnerMarker&) const = default;

  // The order of the fields matters as well as their keys, because a marker can also be read from
  // a JSON array by position. There the three defaulted names may be missing at the end, but
  // `["a"]` still fails: the names fill places 1 to 3 and the version at place 4 is not there. A
  // new field in the middle would shift the places of those after it.
  static constexpr auto json =
      record("OwnerMarker", field("id", &OwnerMarker::id),
             field("skillName", &OwnerMarker::skill_name).defaulted().omitted_when_empty(),
             field("displayName", &OwnerMarker::display_name).defaulted().omitted_when_empty(),
             field("iconUrl", &OwnerMarker::icon_url).defaulted().omitted_when_empty(),
             field("version", &OwnerMarker::version), field("checksum", &OwnerMarker::checksum),
             field("installedAtMs", &OwnerMarker::installed_at_ms));
};

/// Beside the backed-up folder of the same id.
struct BackupRecord {
  std::string id;
  // Nested whole, so the backup keeps the marker's names, version, checksum and install time
  // beside its own.
  OwnerMarker marker;
  /// "update" or "removed".
  std::string reason;
  // Apart from the marker's `installed_at_ms`, and of the same 128-bit type, so a fraction such as
  // 2.5 is not read as a time.
  json::Uint128 created_at_ms = 0;

  static constexpr auto json = record(
      "BackupRecord", field("id", &BackupRecord::id), field("marker", &BackupRecord::marker),
      field("reason", &BackupRecord::reason), field("createdAtMs", &BackupRecord::created_at_ms));
};

struct SubcategoryItem {
  std::string key;
  std::string name;

  static constexpr auto json = record("SubcategoryItem", field("key", &SubcategoryItem::key),
                                      field("name", &SubcategoryItem::name));
};

/// One skill as the UI shows it. A text that nobody gave is "".
struct CatalogSkill {
  std::string id;
  std::string skill_name;
  std::string display_name;
  // Unlike the texts around it, a missing icon is none and not "". The field is not marked to be
  // left out, so it is written as `"iconUrl":null`.
  std::optional<std::string> icon_url;
  std::string summary;
  std::string category;
  std::string version;
  // Has three states: yes, no, and none for not known. Testing the optional alone would take a
  // known "no" for a yes.
  std::optional<bool> requires_api_key;
  std::uint64_t downloads = 0;
  std::uint64_t installs = 0;
  std::uint64_t stars = 0;
  std::string source;
  std::string publisher_name;
  std::string publisher_handle;
  // Starts as false, like `installable` below, so a skill counts as verified or installable just
  // where the code that fills it says so.
  bool publisher_verified = false;
  std::vector<SubcategoryItem> subcategories;
  std::string homepage;
  bool installable = false;

  static constexpr auto json = record(
      "CatalogSkill", field("id", &CatalogSkill::id), field("skillName", &CatalogSkill::skill_name),
      field("displayName", &CatalogSkill::display_name), field("iconUrl", &CatalogSkill::icon_url),
      field("summary", &CatalogSkill::summary), field("category", &CatalogSkill::category),
      field("version", &CatalogSkill::version),
      field("requiresApiKey", &CatalogSkill::requires_api_key),
      field("downloads", &CatalogSkill::downloads), field("installs", &CatalogSkill::installs),
      field("stars", &CatalogSkill::stars), field("source", &CatalogSkill::source),
      field("publisherName", &CatalogSkill::publisher_name),
      field("publisherHandle", &CatalogSkill::publisher_handle),
      field("publisherVerified", &CatalogSkill::publisher_verified),
      field("subcategories", &CatalogSkill::subcategories),
      field("homepage", &CatalogSkill::homepage), field("installable", &CatalogSkill::installable));
};

/// "not_installed", "current", "update_available", "newer_local", "modified", "path_conflict",
/// and for skills that are not ours "local".
struct SkillInstallState {
  std::string id;
  std::string state;
  // Optional while `install_path` is not: a state can name a path without there being a version to
  // report.
  std::optional<std::string> installed_version;
  std::string install_path;

  static constexpr auto json =
      record("SkillInstallState", field("id", &SkillInstallState::id),
             field("state", &SkillInstallState::state),
             field("installedVersion", &SkillInstallState::installed_version),
             field("installPath", &SkillInstallState::install_path));
};

struct InstalledSkillEntry {
  CatalogSkill skill;
  SkillInstallState status;
  // The defaults describe a skill that is enabled but not managed. Code that lists managed skills
  // has to set this flag itself.
  bool managed = false;
  bool enabled = true;

  static constexpr auto json =
      record("InstalledSkillEntry", field("skill", &InstalledSkillEntry::skill),
             field("status", &InstalledSkillEntry::status),
             field("managed", &InstalledSkillEntry::managed),
             field("enabled", &InstalledSkillEntry::enabled));
};

// Flat where BackupRecord nests its marker: `id` names the backup and `skill_id` the skill, so the
// two must not be mixed up.
struct SkillBackupSummary {
  std::string id;
  std::string skill_id;
  // A plain text, though the marker's display name may be none. Filling a summary from such a
  // marker needs some text in its place.
  std::string display_name;
  std::string version;
  std::string reason;
  json::Uint128 created_at_ms = 0;

  static constexpr auto json = record("SkillBackupSummary", field("id", &SkillBackupSummary::id),
                                      field("skillId", &SkillBackupSummary::skill_id),
                                      field("displayName", &SkillBackupSummary::display_name),
                                      field("version", &SkillBackupSummary::version),
                                      field("reason", &SkillBackupSummary::reason),
                                      field("createdAtMs", &SkillBackupSummary::created_at_ms));
};

struct SkillHubCategory {
  std::string key;
  std::string name;
  std::string name_en;

  static constexpr auto json =
      record("SkillHubCategory", field("key", &SkillHubCategory::key),
             field("name", &SkillHubCategory::name), field("nameEn", &SkillHubCategory::name_en));
};

// Starts as an empty page 1 of 20 entries, whereas SkillHubCatalogQuery starts with 0 for both
// numbers. Code that builds a page must copy in the numbers it really used.
struct SkillCatalogPage {
  std::vector<CatalogSkill> skills;
  std::uint64_t total = 0;
  std::uint32_t page = 1;
  std::uint32_t page_size = 20;

  static constexpr auto json =
      record("SkillCatalogPage", field("skills", &SkillCatalogPage::skills),
             field("total", &SkillCatalogPage::total), field("page", &SkillCatalogPage::page),
             field("pageSize", &SkillCatalogPage::page_size));
};

struct SkillPackageInfo {
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  bool has_scripts = false;
  bool has_assets = false;
  /// None where the package's agents/openai.yaml is missing or not one mapping.
  std::optional<bool> has_dependencies;
  // Written under the key "signed", which cannot be the member's name because it is a C++ keyword.
  bool is_signed = false;

  static constexpr auto json =
      record("SkillPackageInfo", field("fileCount", &SkillPackageInfo::file_count),
             field("totalBytes", &SkillPackageInfo::total_bytes),
             field("hasScripts", &SkillPackageInfo::has_scripts),
             field("hasAssets", &SkillPackageInfo::has_assets),
             field("hasDependencies", &SkillPackageInfo::has_dependencies),
             field("signed", &SkillPackageInfo::is_signed));
};

struct SkillCatalogIdentity {
  std::string id;
  std::string skill_name;
  std::string version;
  // None is written as null here, since this field, unlike the marker's names, is not marked to be
  // left out.
  std::optional<std::string> checksum;

  static constexpr auto json =
      record("SkillCatalogIdentity", field("id", &SkillCatalogIdentity::id),
             field("skillName", &SkillCatalogIdentity::skill_name),
             field("version", &SkillCatalogIdentity::version),
             field("checksum", &SkillCatalogIdentity::checksum));
};

// The slug and version are read as plain texts. Their form is tested by separate calls such as
// `is_slug` and `is_version`, not by reading the request.
struct SkillHubInstallRequest {
  std::string slug;
  std::string version;
  std::optional<std::string> display_name;
  std::optional<std::string> icon_url;

  static constexpr auto json =
      record("SkillHubInstallRequest", field("slug", &SkillHubInstallRequest::slug),
             field("version", &SkillHubInstallRequest::version),
             field("displayName", &SkillHubInstallRequest::display_name),
             field("iconUrl", &SkillHubInstallRequest::icon_url));
};

// The filters are optional so that one not given differs from one given as "". `sort_by` has no
// such state: not given, it is the empty text.
struct SkillHubCatalogQuery {
  std::optional<std::string> keyword;
  std::optional<std::string> category;
  std::optional<std::string> source;
  std::optional<std::string> api_key;
  std::string sort_by;
  // Starts at 0, as does `page_size`, so a query built in code without them does not ask for page
  // 1 of 20 by itself.
  std::uint32_t page = 0;
  std::uint32_t page_size = 0;

  static constexpr auto json = record(
      "SkillHubCatalogQuery", field("keyword", &SkillHubCatalogQuery::keyword),
      field("category", &SkillHubCatalogQuery::category),
      field("source", &SkillHubCatalogQuery::source),
      field("apiKey", &SkillHubCatalogQuery::api_key),
      field("sortBy", &SkillHubCatalogQuery::sort_by), field("page", &SkillHubCatalogQuery::page),
      field("pageSize", &SkillHubCatalogQuery::page_size));
};

}  // namespace pelmora::skills
