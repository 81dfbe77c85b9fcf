#include <algorithm>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/crypto/digest.h"
#include "core/crypto/uuid.h"
#include "core/platform/files.h"
#include "core/platform/process.h"
#include "core/store/files.h"
#include "features/skills/api_records.h"
#include "features/skills/package_checks.h"
#include "features/skills/skill_hub.h"
#include "features/skills/skill_hub_shared.h"

namespace pelmora::skills {
namespace fs = std::filesystem;
namespace {

constexpr char kNotAllowed[] = "当前 Skill 状态不允许安装，请刷新后重试";
constexpr char kCannotWrite[] = "无法写入 Skill 文件，请检查目录权限";
constexpr std::size_t kDownloadBatch = 4;

void remove_quietly(const Path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) log(kSkillHubTag, "could not remove {}: {}", to_utf8(path), error.message());
}

/// "PROCESS-RANDOM-SLUG": one install's download, named by the process that stages it.
Path new_staging_folder(const SkillPlaces& places, std::string_view slug) {
  return places.staging() / to_path(fmt::format("{}-{}-{}", platform::current_process_id(),
                                                crypto::random_uuid_simple(), slug));
}

/// Removes the downloads that a killed install left behind: those whose process no longer runs.
void remove_abandoned_downloads(const SkillPlaces& places) {
  std::error_code error;
  for (fs::directory_iterator entry(places.staging(), error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = to_utf8(entry->path().filename());
    const std::size_t dash = name.find('-');
    const auto writer = parse_integer<std::uint32_t>(std::string_view(name).substr(0, dash));
    if (dash == std::string::npos || !writer || platform::is_process_running(*writer)) continue;
    remove_quietly(entry->path());
  }
}

Result<> write_new_file(const Path& path, std::string_view bytes) {
  auto file = TRY(platform::File::create(path));
  TRY(file.write(bytes));
  return file.flush();
}

bool allows_install(std::string_view state) {
  return state == "not_installed" || state == "update_available";
}

/// Puts a backup's folder back where it came from and forgets the backup, as an undo.
void undo_backup(const SkillPlaces& places, const BackupRecord& backup) {
  if (move_folder(places.backups() / to_path(backup.id), places.folder(backup.marker.id))) {
    std::ignore = remove_file(places.backups() / to_path(backup.id + ".json"));
  } else {
    log(kSkillHubTag, "could not put backup {} back", backup.id);
  }
}

}  // namespace

struct SkillHub::Package {
  ApiFilesResponse list;
  std::string content_hash;
};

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
  // The three are asked at once; the first to fail, or to be unreadable, ends the install. Each
  // answer has a place of its own, written by its own fetch.
  std::optional<ApiFilesResponse> list;
  std::optional<ApiSignatureResponse> signature;
  std::optional<ApiPlatformKeys> keys;
  const auto decode = [&]<class T>(std::optional<T>& into, std::size_t index,
                                   std::string_view body) -> Result<> {
    into = TRY(CatalogClient::decode<T>(body, requests[index].step));
    return {};
  };
  TRY(client_.fetch_every(
      requests, kMaxAnswerSize,
      [&](std::size_t index, std::string_view body) -> Result<> {
        if (index == 0) return decode(list, index, body);
        if (index == 1) return decode(signature, index, body);
        return decode(keys, index, body);
      },
      std::move(stop)));
  Package package{.list = std::move(*list)};
  TRY(check_file_list(package.list));
  TRY(verify_signature(package.list, *signature, *keys,
                       {request.slug, request.version, client_.addresses().trusted_issuer}));
  package.content_hash = content_hash(package.list.files);
  return package;
}

Result<Path> SkillHub::download(const SkillPlaces& places, const SkillHubInstallRequest& request,
                                const Package& package, std::stop_token stop) {
  remove_abandoned_downloads(places);
  const Path staged = new_staging_folder(places, request.slug);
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
        log(kSkillHubTag, "file of {} {} does not match its listing", request.slug,
            request.version);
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
  // The install record is written before the new folder moves in, so that a process killed in
  // between leaves no folder with an older record, which would read as modified for good. The
  // record it replaces is put back if the move fails; one that cannot be read is none.
  const std::optional<std::string> previous_record =
      read_regular_file_if_present(places.install_record(request.slug), kMaxAnswerSize)
          .value_or(std::nullopt);
  std::optional<BackupRecord> replaced;
  if (state->state == "update_available") {
    const auto previous = read_owner_record(places, request.slug);
    if (!previous) return abandon(kNotAllowed);
    auto backup = back_up(places, *previous, "update");
    if (!backup) return abandon(backup.error().message);
    replaced = std::move(*backup);
  }
  const Path folder = places.folder(request.slug);
  if (!create_folders(places.installs()) ||
      !write_file_atomic(places.install_record(request.slug), marker_text)) {
    if (replaced) undo_backup(places, *replaced);
    return abandon(kCannotWrite);
  }
  if (!create_folders(places.skills) || !move_folder(staged, folder)) {
    const Path record = places.install_record(request.slug);
    if (!(previous_record ? write_file_atomic(record, *previous_record) : remove_file(record))) {
      log(kSkillHubTag, "could not put back the install record of {}", request.slug);
    }
    if (replaced) undo_backup(places, *replaced);
    return abandon(kCannotWrite);
  }
  return or_fail(install_state(places, request.slug, version), kCannotCheck);
}

void SkillHub::remove_leftovers() const {
  const auto found = places();
  if (!found) return;
  remove_abandoned_downloads(*found);
  for (const Path& folder : {found->state, found->installs(), found->backups()}) {
    remove_abandoned_temporaries(folder);
  }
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

}  // namespace pelmora::skills
