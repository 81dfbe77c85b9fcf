#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "features/updates/records.h"

namespace pelmora::updates {

/// A package in the cache, with its manifest.
struct CachedUpdate {
  CacheManifest manifest;
  Path manifest_path;
  Path package_path;

  CachedUpdateSummary summary() const { return {manifest.version, manifest.body, manifest.size}; }
};

/// Deletes a file of the cache, where a failure only leaves it for the next clean-up.
void discard_file(const Path& path);

/// The version as a file name takes it: ASCII letters, digits, "-", "." and "_" stay, anything
/// else becomes "_", and nothing at all "unknown".
std::string sanitized_version(std::string_view version);

/// "update-<version>.bin".
std::string package_file_name(std::string_view version);

/// ".update-<version>-<uuid><suffix>": work in progress, which the next clean-up removes.
Path temporary_cache_path(const Path& folder, std::string_view version, std::string_view suffix);

/// The folder of downloaded releases, which holds at most one package with its manifest. Only
/// names beginning with "update-" or ".update-" are its own; nothing else in it is touched. Not
/// thread-safe: its users take the updates' lock.
class UpdateCache {
 public:
  explicit UpdateCache(Path folder) : folder_(std::move(folder)) {}

  const Path& folder() const { return folder_; }

  /// The newest valid pair, after deleting every invalid or older file. None when the folder is
  /// missing, which is not created.
  Result<std::optional<CachedUpdate>> read() const;

  /// Moves a finished download into place, then writes its manifest beside it, and removes what
  /// else the cache held.
  Result<CachedUpdate> commit(CacheManifest manifest, const Path& download) const;

  /// Deletes every file of the cache but `keep`. Never fails.
  void remove_stale(const std::vector<Path>& keep = {}) const;

 private:
  Path folder_;
};

}  // namespace pelmora::updates
