#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/base/time.h"
#include "core/ipc/event_sink.h"
#include "core/net/network_access.h"
#include "features/updates/program_installer.h"
#include "features/updates/records.h"
#include "features/updates/release_feed.h"
#include "features/updates/update_cache.h"

namespace pelmora::updates {

inline constexpr std::string_view kDownloadProgressEvent = "desktop-update-download-progress";
/// The largest package taken.
inline constexpr std::uint64_t kMaxPackageSize = 1024ull * 1024 * 1024;

struct UpdatesOptions {
  FeedSettings feed;
  /// Base64 of the minisign public-key file that releases are signed with.
  std::string public_key;
  /// The update cache, "desktop-updates" in the local data folder.
  Path cache_folder;
  net::NetworkAccess network;
  /// The active route's origin, if there is one.
  std::function<std::optional<std::string>()> route_origin;
  /// A download that stays silent this long has stalled.
  Duration download_idle = 60s;
};

/// The program's self-update: asks the release feed, downloads a release into the update cache
/// while checking its signature, and installs it in place of the running program. Thread-safe:
/// preparation, status and installation take turns on the cache; the check takes no turn.
class Updates {
 public:
  Updates(UpdatesOptions options, ProgramInstaller& installer, ipc::EventSink& events)
      : options_(std::move(options)),
        installer_(installer),
        events_(events),
        cache_(options_.cache_folder) {}

  /// Whether the feed offers a newer release; downloads nothing, so `size` is 0.
  Result<std::optional<CachedUpdateSummary>> check(std::optional<std::string> auth_token,
                                                   std::stop_token stop = {}) const;

  /// Makes the offered release ready in the cache, downloading it unless it is there and intact.
  Result<std::optional<CachedUpdateSummary>> prepare(std::optional<std::string> auth_token,
                                                     std::stop_token stop = {});

  /// The cached release, when it is newer than the running program; asks no network.
  Result<std::optional<CachedUpdateSummary>> status();

  /// Installs the cached release if it is still `expected_version` and what the feed offers.
  Result<UpdateInstallResult> install(std::optional<std::string> auth_token,
                                      std::string expected_version, std::stop_token stop = {});

 private:
  struct Download {
    Path file;
    std::uint64_t size = 0;
  };

  Result<ReleaseFeed> feed(const std::optional<std::string>& auth_token) const;
  Result<std::optional<Release>> ask(const ReleaseFeed& feed, std::stop_token stop) const;
  /// Into a ".part" file of the cache, which it leaves behind only on success.
  Result<Download> download(const Release& release, std::stop_token stop);
  void report(const Release& release, std::uint64_t downloaded, std::optional<std::uint64_t> total,
              std::uint8_t percent);

  const UpdatesOptions options_;
  ProgramInstaller& installer_;
  ipc::EventSink& events_;
  const UpdateCache cache_;
  /// One user of the cache at a time.
  std::mutex cache_turn_;
};

}  // namespace pelmora::updates
