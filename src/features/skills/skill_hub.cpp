/*
 * Lists, enables, disables and removes the skills on this machine, and holds helpers shared with
 * the hub's other code. installed builds each entry from the disk and config.toml first, then
 * refresh_details lays the catalogue's answers over the managed ones, so the list survives a
 * catalogue that does not answer. set_enabled and remove hold `changes_` from their first look at
 * the folder until the change is done. remove deletes no skill files: it makes sure that folder
 * and record agree and then hands the folder to back_up.
 */
#include "features/skills/skill_hub.h"

#include <algorithm>
#include <filesystem>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/store/files.h"
#include "features/skills/api_records.h"
#include "features/skills/package_checks.h"
#include "features/skills/skill_config.h"
#include "features/skills/skill_hub_shared.h"

namespace pelmora::skills {
namespace fs = std::filesystem;
namespace {

constexpr char kInvalidId[] = "Skill 标识无效，请刷新后重试";
constexpr char kGone[] = "该 Skill 已不在本机，请刷新后重试";
/// The skill details that `installed` asks for at once.
constexpr std::size_t kDetailBatch = 4;

/// A name that stands for one folder in the skills folder, and nothing else.
bool is_folder_name(std::string_view id) {
  // The length 3 keeps the NUL in the set. This asks less than is_slug because set_enabled also
  // serves folders the hub did not install; remove checks for a slug as well.
  return !id.empty() && id != "." && id != ".." &&
         id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

std::uint64_t now_ms(const Clock& clock) {
  return epoch_ms_or_zero(clock.now());
}

// A rename cannot cross file systems and then fails instead of copying. The skills and state
// folders both lie under `.agents`, so one rename normally does.
Result<> move_folder(const Path& from, const Path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) return fail(error);
  return {};
}

std::string skill_path(std::string_view slug, std::string_view rest) {
  return "/api/v1/skills/" + std::string(slug) + std::string(rest);
}

// Anything but true or false, in whatever case, is unknown and not "no"; the catalogue's filter
// relies on the difference.
std::optional<bool> requires_api_key(const std::optional<ApiSkillLabels>& labels) {
  if (!labels || !labels->requires_api_key) return std::nullopt;
  if (equals_ignoring_ascii_case(*labels->requires_api_key, "true")) return true;
  if (equals_ignoring_ascii_case(*labels->requires_api_key, "false")) return false;
  return std::nullopt;
}

std::string text_or_empty(const std::optional<std::string>& text) {
  return text.value_or("");
}

// The order of the list is the order of preference, and blank texts are passed over. The pointers
// must not be null, as each is followed unchecked.
std::string first_given(std::initializer_list<const std::optional<std::string>*> texts) {
  for (const auto* text : texts) {
    if (auto given = non_blank(*text)) return *given;
  }
  return "";
}

SkillHub::SkillHub(const SkillHubAddresses& addresses, const net::NetworkAccess& network,
                   platform::Environment environment, const codex::CodexConfig& codex_config,
                   const Clock& clock)
    : client_(addresses, network),
      environment_(std::move(environment)),
      codex_config_(codex_config),
      clock_(clock) {}

Result<SkillPlaces> SkillHub::places() const {
  return locate_skill_places(environment_);
}

Result<Path> SkillHub::state_dir() const {
  return TRY(places()).state;
}

Result<std::vector<SkillInstallState>> SkillHub::status(
    const std::vector<SkillCatalogIdentity>& catalog) {
  // The whole list is checked before the disk is touched, so one bad identity fails the call. The
  // loop below dereferences the parsed version on the strength of this check.
  for (const SkillCatalogIdentity& identity : catalog) {
    if (!is_slug(identity.id) || !is_slug(identity.skill_name) || !is_version(identity.version) ||
        (identity.checksum && !is_checksum(*identity.checksum))) {
      return fail("技能目录数据无效，请稍后重试");
    }
  }
  const SkillPlaces places = TRY(this->places());
  std::vector<SkillInstallState> states;
  for (const SkillCatalogIdentity& identity : catalog) {
    auto state = install_state(places, identity.id, *Version::parse(identity.version));
    if (!state) {
      log(kSkillHubTag, "could not check {}: {}", identity.id, state.error().message);
      return fail(kCannotCheck);
    }
    states.push_back(std::move(*state));
  }
  return states;
}

Result<std::vector<InstalledSkillEntry>> SkillHub::installed(std::stop_token stop) {
  constexpr char kUnreadable[] = "无法读取本机已安装 Skill，请稍后重试";
  const SkillPlaces places = TRY(this->places());
  // Read once for all entries. A config that cannot be read fails the list, since no entry's
  // `enabled` could be told without it.
  const toml::Document config = TRY(skill_hub_read_codex_config(codex_config_));
  auto folders = list_folder(places.skills);
  // A skills folder that does not exist yet is an empty list, not an error.
  if (!folders && folders.error().is_not_found()) folders.emplace();
  if (!folders) {
    log(kSkillHubTag, "could not list skills: {}", folders.error().message);
    return fail(kUnreadable);
  }
  std::vector<InstalledSkillEntry> entries;
  for (const Path& folder : *folders) {
    // entry_at does not follow links, so a linked skill folder is skipped, as is a folder without
    // its instructions file.
    if (entry_at(folder).value_or(Entry::Other) != Entry::Folder ||
        entry_at(folder / to_path(kInstructionsFile)).value_or(Entry::Missing) == Entry::Missing) {
      continue;
    }
    const std::string id = to_utf8(folder.filename());
    InstalledSkillEntry entry{.enabled = is_skill_enabled(config, folder, places.home)};
    entry.skill.id = entry.skill.skill_name = entry.skill.display_name = id;
    if (const auto record = read_owner_record(places, id)) {
      // Checked against its own recorded version, an intact skill comes out as `current` and a
      // changed one as `modified`. Whether an update exists is settled only in refresh_details.
      auto state = install_state(places, id, *Version::parse(record->version));
      if (!state) {
        log(kSkillHubTag, "could not check {}: {}", id, state.error().message);
        return fail(kUnreadable);
      }
      entry.status = std::move(*state);
      entry.managed = true;
      entry.skill.skill_name = record->skill_name.value_or(id);
      entry.skill.display_name = non_blank(record->display_name).value_or(id);
      entry.skill.icon_url = record->icon_url;
      entry.skill.version = record->version;
      entry.skill.homepage = homepage(id);
      entry.skill.installable = is_slug(id);
    } else {
      // The front matter opens the file: a long file's name is read from its start.
      const auto text =
          read_regular_file_start(folder / to_path(kInstructionsFile), kMaxAnswerSize);
      const FrontMatter front = text ? read_front_matter(*text) : FrontMatter{};
      entry.skill.display_name = front.name.value_or(id);
      entry.skill.summary = front.description.value_or("");
      entry.status = {.id = id, .state = "local", .install_path = to_utf8(folder)};
    }
    entries.push_back(std::move(entry));
  }
  refresh_details(entries, places, std::move(stop));
  return entries;
}

// Works as far as the catalogue answers: a failed request, an unreadable body or a wrong slug
// leaves that entry as the disk gave it. Nothing is returned, so installed cannot fail here.
void SkillHub::refresh_details(std::vector<InstalledSkillEntry>& entries, const SkillPlaces& places,
                               std::stop_token stop) {
  std::vector<InstalledSkillEntry*> managed;
  for (auto& entry : entries) {
    if (entry.managed) managed.push_back(&entry);
  }
  constexpr std::string_view kStep = "load installed skill metadata";
  // Ten managed skills are asked for as 0 to 3, 4 to 7 and 8 to 9. `bodies` starts at 0 in each
  // batch, hence the index `i - first`.
  for (std::size_t first = 0; first < managed.size(); first += kDetailBatch) {
    const std::size_t end = std::min(managed.size(), first + kDetailBatch);
    std::vector<CatalogRequest> requests;
    for (std::size_t i = first; i < end; ++i) {
      requests.push_back({.path = skill_path(managed[i]->skill.id), .step = kStep});
    }
    auto bodies = client_.fetch_all(requests, kMaxAnswerSize, kTooLarge, stop);
    for (std::size_t i = first; i < end; ++i) {
      InstalledSkillEntry& entry = *managed[i];
      if (!bodies[i - first]) continue;  // Logged by the client.
      const auto detail = CatalogClient::decode<ApiSkillDetailResponse>(*bodies[i - first], kStep);
      if (!detail) continue;
      // Keeps another skill's details from being shown under this id.
      if (detail->skill.slug != entry.skill.id) {
        log(kSkillHubTag, "{} answered for {}; not applied", kStep, entry.skill.id);
        continue;
      }
      const ApiInstalledPresentation& shown = detail->skill;
      CatalogSkill& skill = entry.skill;
      // Name and icon are replaced only when the answer has them, so the recorded ones remain as a
      // fallback. Summary, category and source are overwritten even with an empty text.
      if (auto name = non_blank(shown.display_name)) skill.display_name = *name;
      if (shown.icon_url) skill.icon_url = shown.icon_url;
      skill.summary = first_given({&shown.summary_zh, &shown.summary});
      skill.category = text_or_empty(shown.category);
      skill.source = text_or_empty(shown.source);
      skill.requires_api_key = requires_api_key(shown.labels);
      skill.subcategories.clear();
      for (const auto& sub : shown.sub_categories)
        skill.subcategories.push_back({sub.key, sub.name});
      if (shown.stats) {
        skill.downloads = shown.stats->downloads;
        skill.installs = shown.stats->installs;
        skill.stars = shown.stats->stars;
      }
      // The namespace fills the publisher's name only if that is still empty, and a publisher in
      // the answer then replaces it.
      if (detail->namespace_) {
        skill.publisher_handle = detail->namespace_->display_name;
        if (skill.publisher_name.empty()) skill.publisher_name = skill.publisher_handle;
      }
      if (detail->publisher) {
        skill.publisher_name = detail->publisher->name;
        skill.publisher_verified = detail->publisher->verified;
      }
      const auto latest =
          detail->latest_version ? Version::parse(detail->latest_version->version) : std::nullopt;
      // A modified skill keeps its state and its installed version. For others the state is worked
      // out again: with 1.2.0 installed and 1.3.0 as latest, it becomes `update_available` and
      // `skill.version` 1.3.0, while the status still tells the installed version. If that check
      // fails, both stay as they were.
      if (latest && entry.status.state != "modified") {
        if (auto state = install_state(places, skill.id, *latest)) {
          entry.status = std::move(*state);
          skill.version = detail->latest_version->version;
        }
      }
    }
  }
}

Result<> SkillHub::set_enabled(const std::string& id, bool enabled) {
  if (!is_folder_name(id)) return fail(kInvalidId);
  const SkillPlaces places = TRY(this->places());
  // Taken before the folder is looked at, so a removal under the same lock cannot move it between
  // this check and the edit.
  const std::scoped_lock lock(changes_);
  if (entry_at(places.folder(id)).value_or(Entry::Other) != Entry::Folder) return fail(kGone);
  const Path folder = places.folder(id);
  // Our entries for this skill are what the edit may take away.
  const auto outcome =
      codex_config_.edit({.source = "desktop-skill-hub",
                          .create_home = !enabled,
                          .missing_file_is_done = enabled,
                          .normaliser =
                              [&](toml::Document& document) {
                                // With `true`, set_skill_enabled only takes entries away and adds
                                // none, whichever way the flag is being changed.
                                return set_skill_enabled(document, folder, places.home, true);
                              }},
                         [&](toml::Document& document) {
                           return set_skill_enabled(document, folder, places.home, enabled);
                         });
  if (outcome) return {};
  log(kSkillHubTag, "could not change the flag of {}: {}", id, outcome.error().explain().message);
  if (outcome.error().kind == codex::CodexConfigEditError::Kind::ParseFailed) {
    return fail("本机配置文件格式无效，暂时无法管理 Skill 启用状态");
  }
  return fail("无法更新 Skill 配置，请检查目录权限");
}

Result<> SkillHub::remove(const std::string& id) {
  if (!is_folder_name(id)) return fail(kInvalidId);
  const SkillPlaces places = TRY(this->places());
  const std::scoped_lock lock(changes_);
  const Entry entry = TRY(or_fail(entry_at(places.folder(id)), kCannotCheck));
  if (entry == Entry::Missing) return fail(kGone);
  // A link is refused here as well, since only a real folder may be moved into a backup.
  if (entry != Entry::Folder || !is_slug(id)) return fail("该目录不属于 Pelmora，无法移除");
  const auto record = read_owner_record(places, id);
  if (!record) {
    // Readable and ours in form, but for another folder: someone moved or copied it.
    const auto text = read_regular_file(places.install_record(id), kMaxAnswerSize);
    // Tells a record that parses but failed validation apart from having no usable record, so the
    // user sees a mismatch and not a foreign skill.
    if (text && json::parse<OwnerMarker>(*text)) return fail("Skill 所有权信息不匹配，已停止操作");
    return fail("该 Skill 不属于 Pelmora，无法移除");
  }
  // The backup is restored only with a marker equal to its record, so it must leave with one.
  const Path marker_file = places.folder(id) / to_path(kMarkerFile);
  const auto marker_text = read_regular_file_if_present(marker_file, kMaxAnswerSize);
  if (!marker_text) return fail(kCannotCheck);
  // An absent marker is written from the install record, in the same text form. One that is
  // present is never overwritten, only compared.
  if (!*marker_text) {
    if (!write_file_atomic(marker_file, owner_record_text(*record))) {
      return fail("无法备份当前 Skill，已停止操作");
    }
  } else if (json::parse<OwnerMarker>(**marker_text).value_or(OwnerMarker{}) != *record) {
    // The parsed values are compared, not the text, so a different layout of the JSON alone does
    // not stop the removal.
    return fail("Skill 所有权信息不匹配，已停止操作");
  }
  // The folder goes first and the install record after it. If the backup fails, the skill is still
  // in place with its record.
  TRY(back_up(places, *record, "removed"));
  // A failure is only logged, because the skill has already left: install_state finds no folder
  // and answers `not_installed` without reading the record.
  if (auto removed = remove_file(places.install_record(id)); !removed) {
    log(kSkillHubTag, "could not forget the install record of {}: {}", id, removed.error().message);
  }
  return {};
}

}  // namespace pelmora::skills
