#include "features/skills/skill_hub.h"

#include <algorithm>
#include <filesystem>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/crypto/digest.h"
#include "core/crypto/uuid.h"
#include "core/platform/files.h"
#include "core/store/files.h"
#include "features/skills/api_records.h"
#include "features/skills/package_checks.h"
#include "features/skills/skill_config.h"

namespace pelmora::skills {
namespace fs = std::filesystem;
namespace {

constexpr char kTag[] = "skill_hub";
constexpr char kInvalidRequest[] = "Skill 标识或版本无效，请刷新目录后重试";
constexpr char kNotAllowed[] = "当前 Skill 状态不允许安装，请刷新后重试";
constexpr char kCannotWrite[] = "无法写入 Skill 文件，请检查目录权限";
constexpr char kCannotBackUp[] = "无法备份当前 Skill，已停止操作";
constexpr char kCannotCheck[] = "无法检查本机 Skill，请稍后重试";
constexpr char kInvalidId[] = "Skill 标识无效，请刷新后重试";
constexpr char kGone[] = "该 Skill 已不在本机，请刷新后重试";
constexpr char kBackupUnreadable[] = "无法读取 Skill 备份，请稍后重试";
constexpr char kBackupBroken[] = "Skill 备份完整性校验未通过，无法恢复";
constexpr char kCannotRestore[] = "无法恢复 Skill 备份，请检查目录权限";
constexpr char kFilterInvalid[] = "技能市场筛选条件无效，请重新输入";
constexpr char kQueryInvalid[] = "技能市场查询条件无效，请刷新后重试";
/// The skill details that `installed` asks for at once.
constexpr std::size_t kDetailBatch = 4;
constexpr std::size_t kDownloadBatch = 4;

std::uint64_t now_ms(const Clock& clock) {
  return epoch_ms_or_zero(clock.now());
}

Result<> move_folder(const Path& from, const Path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) return fail(error);
  return {};
}

void remove_quietly(const Path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) log(kTag, "could not remove {}: {}", to_utf8(path), error.message());
}

std::string skill_path(std::string_view slug, std::string_view rest = "") {
  return "/api/v1/skills/" + std::string(slug) + std::string(rest);
}

std::optional<bool> requires_api_key(const std::optional<ApiSkillLabels>& labels) {
  if (!labels || !labels->requires_api_key) return std::nullopt;
  if (equals_ignoring_ascii_case(*labels->requires_api_key, "true")) return true;
  if (equals_ignoring_ascii_case(*labels->requires_api_key, "false")) return false;
  return std::nullopt;
}

bool is_paid(const std::optional<ApiSkillLabels>& labels) {
  return labels && labels->pricing_type &&
         equals_ignoring_ascii_case(*labels->pricing_type, "paid");
}

std::string text_or_empty(const std::optional<std::string>& text) {
  return text.value_or("");
}

/// The first of the texts that is not blank, or "".
std::string first_given(std::initializer_list<const std::optional<std::string>*> texts) {
  for (const auto* text : texts) {
    if (auto given = non_blank(*text)) return *given;
  }
  return "";
}

/// Trims a filter's text; false when it is too long or holds a line break or NUL.
bool clean_filter(std::optional<std::string>& text, std::size_t limit) {
  if (!text) return true;
  text = std::string(trim(*text));
  if (text->empty()) {
    text.reset();
    return true;
  }
  return count_characters(*text) <= limit &&
         text->find_first_of(std::string_view("\0\n\r", 3)) == std::string::npos;
}

Result<> check_query(SkillHubCatalogQuery& query) {
  if (!clean_filter(query.keyword, 100) || !clean_filter(query.category, 64) ||
      !clean_filter(query.source, 16) || !clean_filter(query.api_key, 16)) {
    return fail(kFilterInvalid);
  }
  if (query.category && !is_slug(*query.category)) return fail("技能市场分类无效，请刷新后重试");
  static constexpr std::array kSorts{"rank",      "stars",      "score",
                                     "downloads", "updated_at", "curated_score"};
  if (std::ranges::find(kSorts, query.sort_by) == kSorts.end() || query.page < 1 ||
      query.page > 10000 || query.page_size < 1 || query.page_size > 100 ||
      (query.source && *query.source != "openshelf" && *query.source != "community") ||
      (query.api_key && *query.api_key != "none" && *query.api_key != "required")) {
    return fail(kQueryInvalid);
  }
  return {};
}

