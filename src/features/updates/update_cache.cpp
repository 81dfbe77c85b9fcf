#include "features/updates/update_cache.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/crypto/uuid.h"
#include "core/json/json.h"
#include "core/platform/files.h"
#include "core/store/files.h"
#include "features/updates/version_order.h"

namespace pelmora::updates {
namespace {

constexpr std::string_view kOwnPrefix = "update-";
constexpr std::string_view kTemporaryPrefix = ".update-";
/// A manifest is small; anything larger is not one of ours.
constexpr std::size_t kMaxManifestSize = 1024 * 1024;

std::optional<std::string> name_of(const Path& path) {
  std::string name = to_utf8(path.filename());
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

/// A bare name of ours: never a path, a hidden file, or another program's file.
bool is_package_name(std::string_view name) {
  return name.starts_with(kOwnPrefix) && name.size() > kOwnPrefix.size() &&
         name.find_first_of("/\\:") == std::string_view::npos && name != "." && name != "..";
}

}  // namespace

void discard_file(const Path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

std::string sanitized_version(std::string_view version) {
  std::string name;
  for (const unsigned char c : version) {
    // Each byte after the first of a UTF-8 sequence belongs to a character already replaced.
    if ((c & 0xC0) == 0x80) continue;
    const bool kept =
        is_ascii_alphanumeric(static_cast<char>(c)) || c == '-' || c == '.' || c == '_';
    name += kept ? static_cast<char>(c) : '_';
  }
  return name.empty() ? "unknown" : name;
}

std::string package_file_name(std::string_view version) {
  return std::string(kOwnPrefix) + sanitized_version(version) + ".bin";
}

Path temporary_cache_path(const Path& folder, std::string_view version, std::string_view suffix) {
  return folder / to_path(std::string(kTemporaryPrefix) + sanitized_version(version) + "-" +
                          crypto::random_uuid() + std::string(suffix));
}

Result<std::optional<CachedUpdate>> UpdateCache::read() const {
  std::error_code error;
  if (!std::filesystem::exists(folder_, error)) return std::nullopt;
  const auto entries = TRY(prefixed("无法读取更新缓存目录: ", list_folder(folder_)));

  std::vector<CachedUpdate> candidates;
  for (const Path& path : entries) {
    const auto name = name_of(path);
    if (!name || !name->starts_with(kOwnPrefix) || !name->ends_with(".json")) continue;
    // Only a file is read: a pipe named like a manifest would hold the read, and the cache's
    // lock with it, until a writer came.
    std::error_code kind_error;
    auto text = std::filesystem::is_regular_file(path, kind_error)
                    ? read_file(path, kMaxManifestSize)
                    : Result<std::string>(fail("not a file"));
    auto manifest = text ? to_optional(json::parse<CacheManifest>(*text)) : std::nullopt;
    if (!manifest || manifest->schema_version != 1 || !is_package_name(manifest->file_name)) {
      discard_file(path);
      continue;
    }
    const Path package = folder_ / to_path(manifest->file_name);
    const auto status = std::filesystem::status(package, error);
    if (error || !std::filesystem::is_regular_file(status) ||
        std::filesystem::file_size(package, error) != manifest->size || error) {
      discard_file(path);
      discard_file(package);
      continue;
    }
    candidates.push_back({std::move(*manifest), path, package});
  }

  if (candidates.empty()) {
    remove_stale();
    return std::nullopt;
  }
  // The newest; of equals, the first listed.
  auto newest = candidates.begin();
  for (auto it = candidates.begin(); it != candidates.end(); ++it) {
    if (SemanticVersion::of_release(it->manifest.version) >
        SemanticVersion::of_release(newest->manifest.version)) {
      newest = it;
    }
  }
  remove_stale({newest->manifest_path, newest->package_path});
  return std::move(*newest);
}

Result<CachedUpdate> UpdateCache::commit(CacheManifest manifest, const Path& download) const {
  const Path package = folder_ / to_path(manifest.file_name);
  const Path manifest_path =
      folder_ / to_path(std::string(kOwnPrefix) + sanitized_version(manifest.version) + ".json");

  discard_file(package);
  if (auto moved = platform::replace_file(download, package); !moved) {
    discard_file(download);
    return fail("提交更新缓存失败: " + moved.error().message);
  }
  // The package is in place before its manifest; a crash between the two leaves an orphan package
  // and a ".update-" file, which the next clean-up removes.
  const Path temporary = temporary_cache_path(folder_, manifest.version, ".json.part");
  auto written = [&]() -> Result<> {
    platform::File file = TRY(platform::File::create(temporary));
    TRY(file.write(json::to_text(manifest, json::Style::Pretty)));
    return file.flush();
  }();
  if (!written) {
    discard_file(temporary);
    discard_file(package);
    return fail("写入更新缓存信息失败: " + written.error().message);
  }
  if (auto moved = platform::replace_file(temporary, manifest_path); !moved) {
    discard_file(temporary);
    discard_file(package);
    return fail("提交更新缓存信息失败: " + moved.error().message);
  }
  remove_stale({manifest_path, package});
  return CachedUpdate{std::move(manifest), manifest_path, package};
}

void UpdateCache::remove_stale(const std::vector<Path>& keep) const {
  const auto entries = list_folder(folder_);
  if (!entries) return;
  for (const Path& path : *entries) {
    const auto name = name_of(path);
    if (!name || !(name->starts_with(kOwnPrefix) || name->starts_with(kTemporaryPrefix))) continue;
    if (std::ranges::find(keep, path) != keep.end()) continue;
    discard_file(path);
  }
}

}  // namespace pelmora::updates
