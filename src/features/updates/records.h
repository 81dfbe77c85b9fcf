#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.h"

namespace pelmora::updates {

/// A release that the feed offers or that waits in the update cache.
struct CachedUpdateSummary {
  std::string version;
  std::optional<std::string> body;
  /// The package's length; 0 when it has not been downloaded.
  std::uint64_t size = 0;

  bool operator==(const CachedUpdateSummary&) const = default;

  static constexpr auto json =
      record("CachedUpdateSummary", field("version", &CachedUpdateSummary::version),
             field("body", &CachedUpdateSummary::body), field("size", &CachedUpdateSummary::size));
};

/// What `install_cached_update` did: installed, or superseded by `available_version` (none when
/// nothing is to be installed at all).
struct UpdateInstallResult {
  bool installed = false;
  bool superseded = false;
  std::optional<std::string> available_version;

  bool operator==(const UpdateInstallResult&) const = default;

  static constexpr auto json =
      record("UpdateInstallResult", field("installed", &UpdateInstallResult::installed),
             field("superseded", &UpdateInstallResult::superseded),
             field("availableVersion", &UpdateInstallResult::available_version));
};

/// The payload of "desktop-update-download-progress".
struct UpdateDownloadProgress {
  std::string version;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::uint8_t percent = 0;

  bool operator==(const UpdateDownloadProgress&) const = default;

  static constexpr auto json =
      record("UpdateDownloadProgress", field("version", &UpdateDownloadProgress::version),
             field("downloaded", &UpdateDownloadProgress::downloaded),
             field("total", &UpdateDownloadProgress::total),
             field("percent", &UpdateDownloadProgress::percent));
};

/// The manifest beside a cached package: "update-<version>.json".
struct CacheManifest {
  std::uint8_t schema_version = 1;
  /// As the feed gave it.
  std::string version;
  std::optional<std::string> body;
  /// Base64 of the package's minisign signature file, as the feed gave it.
  std::string signature;
  /// "update-<version>.bin", in the same folder.
  std::string file_name;
  std::uint64_t size = 0;

  static constexpr auto json =
      record("CacheManifest", field("schemaVersion", &CacheManifest::schema_version),
             field("version", &CacheManifest::version), field("body", &CacheManifest::body),
             field("signature", &CacheManifest::signature),
             field("fileName", &CacheManifest::file_name), field("size", &CacheManifest::size));
};

}  // namespace pelmora::updates