/// Whether a showcase's skill passes the query's filters, as the catalogue's own search would.
bool matches(const ApiSkill& skill, const SkillHubCatalogQuery& query) {
  if (query.keyword) {
    const std::string keyword = to_lower(*query.keyword);
    const std::string haystack = to_lower(skill.slug + "\n" + text_or_empty(skill.name) + "\n" +
                                          first_given({&skill.description_zh, &skill.description}));
    if (haystack.find(keyword) == std::string::npos) return false;
  }
  if (query.category) {
    if (*query.category == "pay-skill" ? !is_paid(skill.labels)
                                       : skill.category != *query.category) {
      return false;
    }
  }
  if (query.source && skill.source != *query.source) return false;
  if (query.api_key && requires_api_key(skill.labels) != (*query.api_key == "required")) {
    return false;
  }
  return true;
}

Result<> write_new_file(const Path& path, std::string_view bytes) {
  auto file = TRY(platform::File::create(path));
  TRY(file.write(bytes));
  return file.flush();
}

bool allows_install(std::string_view state) {
  return state == "not_installed" || state == "update_available";
}

/// A name that stands for one folder in the skills folder, and nothing else.
bool is_folder_name(std::string_view id) {
  return !id.empty() && id != "." && id != ".." &&
         id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

struct SkillHub::Package {
  ApiFilesResponse list;
  std::string content_hash;
};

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

CatalogSkill SkillHub::catalog_skill(const ApiSkill& skill) const {
  CatalogSkill item{
      .id = skill.slug,
      .skill_name = skill.slug,
      .display_name = first_given({&skill.name}),
      .icon_url = skill.icon_url,
      .summary = first_given({&skill.description_zh, &skill.description}),
      .category = text_or_empty(skill.category),
      .version = text_or_empty(skill.version),
      .requires_api_key = requires_api_key(skill.labels),
      .downloads = skill.downloads,
      .installs = skill.installs,
      .stars = skill.stars,
      .source = text_or_empty(skill.source),
      .publisher_handle = skill.namespace_ ? skill.namespace_->display_name : "",
      .publisher_verified = skill.publisher && skill.publisher->verified,
      .homepage = client_.addresses().site_url + "/skills/" + skill.slug,
      .installable = is_slug(skill.slug) && skill.version && is_version(*skill.version),
  };
  if (item.display_name.empty()) item.display_name = skill.slug;
  const std::optional<std::string> publisher =
      skill.publisher ? std::optional(skill.publisher->name) : std::nullopt;
  const std::optional<std::string> space =
      skill.namespace_ ? std::optional(skill.namespace_->display_name) : std::nullopt;
  item.publisher_name = first_given({&publisher, &space, &skill.owner_name});
  for (const ApiSubcategory& sub : skill.sub_categories) {
    item.subcategories.push_back({sub.key, sub.name});
  }
  return item;
}

Result<std::vector<SkillHubCategory>> SkillHub::categories(std::stop_token stop) {
  const auto answer = TRY(client_.get<ApiCategoriesResponse>(
      {.path = "/api/v1/categories", .step = "load categories"}, std::move(stop)));
  std::vector<SkillHubCategory> offered;
  for (const ApiCategory& category : answer.items) {
    if (category.active && is_slug(category.key)) {
      offered.push_back({category.key, category.name, category.name_en});
    }
  }
  return offered;
}

Result<SkillCatalogPage> SkillHub::catalog(const SkillHubCatalogQuery& asked,
                                           std::stop_token stop) {
  SkillHubCatalogQuery query = asked;
  TRY(check_query(query));
  SkillCatalogPage page{.page = query.page, .page_size = query.page_size};
  if (query.sort_by == "rank" || query.sort_by == "curated_score") {
    const std::string name = query.sort_by == "rank" ? "trending" : "recommended";
    const auto showcase = TRY(client_.get<ApiShowcaseResponse>(
        {.path = "/api/v1/showcase/" + name, .step = "load showcase"}, std::move(stop)));
    std::vector<const ApiSkill*> passing;
    for (const ApiSkill& skill : showcase.skills) {
      if (matches(skill, query)) passing.push_back(&skill);
    }
    page.total = passing.size();
    const std::uint64_t first = std::uint64_t{query.page - 1} * query.page_size;
    for (std::uint64_t i = first; i < passing.size() && i < first + query.page_size; ++i) {
      page.skills.push_back(catalog_skill(*passing[i]));
    }
    return page;
  }
  net::FormFields parameters{{"sortBy", query.sort_by},
                             {"order", "desc"},
                             {"page", std::to_string(query.page)},
                             {"pageSize", std::to_string(query.page_size)}};
  if (query.keyword) parameters.emplace_back("keyword", *query.keyword);
  if (query.category) parameters.emplace_back("category", *query.category);
  if (query.source) parameters.emplace_back("source", *query.source);
  if (query.api_key) {
    parameters.emplace_back("labels", *query.api_key == "required" ? "requires_api_key:true"
                                                                   : "requires_api_key:false");
  }
  const auto envelope = TRY(client_.get<ApiEnvelope>(
      {.path = "/api/skills", .query = std::move(parameters), .step = "load catalog"},
      std::move(stop)));
  if (envelope.code != 0) {
    log_line(
        fmt::format("skill_hub catalog API returned code {}: {}", envelope.code, envelope.message));
    return fail("SkillHub 暂时无法返回技能目录，请稍后重试");
  }
  page.total = envelope.data.total;
  for (const ApiSkill& skill : envelope.data.skills) page.skills.push_back(catalog_skill(skill));
  return page;
}

Result<SkillPackageInfo> SkillHub::package_info(const std::string& slug, const std::string& version,
                                                std::stop_token stop) {
  if (!is_slug(slug) || !is_version(version)) return fail(kInvalidRequest);
  const CatalogRequest requests[] = {
      {.path = skill_path(slug, "/files"),
       .query = {{"version", version}},
       .step = "load package information"},
      {.path = "/api/v1/open/skills/" + slug + "/versions/" + version + "/signature",
       .step = "load package signature"},
  };
  auto answers = client_.fetch_all(requests, kMaxAnswerSize, kTooLarge, stop);
  const auto list =
      CatalogClient::decode<ApiFilesResponse>(TRY(std::move(answers[0])), requests[0].step);
  const auto signature =
      CatalogClient::decode<ApiSignatureResponse>(TRY(std::move(answers[1])), requests[1].step);
  TRY(list);
  TRY(signature);
  TRY(check_file_list(*list));
  SkillPackageInfo info{.file_count = list->files.size(), .is_signed = signature->is_signed};
  for (const ApiRemoteFile& file : list->files) {
    info.total_bytes += file.size;
    info.has_scripts |= file.path.starts_with("scripts/");
    info.has_assets |= file.path.starts_with("assets/");
  }
  const auto manifest = std::ranges::find(list->files, "agents/openai.yaml", &ApiRemoteFile::path);
  if (manifest != list->files.end()) {
    const auto text = client_.fetch({.path = skill_path(slug, "/file"),
                                     .query = {{"path", manifest->path}, {"version", version}},
                                     .step = "load package information"},
                                    manifest->size, std::move(stop));
    if (text && crypto::sha256_hex(*text) == manifest->sha256) {
      info.has_dependencies = declares_dependencies(*text);
    }
  }
  return info;
}

Result<SkillHub::Package> SkillHub::fetch_verified_package(const SkillHubInstallRequest& request,
                                                           std::stop_token stop) {
  const CatalogRequest requests[] = {
      {.path = skill_path(request.slug, "/files"),
       .query = {{"version", request.version}},
       .step = "load package manifest"},
      {.path =
           "/api/v1/open/skills/" + request.slug + "/versions/" + request.version + "/signature",
       .step = "load package signature"},
      {.path = "/api/v1/open/platform/keys", .step = "load signing keys"},
  };
  auto answers = client_.fetch_all(requests, kMaxAnswerSize, kTooLarge, std::move(stop));
  for (auto& answer : answers) TRY(answer);
  Package package{.list =
                      TRY(CatalogClient::decode<ApiFilesResponse>(*answers[0], requests[0].step))};
  const auto signature =
      TRY(CatalogClient::decode<ApiSignatureResponse>(*answers[1], requests[1].step));
  const auto keys = TRY(CatalogClient::decode<ApiPlatformKeys>(*answers[2], requests[2].step));
  TRY(check_file_list(package.list));
  TRY(verify_signature(package.list, signature, keys,
                       {request.slug, request.version, client_.addresses().trusted_issuer}));
  package.content_hash = content_hash(package.list.files);
  return package;
}

Result<Path> SkillHub::download(const SkillPlaces& places, const SkillHubInstallRequest& request,
                                const Package& package, std::stop_token stop) {
  const Path staged = places.staging() / to_path(request.slug + "-" + crypto::random_uuid());
  TRY(or_fail(create_folders(staged), kCannotWrite));
  const auto staging_failed = [&](std::string_view message) {
    remove_quietly(staged);
    return fail(std::string(message));
  };
  const auto& files = package.list.files;
  for (std::size_t first = 0; first < files.size(); first += kDownloadBatch) {
    const std::size_t end = std::min(files.size(), first + kDownloadBatch);
    std::vector<CatalogRequest> requests;
    std::uint64_t largest = 0;
    for (std::size_t i = first; i < end; ++i) {
      requests.push_back({.path = skill_path(request.slug, "/file"),
                          .query = {{"path", files[i].path}, {"version", request.version}},
                          .step = "download package file"});
      largest = std::max(largest, files[i].size);
    }
    auto bodies = client_.fetch_all(requests, largest, kFileCorrupt, stop);
    for (std::size_t i = first; i < end; ++i) {
      auto& body = bodies[i - first];
      if (!body) return staging_failed(body.error().message);
      if (body->size() != files[i].size || crypto::sha256_hex(*body) != files[i].sha256) {
        log(kTag, "file of {} {} does not match its listing", request.slug, request.version);
        return staging_failed(kFileCorrupt);
      }
      const Path target = staged / to_path(files[i].path);
      if (!create_folders(target.parent_path()) || !write_new_file(target, *body)) {
        return staging_failed(kCannotWrite);
      }
    }
  }
  return staged;
}

Result<BackupRecord> SkillHub::back_up(const SkillPlaces& places, const OwnerMarker& marker,
                                       std::string_view reason) {
  const std::uint64_t now = now_ms(clock_);
  BackupRecord record{.id = fmt::format("{}-{}-{}", marker.id, now, crypto::random_uuid()),
                      .marker = marker,
                      .reason = std::string(reason),
                      .created_at_ms = now};
  const Path folder = places.backups() / to_path(record.id);
  if (!create_folders(places.backups()) || !move_folder(places.folder(marker.id), folder)) {
    return fail(kCannotBackUp);
  }
  if (!write_file_atomic(places.backups() / to_path(record.id + ".json"),
                         json::to_text(record, json::Style::Pretty) + "\n")) {
    std::ignore = move_folder(folder, places.folder(marker.id));
    return fail(kCannotBackUp);
  }
  return record;
}

/// Puts a backup's folder back where it came from and forgets the backup, as an undo.
static void undo_backup(const SkillPlaces& places, const BackupRecord& backup) {
  if (move_folder(places.backups() / to_path(backup.id), places.folder(backup.marker.id))) {
    std::ignore = remove_file(places.backups() / to_path(backup.id + ".json"));
  } else {
    log(kTag, "could not put backup {} back", backup.id);
  }
}

Result<SkillInstallState> SkillHub::put_in_place(const SkillPlaces& places,
                                                 const SkillHubInstallRequest& request,
                                                 const Package& package, const Path& staged) {
  const Version version = *Version::parse(request.version);
  const auto abandon = [&](std::string_view message) {
    remove_quietly(staged);
    return fail(std::string(message));
  };
  const auto state = install_state(places, request.slug, version);
  if (!state) return abandon(kCannotCheck);
  if (!allows_install(state->state)) return abandon(kNotAllowed);
  const OwnerMarker marker{.id = request.slug,
                           .skill_name = request.slug,
                           .display_name = non_blank(request.display_name),
                           .icon_url = non_blank(request.icon_url),
                           .version = request.version,
                           .checksum = "sha256:" + package.content_hash,
                           .installed_at_ms = now_ms(clock_)};
  const std::string marker_text = owner_record_text(marker);
  if (!write_new_file(staged / to_path(kMarkerFile), marker_text)) return abandon(kCannotWrite);
  std::optional<BackupRecord> replaced;
  if (state->state == "update_available") {
    const auto previous = read_owner_record(places, request.slug);
    if (!previous) return abandon(kNotAllowed);
    auto backup = back_up(places, *previous, "update");
    if (!backup) return abandon(backup.error().message);
    replaced = std::move(*backup);
  }
  const Path folder = places.folder(request.slug);
  if (!create_folders(places.skills) || !move_folder(staged, folder)) {
    if (replaced) undo_backup(places, *replaced);
    return abandon(kCannotWrite);
  }
  if (!create_folders(places.installs()) ||
      !write_file_atomic(places.install_record(request.slug), marker_text)) {
    remove_quietly(folder);
    if (replaced) undo_backup(places, *replaced);
    return fail(kCannotWrite);
  }
  return or_fail(install_state(places, request.slug, version), kCannotCheck);
}

Result<SkillInstallState> SkillHub::install(const SkillHubInstallRequest& request,
                                            std::stop_token stop) {
  if (!is_slug(request.slug) || !is_version(request.version)) return fail(kInvalidRequest);
  const SkillPlaces places = TRY(this->places());
  const auto before = TRY(
      or_fail(install_state(places, request.slug, *Version::parse(request.version)), kCannotCheck));
  if (!allows_install(before.state)) return fail(kNotAllowed);
  const Package package = TRY(fetch_verified_package(request, stop));
  const Path staged = TRY(download(places, request, package, std::move(stop)));
  const std::scoped_lock lock(changes_);
  return put_in_place(places, request, package, staged);
}

Result<std::vector<SkillInstallState>> SkillHub::status(
    const std::vector<SkillCatalogIdentity>& catalog) {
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
      log(kTag, "could not check {}: {}", identity.id, state.error().message);
      return fail(kCannotCheck);
    }
    states.push_back(std::move(*state));
  }
  return states;
}

Result<std::vector<InstalledSkillEntry>> SkillHub::installed(std::stop_token stop) {
  constexpr char kUnreadable[] = "无法读取本机已安装 Skill，请稍后重试";
  const SkillPlaces places = TRY(this->places());
  const toml::Document config = TRY(skill_hub_read_codex_config(codex_config_));
  auto folders = list_folder(places.skills);
  if (!folders && folders.error().is_not_found()) folders.emplace();
  if (!folders) {
    log(kTag, "could not list skills: {}", folders.error().message);
    return fail(kUnreadable);
  }
  std::vector<InstalledSkillEntry> entries;
  for (const Path& folder : *folders) {
    if (entry_at(folder).value_or(Entry::Other) != Entry::Folder ||
        entry_at(folder / to_path(kInstructionsFile)).value_or(Entry::Missing) == Entry::Missing) {
      continue;
    }
    const std::string id = to_utf8(folder.filename());
    InstalledSkillEntry entry{.enabled = is_skill_enabled(config, folder)};
    entry.skill.id = entry.skill.skill_name = entry.skill.display_name = id;
    if (const auto record = read_owner_record(places, id)) {
      auto state = install_state(places, id, *Version::parse(record->version));
      if (!state) {
        log(kTag, "could not check {}: {}", id, state.error().message);
        return fail(kUnreadable);
      }
      entry.status = std::move(*state);
      entry.managed = true;
      entry.skill.skill_name = record->skill_name.value_or(id);
      entry.skill.display_name = non_blank(record->display_name).value_or(id);
      entry.skill.icon_url = record->icon_url;
      entry.skill.version = record->version;
      entry.skill.homepage = client_.addresses().site_url + "/skills/" + id;
      entry.skill.installable = is_slug(id);
    } else {
      const auto text = read_file(folder / to_path(kInstructionsFile), kMaxAnswerSize);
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

void SkillHub::refresh_details(std::vector<InstalledSkillEntry>& entries, const SkillPlaces& places,
                               std::stop_token stop) {
  std::vector<InstalledSkillEntry*> managed;
  for (auto& entry : entries) {
    if (entry.managed) managed.push_back(&entry);
  }
  constexpr std::string_view kStep = "load installed skill metadata";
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
      if (detail->skill.slug != entry.skill.id) {
        log(kTag, "{} answered for {}; not applied", kStep, entry.skill.id);
        continue;
      }
      const ApiInstalledPresentation& shown = detail->skill;
      CatalogSkill& skill = entry.skill;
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
  const std::scoped_lock lock(changes_);
  if (entry_at(places.folder(id)).value_or(Entry::Other) != Entry::Folder) return fail(kGone);
  const Path folder = places.folder(id);
  // Our entries for this skill are what the edit may take away.
  const auto outcome = codex_config_.edit(
      {.source = "desktop-skill-hub",
       .create_home = !enabled,
       .missing_file_is_done = enabled,
       .normaliser =
           [&](toml::Document& document) { return set_skill_enabled(document, folder, true); }},
      [&](toml::Document& document) { return set_skill_enabled(document, folder, enabled); });
  if (outcome) return {};
  log(kTag, "could not change the flag of {}: {}", id, outcome.error().explain().message);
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
  if (entry != Entry::Folder || !is_slug(id)) return fail("该目录不属于 Pelmora，无法移除");
  const auto record = read_owner_record(places, id);
  if (!record) {
    // Readable and ours in form, but for another folder: someone moved or copied it.
    const auto text = read_file(places.install_record(id), kMaxAnswerSize);
    if (text && json::parse<OwnerMarker>(*text)) return fail("Skill 所有权信息不匹配，已停止操作");
    return fail("该 Skill 不属于 Pelmora，无法移除");
  }
  TRY(back_up(places, *record, "removed"));
  if (auto removed = remove_file(places.install_record(id)); !removed) {
    log(kTag, "could not forget the install record of {}: {}", id, removed.error().message);
  }
  return {};
}

Result<std::vector<BackupRecord>> scan_skill_hub_backups(const Path& state_folder) {
  const Path folder = state_folder / "backups";
  auto files = list_folder(folder);
  if (!files && files.error().is_not_found()) return std::vector<BackupRecord>{};
  if (!files) {
    log(kTag, "could not list backups: {}", files.error().message);
    return fail(kBackupUnreadable);
  }
  std::vector<BackupRecord> records;
  for (const Path& file : *files) {
    if (file.extension() != ".json") continue;
    const auto text = read_file(file, kMaxAnswerSize);
    if (!text) continue;
    auto record = json::parse<BackupRecord>(*text);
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
  if (!is_backup_id(backup_id)) return fail("Skill 备份记录无效，无法恢复");
  const SkillPlaces places = TRY(this->places());
  const std::scoped_lock lock(changes_);
  const Path folder = places.backups() / to_path(backup_id);
  const Path record_file = places.backups() / to_path(backup_id + ".json");
  const auto text = read_file(record_file, kMaxAnswerSize);
  const auto record = text ? to_optional(json::parse<BackupRecord>(*text)) : std::nullopt;
  if (!record || record->id != backup_id || !is_slug(record->marker.id) ||
      !is_valid_owner_record(record->marker, record->marker.id) ||
      entry_at(folder).value_or(Entry::Other) != Entry::Folder ||
      entry_at(folder / to_path(kInstructionsFile)).value_or(Entry::Missing) == Entry::Missing) {
    return fail(kBackupBroken);
  }
  const auto marker_text = read_file(folder / to_path(kMarkerFile), kMaxAnswerSize);
  const auto marker =
      marker_text ? to_optional(json::parse<OwnerMarker>(*marker_text)) : std::nullopt;
  if (marker != record->marker) return fail(kBackupBroken);
  const Path target = places.folder(marker->id);
  if (entry_at(target).value_or(Entry::Other) != Entry::Missing) {
    return fail("本机已存在同目录 Skill，无法恢复该备份");
  }
  if (!create_folders(places.skills) || !move_folder(folder, target)) return fail(kCannotRestore);
  if (!create_folders(places.installs()) ||
      !write_file_atomic(places.install_record(marker->id), owner_record_text(*marker))) {
    std::ignore = move_folder(target, folder);
    return fail(kCannotRestore);
  }
  if (auto removed = remove_file(record_file); !removed) {
    log(kTag, "could not remove the record of restored backup {}: {}", backup_id,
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
  if (entry_at(folder).value_or(Entry::Missing) == Entry::Missing &&
      entry_at(record_file).value_or(Entry::Missing) == Entry::Missing) {
    return fail(kInvalid);
  }
  std::error_code error;
  fs::remove_all(folder, error);
  if (error) {
    log(kTag, "could not delete backup {}: {}", backup_id, error.message());
    return fail("无法删除 Skill 备份，请检查目录权限");
  }
  if (!remove_file(record_file)) {
    return fail("Skill 文件已清理，但备份记录未能删除，请刷新后重试");
  }
  return {};
}

}  // namespace pelmora::skills
